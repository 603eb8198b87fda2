#include "symbolic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "files.h"
#include "isa8051/disasm.h"
#include "numbers.h"
#include "source.h"
#include "suggest.h"

namespace zq::cli {
namespace {

// A linker map of a 64 KiB program is some hundred kilobytes; anything far
// larger is not one.
constexpr std::size_t kMaxMapBytes = 16u << 20;

// The longest instruction of the set.
constexpr std::size_t kLongestInstruction = 3;

}  // namespace

SymbolTable LoadSymbolFile(const std::string& path, Output& out) {
  const auto bytes = ReadFileBytes(path, kMaxMapBytes, "too large for a linker map");
  auto result = SymbolTable::ReadSdccMap(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!result.error.empty()) throw ToolError(kExitFile, path + ": " + result.error);
  // Said once, here: later lookups use the table as it stands.
  std::string json;
  for (const auto& warning : result.warnings) {
    out.Note("warning: " + path + ": " + warning);
    json += (json.empty() ? "" : ",") + JsonString(warning);
  }
  if (!json.empty()) out.Object().AddRaw("symbol_warnings", "[" + json + "]");
  return std::move(result.table);
}

std::string MapBeside(const std::string& imagePath) {
  std::filesystem::path map(imagePath);
  map.replace_extension(".map");
  if (map == std::filesystem::path(imagePath)) return {};
  std::error_code ec;
  return std::filesystem::is_regular_file(map, ec) ? map.string() : std::string();
}

namespace {

// "name" or "name+offset".
struct NamedAddress {
  std::string name;
  uint32_t offset = 0;
};

NamedAddress SplitOffset(const std::string& text, const char* what) {
  NamedAddress n{text, 0};
  if (const auto plus = text.find('+'); plus != std::string::npos) {
    const auto parsed = ParseValue(text.substr(plus + 1), 0xFFFF);
    if (!parsed) Usage(std::string(what) + " " + text + ": the offset after + is not a number");
    n.name = text.substr(0, plus);
    n.offset = *parsed;
  }
  return n;
}

std::optional<uint8_t> SfrByName(const Context& c, std::string_view name) {
  const isa8051::SfrInfo* s = c.Chip().Find(name);
  return s != nullptr ? std::optional<uint8_t>(s->address) : std::nullopt;
}

}  // namespace

uint16_t DataAddress(const Context& c, const std::string& text, uint8_t readCommand,
                     const char* what) {
  using protocol::kIdata;
  using protocol::kSfr;
  using protocol::kXdata;
  const uint32_t top = readCommand == kXdata.read ? kXdata.last : 0xFF;
  if (const auto number = ParseValue(text, 0xFFFF)) return static_cast<uint16_t>(*number);
  const std::string prefix = std::string(what) + " " + text + ": ";
  if (text.empty() || ParseValue(text)) Usage(prefix + "give a value from 0 to 0xFFFF or a name");
  const auto [name, offset] = SplitOffset(text, what);
  std::optional<uint32_t> address;
  const char* kind = "";
  using Kind = SymbolTable::DataKind;
  // A variable of the debug records in the space asked for.
  if (c.source != nullptr) {
    if (const auto* s = c.source->program.Lookup(name, std::nullopt); s != nullptr && s->address) {
      using debug::Space;
      const bool external = s->space == Space::kXdata;
      const bool sfr = s->space == Space::kSfr;
      const bool internal =
          s->space == Space::kData || s->space == Space::kIdata || s->space == Space::kBit;
      if ((readCommand == kXdata.read && external) || (readCommand == kSfr.read && sfr) ||
          (readCommand == kIdata.read && internal)) {
        address = *s->address;
      }
    }
  }
  switch (readCommand) {
    case kSfr.read:
      kind = "SFR";
      if (const auto sfr = SfrByName(c, name); !address && sfr) address = *sfr;
      if (!address && c.symbols != nullptr) address = c.symbols->FindData(name, Kind::kAbsolute);
      break;
    case kIdata.read:
      kind = "internal RAM variable";
      if (!address && c.symbols != nullptr) address = c.symbols->FindData(name, Kind::kInternal);
      if (!address && SfrByName(c, name)) {
        Usage(prefix + name + " is an SFR, which idata does not reach (read data sfr " + text +
              ")");
      }
      break;
    default:
      kind = "external RAM variable";
      if (!address && c.symbols != nullptr) address = c.symbols->FindData(name, Kind::kExternal);
      break;
  }
  if (!address) {
    if (readCommand != kSfr.read && c.source == nullptr &&
        (c.symbols == nullptr || c.symbols->DataSymbols().empty())) {
      Usage(prefix + "not a number, and no symbols are loaded (give --symbols FILE)");
    }
    Usage(prefix + "no " + kind + " named " + name);
  }
  if (*address + offset > top)
    Usage(prefix + "beyond the end of the space (" + HexWidth(top, top) + ")");
  return static_cast<uint16_t>(*address + offset);
}

void CheckCodeNumber(const std::string& text, const char* what) {
  if (text.empty() || (ParseValue(text) && !ParseValue(text, 0xFFFF))) {
    Usage(std::string(what) + " " + text + ": give a value from 0 to 0xFFFF or a code symbol");
  }
}

uint16_t CodeAddress(const Context& c, const std::string& text, const char* what) {
  if (const auto number = ParseValue(text, 0xFFFF)) return static_cast<uint16_t>(*number);
  CheckCodeNumber(text, what);
  if (const auto line = SourceAddress(c, text, what)) return *line;
  const auto [name, offset] = SplitOffset(text, what);
  // A function of the debug records (statics too, which the map names only
  // by their labels).
  std::optional<uint16_t> address;
  if (c.source != nullptr) {
    if (const auto* f = c.source->program.FindFunction(name); f != nullptr && f->entry) {
      address = f->entry;
    }
  }
  if (!address && (c.symbols == nullptr || c.symbols->Empty())) {
    if (c.source != nullptr) {
      Usage(std::string(what) + " " + text + ": no function " + name + " in the debug records");
    }
    Usage(std::string(what) + " " + text +
          ": not a number, and no symbols are loaded (give --symbols FILE.map)");
  }
  if (!address) address = c.symbols->Find(name);
  if (!address) {
    std::vector<std::string> names;
    for (const auto& symbol : c.symbols->Symbols()) names.push_back(DisplayName(symbol.name));
    if (c.source != nullptr) {
      for (const auto& f : c.source->program.functions) names.push_back(f.name);
    }
    std::string message =
        std::string(what) + " " + text + ": no code symbol " + name + " in the map";
    // Compared as people see them: "_mian" is as near "main" as "mian" is.
    if (const auto guess = Closest(DisplayName(name), names))
      message += "; did you mean " + *guess + "?";
    Usage(message);
  }
  if (*address + offset > 0xFFFF) {
    Usage(std::string(what) + " " + text + ": beyond the 64 KiB code space");
  }
  return static_cast<uint16_t>(*address + offset);
}

std::string ShowAddress(const Context& c, uint16_t address) {
  if (c.source != nullptr) {
    if (const auto where = c.source->program.Locate(address)) {
      return Hex16(address) + " <" + EscapeControls(*where) + ">";
    }
    // Past the RET of the function that the map would name it by: a
    // library's static, which no name covers.
    if (const auto* r = c.source->program.CodeAt(address); r != nullptr && r->name.empty()) {
      return Hex16(address);
    }
  }
  return c.symbols != nullptr ? c.symbols->Describe(address) : Hex16(address);
}

std::vector<Instruction> DisassembleAt(Context& c, uint16_t address, std::size_t count) {
  // Enough bytes for `count` of the longest instruction, inside the code space.
  const std::size_t wanted =
      std::min<std::size_t>(count * kLongestInstruction, kCodeSpace - std::size_t{address});
  const auto code = c.probe.ReadCode(address, wanted, {});
  const isa8051::CodeNamer namer = [&c](uint16_t target) -> std::optional<std::string> {
    if (c.source != nullptr) {
      const auto* f = c.source->program.FunctionAt(target);
      if (f != nullptr && f->entry == target) return EscapeControls(f->name);
    }
    return c.symbols != nullptr ? c.symbols->NameAt(target) : std::nullopt;
  };
  std::vector<Instruction> out;
  std::size_t at = 0;
  while (out.size() < count && at < code.size()) {
    const auto d = isa8051::Disassemble(static_cast<uint16_t>(address + at),
                                        std::span(code).subspan(at), namer, c.Chip());
    Instruction i;
    i.address = static_cast<uint16_t>(address + at);
    i.length = d.length;
    i.bytes = HexBytes(std::span(code).subspan(at, d.length));
    i.text = d.text;
    out.push_back(std::move(i));
    at += d.length;
  }
  return out;
}

std::string ListingLine(const Context& c, const Instruction& instruction) {
  std::string where = ShowAddress(c, instruction.address);
  std::string bytes = instruction.bytes;
  // Columns: the address (and its symbol), the bytes, the instruction.
  const std::size_t width = c.symbols != nullptr || c.source != nullptr ? 24 : 6;
  if (where.size() < width) where.append(width - where.size(), ' ');
  if (bytes.size() < 10) bytes.append(10 - bytes.size(), ' ');
  return where + "  " + bytes + instruction.text;
}

}  // namespace zq::cli
