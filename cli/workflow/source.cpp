#include "source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "numbers.h"
#include "symbolic.h"

namespace zq::cli {
namespace {

namespace fs = std::filesystem;

// A .cdb of a 64 KiB program is a few megabytes at most.
constexpr std::size_t kMaxCdbBytes = 64u << 20;
// A source file far larger than this is not one people step through.
constexpr std::uintmax_t kMaxSourceBytes = 16u << 20;

constexpr uint8_t kXdataRead = protocol::kXdata.read;
constexpr uint8_t kIdataRead = protocol::kIdata.read;
constexpr uint8_t kSfrRead = protocol::kSfr.read;
constexpr uint8_t kSpAddress = 0x81;

uint8_t ReadCommand(debug::MemorySpace space) {
  switch (space) {
    case debug::MemorySpace::kXdata:
      return kXdataRead;
    case debug::MemorySpace::kSfr:
      return kSfrRead;
    default:
      return kIdataRead;
  }
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxSourceBytes) return lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) lines.emplace_back();  // found, if empty
  return lines;
}

// A source line as it stands (backslashes, quotes and UTF-8 text as
// written), with tabs as blanks and what would act on the terminal (control
// characters, bytes that are no UTF-8 character) as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    const std::size_t n = c >= 0x80 ? Utf8Sequence(text, i, code) : 0;
    if (c == '\t') {
      out += "  ";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += text[i++];
    } else if (n > 0 && code >= 0xA0) {  // not a C1 control (U+0080 to U+009F)
      out += text.substr(i, n);
      i += n;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
    }
  }
  return out;
}

// A folder or file planted as a symbolic link (in a shared temp folder) is
// not followed.
bool Planted(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace

std::unique_ptr<SourceDebug> LoadDebugFile(const std::string& path, Output& out) {
  const auto bytes = ReadFileBytes(path, kMaxCdbBytes, "too large for SDCC debug records");
  auto r = debug::Program::Parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (r.program.functions.empty() && r.program.lines.empty()) {
    std::string why = "no SDCC debug records (.cdb) in it";
    if (!r.diagnostics.empty()) {
      why += "; line " + std::to_string(r.diagnostics.front().line) + ": " +
             r.diagnostics.front().message;
    }
    throw ToolError(kExitFile, path + ": " + why);
  }
  if (!r.diagnostics.empty()) {
    const auto& first = r.diagnostics.front();
    out.Note("warning: " + path + ": " + Count(r.diagnostics.size(), "line") +
             " could not be read and were skipped (line " + std::to_string(first.line) + ": " +
             EscapeControls(first.message) + ")");
  }
  auto d = std::make_unique<SourceDebug>();
  d->program = std::move(r.program);
  d->path = path;
  return d;
}

std::string CdbBeside(const std::string& path) {
  fs::path cdb(path);
  cdb.replace_extension(".cdb");
  if (cdb == fs::path(path)) return {};
  std::error_code ec;
  return fs::is_regular_file(cdb, ec) ? cdb.string() : std::string();
}

LoadedSymbols LoadSymbols(const std::string& path, const std::vector<std::string>& sourceDirs,
                          Output& out) {
  LoadedSymbols loaded;
  const bool cdb = fs::path(path).extension() == ".cdb";
  if (cdb) {
    loaded.debug = LoadDebugFile(path, out);
    if (const std::string map = MapBeside(path); !map.empty()) {
      try {
        loaded.map = LoadSymbolFile(map, out);
      } catch (const ToolError& e) {
        out.Note(std::string("ignoring the map beside the debug records: ") + e.what());
      }
    }
  } else {
    loaded.map = LoadSymbolFile(path, out);
    if (const std::string beside = CdbBeside(path); !beside.empty()) {
      try {
        loaded.debug = LoadDebugFile(beside, out);
      } catch (const ToolError& e) {
        out.Note(std::string("ignoring the debug records beside the map: ") + e.what());
      }
    }
  }
  if (loaded.debug) {
    loaded.debug->sourceDirs = sourceDirs;
    // The library's code, which the records do not describe, by the map's
    // names: the stack walk goes through it.
    if (loaded.map) loaded.debug->program.AddRoutines(RoutineSymbols(*loaded.map));
    DeclareFromSources(*loaded.debug);
  }
  return loaded;
}

namespace {

// A source file found once, whatever asks for it; nothing said yet.
SourceFile& FoundSource(const SourceDebug& d, const std::string& file) {
  auto found = d.files.find(file);
  if (found == d.files.end()) {
    std::vector<fs::path> places;
    const fs::path name(file);
    const fs::path beside = fs::path(d.path).parent_path();
    if (name.is_absolute()) places.push_back(name);
    places.push_back(beside / name);
    places.push_back(beside / name.filename());
    for (const auto& dir : d.sourceDirs) {
      places.push_back(fs::path(dir) / name);
      places.push_back(fs::path(dir) / name.filename());
    }
    SourceFile f;
    for (const auto& p : places) {
      f.lines = ReadLines(p);
      if (f.lines.empty()) continue;
      std::error_code ec;
      f.path = fs::absolute(p, ec).lexically_normal().string();
      const auto source = fs::last_write_time(p, ec);
      const bool known = !ec;
      const auto records = fs::last_write_time(d.path, ec);
      f.newer = known && !ec && source > records;
      break;
    }
    found = d.files.emplace(file, std::move(f)).first;
  }
  return found->second;
}

}  // namespace

const SourceFile& SourceFileOf(const SourceDebug& d, const std::string& file,
                               const std::function<void(const std::string&)>& warn) {
  SourceFile& f = FoundSource(d, file);
  if (f.newer && !f.warned) {
    f.warned = true;
    warn("warning: " + EscapeControls(file) + " is newer than " + EscapeControls(d.path) +
         "; lines may not match");
  }
  return f;
}

void DeclareFromSources(SourceDebug& d) {
  d.program.DeclareFromSource([&d](const std::string& file) -> const std::vector<std::string>* {
    const SourceFile& f = FoundSource(d, file);
    return f.path.empty() ? nullptr : &f.lines;
  });
}

void WarnOfDeclarations(const SourceDebug& d, const std::vector<const debug::Symbol*>& symbols,
                        const std::function<void(const std::string&)>& warn) {
  for (const auto* s : symbols) {
    if (s->declaredAt.empty()) continue;
    (void)SourceFileOf(d, s->declaredAt.substr(0, s->declaredAt.rfind(':')), warn);
  }
}

std::optional<std::string> SourceLineText(const Context& c, const std::string& file,
                                          uint32_t line) {
  if (c.source == nullptr) return std::nullopt;
  const auto& f =
      SourceFileOf(*c.source, file, [&c](const std::string& text) { c.out.Note(text); });
  if (line == 0 || line > f.lines.size()) return std::nullopt;
  return Printable(f.lines[line - 1]);
}

std::string SourcePlace(const Context& c, const std::string& file, uint32_t line) {
  if (c.source != nullptr) {
    (void)SourceFileOf(*c.source, file, [&c](const std::string& text) { c.out.Note(text); });
  }
  return EscapeControls(file) + ":" + std::to_string(line);
}

std::optional<uint16_t> SourceAddress(const Context& c, const std::string& text, const char* what) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const auto line = ParseValue(text.substr(colon + 1));
  if (!line || text.substr(colon + 1).starts_with("0x")) return std::nullopt;
  const std::string file = text.substr(0, colon);
  if (c.source == nullptr) {
    Usage(std::string(what) + " " + text +
          ": a source line needs SDCC's debug records (give --symbols FILE.cdb)");
  }
  const auto r = c.source->program.ResolveLine(file, *line);
  if (!r) {
    const auto files = c.source->program.Files();
    const bool known = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f == file || fs::path(f).filename() == fs::path(file).filename();
    });
    if (!known) {
      std::string list;
      for (const auto& f : files) list += (list.empty() ? "" : ", ") + f;
      Usage(std::string(what) + " " + text + ": no file " + file + " in the debug records (" +
            list + ")");
    }
    Usage(std::string(what) + " " + text + ": no code at or after line " + std::to_string(*line) +
          " of " + file);
  }
  if (!r->exact) {
    c.out.Note(file + ":" + std::to_string(*line) + " has no code; using " + r->file + ":" +
               std::to_string(r->line) + " (" + Hex16(r->address) + ")");
  }
  return r->address;
}

std::string LineOfPc(const Context& c, uint16_t pc) {
  if (c.source == nullptr) return {};
  const auto* l = c.source->program.LineAt(pc);
  return l == nullptr ? std::string() : SourcePlace(c, l->file, l->line);
}

std::string StopText(Context& c, uint16_t pc, bool record) {
  const auto next = DisassembleAt(c, pc, 1);
  if (c.source == nullptr) return next.empty() ? ShowAddress(c, pc) : ListingLine(c, next.front());
  const auto* l = c.source->program.LineAt(pc);
  std::string where = ShowAddress(c, pc);
  if (l != nullptr) {
    where += " " + SourcePlace(c, l->file, l->line);
    if (record) c.out.Object().Add("file", l->file).Add("line", int64_t{l->line});
  }
  std::string text = where;
  if (!next.empty()) {
    std::string bytes = next.front().bytes;
    if (bytes.size() < 10) bytes.append(10 - bytes.size(), ' ');
    text += "  " + bytes + next.front().text;
  }
  if (l != nullptr) {
    const auto source = SourceLineText(c, l->file, l->line);
    text += "\n" + std::to_string(l->line) + "\t" + (source ? *source : "(source not found)");
  }
  return text;
}

std::vector<uint8_t> ProbeTarget::Read(debug::MemorySpace space, uint16_t address,
                                       std::size_t length) {
  if (space == debug::MemorySpace::kCode) return ReadCodeCached(address, length);
  if (space == debug::MemorySpace::kXdata) {
    const std::size_t from = address - xdataFrom_;
    if (address < xdataFrom_ || from + length > xdataLength_) {
      return c_.probe.ReadData(ReadCommand(space), address, length, {});
    }
    if (xdata_.empty()) xdata_ = c_.probe.ReadData(kXdataRead, xdataFrom_, xdataLength_, {});
    const auto at = xdata_.begin() + static_cast<std::ptrdiff_t>(from);
    return {at, at + static_cast<std::ptrdiff_t>(length)};
  }
  // SP alone (what the stack walk needs first) is one byte on the line;
  // the other SFRs come in one read of all of them.
  if (space == debug::MemorySpace::kSfr && address == kSpAddress && length == 1 && sfr_.empty()) {
    if (!sp_) sp_ = c_.probe.ReadData(kSfrRead, kSpAddress, 1, {}).at(0);
    return {*sp_};
  }
  const auto& all = Snapshot(space);
  const uint32_t base = space == debug::MemorySpace::kSfr ? 0x80 : 0;
  if (address < base || address - base + length > all.size()) {
    return c_.probe.ReadData(ReadCommand(space), address, length, {});
  }
  const auto from = all.begin() + (address - base);
  return {from, from + static_cast<std::ptrdiff_t>(length)};
}

std::vector<uint8_t>& ProbeTarget::Snapshot(debug::MemorySpace space) {
  if (space == debug::MemorySpace::kSfr) {
    if (sfr_.empty()) {
      sfr_ = c_.probe.ReadData(kSfrRead, 0x80, 0x80, {});
      sp_ = sfr_.at(kSpAddress - 0x80);
    }
    return sfr_;
  }
  // Up to the stack pointer: the stack and everything below it, which is
  // one transfer unless SP is at the very top.
  if (idata_.empty()) {
    const uint8_t sp = Read(debug::MemorySpace::kSfr, kSpAddress, 1).at(0);
    idata_ = c_.probe.ReadData(kIdataRead, 0, std::size_t{sp} + 1, {});
  }
  return idata_;
}

void ProbeTarget::Write(debug::MemorySpace space, uint16_t address,
                        std::span<const uint8_t> bytes) {
  if (space == debug::MemorySpace::kCode) {
    throw ToolError(kExitUsage, "code memory is not written by set var");
  }
  c_.probe.WriteData(protocol::WriteOf(ReadCommand(space)), address, bytes);
  // Read again when next needed (an SFR may not hold what was written).
  Forget();
}

uint16_t ProbeTarget::Pc() {
  if (!pc_) pc_ = c_.probe.CpuGetPC();
  return *pc_;
}

std::vector<uint8_t> ProbeTarget::ReadCodeCached(uint16_t address, std::size_t length) {
  const std::size_t end = std::min<std::size_t>(std::size_t{address} + length, kCodeSpace);
  if (code_.empty()) {
    code_.resize(kCodeSpace);
    have_.resize(kCodeSpace);
  }
  const auto missing = [&](std::size_t from, std::size_t to) {
    return std::find(have_.begin() + static_cast<std::ptrdiff_t>(from),
                     have_.begin() + static_cast<std::ptrdiff_t>(to),
                     false) != have_.begin() + static_cast<std::ptrdiff_t>(to);
  };
  if (missing(address, end)) {
    // A function's code is read whole the first time any of it is needed:
    // the stack analysis and stepping look at all of it.
    std::size_t from = address;
    std::size_t to = end;
    if (c_.source != nullptr) {
      if (const auto* f = c_.source->program.FunctionAt(address); f != nullptr && f->last) {
        from = std::min<std::size_t>(from, *f->entry);
        to = std::max<std::size_t>(to, std::size_t{*f->last} + 1);
      }
    }
    // Only what is not held yet, from its first missing byte to its last.
    while (from < to && have_[from]) ++from;
    while (to > from && have_[to - 1]) --to;
    const auto bytes = c_.probe.ReadCode(static_cast<uint32_t>(from), to - from, {});
    std::copy(bytes.begin(), bytes.end(), code_.begin() + static_cast<std::ptrdiff_t>(from));
    std::fill(have_.begin() + static_cast<std::ptrdiff_t>(from),
              have_.begin() + static_cast<std::ptrdiff_t>(from + bytes.size()), true);
  }
  return {code_.begin() + address, code_.begin() + static_cast<std::ptrdiff_t>(end)};
}

const SourceDebug& NeedDebug(const Context& c, const char* command) {
  if (c.source == nullptr) {
    Usage(std::string(command) +
          " needs SDCC's debug records: build with sdcc --debug and give --symbols FILE.cdb "
          "(or put the .cdb beside the .map or image)");
  }
  return *c.source;
}

std::string StateDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    return std::string(runtime) + "/zqprobe";
  }
  const char* user = std::getenv("USER");
  if (user == nullptr || *user == '\0') user = std::getenv("USERNAME");
  std::string name = "zqprobe";
  if (user != nullptr && *user != '\0') name += "-" + EscapeControls(user);
  std::error_code ec;
  return (fs::temp_directory_path(ec) / name).string();
}

std::string NameHash(std::string_view text) {
  uint32_t h = 2166136261u;
  for (const char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 16777619u;
  }
  char hex[12];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return hex;
}

namespace {

// "DIR/KIND-PORT-HASH": a port's file of one kind in the state folder.
std::string PortStateFile(const char* kind, const std::string& port) {
  std::string name;
  for (const char ch : port) {
    name += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' ? ch : '_';
  }
  return StateDirectory() + "/" + kind + "-" + name + "-" + NameHash(port);
}

}  // namespace

std::string BreakpointStateFile(const std::string& port) {
  return PortStateFile("breakpoints", port);
}

std::string FrameStateFile(const std::string& port) { return PortStateFile("frame", port); }

std::optional<SelectedFrame> RecordedFrame(const std::string& port) {
  const std::string path = FrameStateFile(port);
  if (Planted(fs::path(path).parent_path()) || Planted(path)) return std::nullopt;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream words(line);
  std::size_t number = 0;
  unsigned pc = 0;
  unsigned sp = 0;
  if (!(words >> number >> pc >> sp) || number > 0xFF || pc > 0xFFFF || sp > 0xFF) {
    return std::nullopt;
  }
  return SelectedFrame{number, static_cast<uint16_t>(pc), static_cast<uint8_t>(sp)};
}

void RecordFrame(const std::string& port, const SelectedFrame& frame) {
  const std::string path = FrameStateFile(port);
  const fs::path folder = fs::path(path).parent_path();
  if (Planted(folder) || Planted(path)) {
    std::fprintf(stderr, "zqprobe: warning: %s is a symbolic link; the frame is not recorded\n",
                 (Planted(path) ? fs::path(path) : folder).string().c_str());
    return;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  try {
    OutputFile file(path);
    file.Write(std::to_string(frame.number) + " " + std::to_string(frame.pc) + " " +
               std::to_string(frame.sp) + "\n");
    file.Commit();
  } catch (const ToolError& e) {
    std::fprintf(stderr, "zqprobe: warning: %s\n", e.what());
  }
}

void ForgetFrame(const std::string& port) {
  std::error_code ec;
  fs::remove(FrameStateFile(port), ec);
}

namespace {

// One record a line: slot, address, number, owner, ignore, hits, once,
// where and condition, separated by tabs (which neither text holds); a
// data watch adds its head2, its byte count and the watched bytes in hex.
// A line without tabs is of the first form: "slot address where".
std::optional<RecordedBreakpoint> ParseRecord(const std::string& line) {
  RecordedBreakpoint b;
  if (line.find('\t') == std::string::npos) {
    std::istringstream words(line);
    unsigned slot = 0;
    unsigned address = 0;
    if (!(words >> slot >> address) || slot > 0xFF || address > 0xFFFF) return std::nullopt;
    std::getline(words >> std::ws, b.where);
    b.slot = static_cast<uint8_t>(slot);
    b.address = static_cast<uint16_t>(address);
    return b;
  }
  std::vector<std::string> f;
  std::istringstream fields(line);
  for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
  if (f.size() < 8) return std::nullopt;
  const auto slot = ParseValue(f[0]);
  const auto address = ParseValue(f[1]);
  const auto number = ParseValue(f[2]);
  const auto ignore = ParseValue(f[4]);
  const auto hits = ParseValue(f[5]);
  if (!slot || *slot > 0xFF || !address || *address > 0xFFFF || !number || *number > 0xFFFFFF ||
      !ignore || !hits) {
    return std::nullopt;
  }
  b.slot = static_cast<uint8_t>(*slot);
  b.address = static_cast<uint16_t>(*address);
  b.number = static_cast<int>(*number);
  b.owner = f[3];
  b.ignore = static_cast<uint32_t>(*ignore);
  b.hits = static_cast<uint32_t>(*hits);
  b.once = f[6] == "1";
  b.where = f[7];
  if (f.size() > 8) b.condition = f[8];
  // (A trailing empty field, no bytes read, is no field to getline.)
  if (f.size() > 10 && !f[9].empty()) {
    const auto head2 = ParseValue(f[9]);
    const auto bytes = ParseValue(f[10]);
    if (!head2 || *head2 > 0xFF || !bytes || *bytes == 0 || *bytes > 0xFFFF) return std::nullopt;
    b.watch = engine::Watched{static_cast<uint8_t>(*head2), static_cast<uint16_t>(*bytes)};
    const std::string hex = f.size() > 11 ? f[11] : std::string();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const auto byte = ParseValue("0x" + hex.substr(i, 2));
      if (!byte || *byte > 0xFF) return std::nullopt;
      b.value.push_back(static_cast<uint8_t>(*byte));
    }
  }
  return b;
}

// Tabs and line ends would break the record: blanks instead.
std::string OneField(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; },
      ' ');
  return text;
}

}  // namespace

std::vector<RecordedBreakpoint> RecordedBreakpoints(const std::string& port) {
  std::vector<RecordedBreakpoint> out;
  const std::string path = BreakpointStateFile(port);
  if (Planted(fs::path(path).parent_path()) || Planted(path)) return out;
  std::ifstream in(path);
  std::string line;
  int last = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("numbered\t")) continue;
    auto b = ParseRecord(line);
    if (!b) continue;
    last = std::max(last, b->number);
    out.push_back(std::move(*b));
  }
  // Records of the first form get numbers after the others'.
  for (auto& b : out) {
    if (b.number == 0) b.number = ++last;
  }
  return out;
}

int NumberedBreakpoints(const std::string& port) {
  const std::string path = BreakpointStateFile(port);
  if (Planted(fs::path(path).parent_path()) || Planted(path)) return 0;
  std::ifstream in(path);
  std::string line;
  int numbered = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("numbered\t")) {
      numbered =
          std::max(numbered, static_cast<int>(ParseValue(line.substr(9), 0xFFFFFF).value_or(0)));
    }
  }
  // With the numbers the records of the first form are given.
  for (const auto& b : RecordedBreakpoints(port)) numbered = std::max(numbered, b.number);
  return numbered;
}

void RecordBreakpoints(const std::string& port, const std::vector<RecordedBreakpoint>& list) {
  std::error_code ec;
  const std::string path = BreakpointStateFile(port);
  const fs::path folder = fs::path(path).parent_path();
  if (Planted(folder) || Planted(path)) {
    std::fprintf(stderr,
                 "zqprobe: warning: %s is a symbolic link; the breakpoints are not recorded\n",
                 (Planted(path) ? fs::path(path) : folder).string().c_str());
    return;
  }
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (list.empty()) {
    fs::remove(path, ec);
    return;
  }
  // The highest number given so far: a deleted breakpoint's is not given
  // again while others remain.
  int numbered = NumberedBreakpoints(port);
  for (const auto& b : list) numbered = std::max(numbered, b.number);
  std::string text = "numbered\t" + std::to_string(numbered) + "\n";
  for (const auto& b : list) {
    text += std::to_string(b.slot) + "\t" + std::to_string(b.address) + "\t" +
            std::to_string(b.number) + "\t" + OneField(b.owner) + "\t" + std::to_string(b.ignore) +
            "\t" + std::to_string(b.hits) + "\t" + (b.once ? "1" : "0") + "\t" + OneField(b.where) +
            "\t" + OneField(b.condition);
    if (b.watch) {
      text += "\t" + std::to_string(b.watch->head2) + "\t" + std::to_string(b.watch->bytes) + "\t";
      for (const uint8_t v : b.value) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", v);
        text += hex;
      }
    }
    text += "\n";
  }
  try {
    OutputFile file(path);
    file.Write(text);
    file.Commit();
  } catch (const ToolError& e) {
    // The breakpoints are set; only the record of them is lost.
    std::fprintf(stderr, "zqprobe: warning: %s\n", e.what());
  }
}

}  // namespace zq::cli
