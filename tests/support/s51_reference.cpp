#include "s51_reference.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "image.h"
#include "intel_hex.h"

extern char** environ;

namespace zq::test {
namespace {

namespace fs = std::filesystem;

// What one line of the command file asks for, so that its output can be
// found again by the line's echo and read.
enum class Kind { kOther, kStep, kIram, kSfr, kXram, kPc, kState, kHistory };

struct Command {
  std::string text;
  Kind kind = Kind::kOther;
  std::size_t index = 0;  // the step, or the XDATA range
};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// `set mem MEM ...` lines of at most 16 bytes each.
void AddFills(std::vector<Command>& out, const char* memory, const std::vector<Fill>& fills) {
  for (const Fill& f : fills) {
    for (std::size_t at = 0; at < f.bytes.size(); at += 16) {
      std::string line = std::string("set mem ") + memory + " " + Hex(f.address + unsigned(at));
      for (std::size_t i = at; i < f.bytes.size() && i < at + 16; ++i)
        line += " " + Hex(f.bytes[i]);
      out.push_back({line});
    }
  }
}

void AddStateDumps(std::vector<Command>& out, std::size_t index) {
  out.push_back({"dump /h iram 0x0 0xff 16", Kind::kIram, index});
  out.push_back({"dump /h sfr 0x80 0xff 16", Kind::kSfr, index});
}

std::vector<Command> BuildCommands(const S51Job& job, const std::string& hexPath) {
  std::vector<Command> out;
  out.push_back({"fill iram 0x0 0xff 0x0"});
  out.push_back({"fill xram 0x0 0xffff 0x0"});
  AddFills(out, "iram", job.iram);
  AddFills(out, "xram", job.xdata);
  out.push_back({"file \"" + hexPath + "\""});
  for (const std::string& e : job.events) out.push_back({"break " + e});
  if (job.breakpoint || !job.events.empty()) {
    if (job.breakpoint) out.push_back({"break " + Hex(*job.breakpoint)});
    out.push_back({"run"});
  } else if (job.everyStep) {
    for (uint32_t i = 0; i < job.steps; ++i) {
      out.push_back({"step", Kind::kStep, i});
      AddStateDumps(out, i);
    }
  } else if (job.steps > 0) {
    out.push_back({"step " + std::to_string(job.steps)});
    if (job.pcTrace) out.push_back({"history list " + std::to_string(job.steps), Kind::kHistory});
  }
  const std::size_t last = job.everyStep ? job.steps : 0;
  out.push_back({"expr /X PC", Kind::kPc, last});
  out.push_back({"state", Kind::kState, last});
  if (!job.everyStep) AddStateDumps(out, 0);
  for (std::size_t i = 0; i < job.xdataRanges.size(); ++i) {
    const XdataRange& r = job.xdataRanges[i];
    if (r.length == 0) continue;
    out.push_back({"dump /h xram " + Hex(r.address) + " " + Hex(r.address + r.length - 1) + " 16",
                   Kind::kXram, i});
  }
  out.push_back({"quit"});
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ParseHex(const std::string& token, unsigned long& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  value = std::strtoul(token.c_str(), &end, 16);
  return *end == '\0';
}

// Lines "0xADDR b0 b1 ..." of a hex dump of `count` bytes from `address`.
bool ParseDump(const std::vector<std::string>& lines, unsigned long address, std::size_t count,
               uint8_t* out) {
  std::size_t got = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string token;
    unsigned long at = 0;
    if (!(in >> token) || token.rfind("0x", 0) != 0 || !ParseHex(token.substr(2), at)) continue;
    if (at != address + got) return false;
    for (; got < count && in >> token; ++got) {
      unsigned long byte = 0;
      if (token.size() != 2 || !ParseHex(token, byte)) return false;
      out[got] = static_cast<uint8_t>(byte);
      if ((got + 1) % 16 == 0) {
        ++got;
        break;
      }
    }
  }
  return got == count;
}

// The number after `key` on any line, for "stepped N ticks", "Inst= N", "(N clks)".
std::optional<unsigned long long> NumberAfter(const std::vector<std::string>& lines,
                                              const std::string& key, int base = 10) {
  for (const std::string& line : lines) {
    const auto at = line.find(key);
    if (at == std::string::npos) continue;
    char* end = nullptr;
    const char* start = line.c_str() + at + key.size();
    const unsigned long long value = std::strtoull(start, &end, base);
    if (end != start) return value;
  }
  return std::nullopt;
}

// Instruction lines of `history list`: "0xADDR [F] bytes MNEMONIC ...";
// label lines ("0xADDR <label>:") and blank lines are skipped.
std::vector<uint16_t> HistoryPcs(const std::vector<std::string>& lines) {
  std::vector<uint16_t> pcs;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string address, next;
    unsigned long pc = 0;
    if (!(in >> address >> next) || address.rfind("0x", 0) != 0 || next.front() == '<') continue;
    if (ParseHex(address.substr(2), pc)) pcs.push_back(static_cast<uint16_t>(pc));
  }
  return pcs;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zq-s51-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs s51 on the command file with its output in `outPath`; the exit
// status, or an error text.
std::string RunProcessWithTimeout(const std::vector<std::string>& argv, const fs::path& outPath,
                                  double timeoutSeconds) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const std::string out = outPath.string();
  const pid_t parent = getpid();
  // The child does only async-signal-safe calls (the tests have threads). It
  // dies with the test process, so that an s51 spinning in a run never
  // outlives a test killed meanwhile.
  const pid_t pid = fork();
  if (pid < 0) return "cannot start " + argv[0];
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || fd < 0) _exit(127);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(argp[0], argp.data(), environ);
    _exit(127);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "s51 did not finish within " + std::to_string(timeoutSeconds) + " s";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!WIFEXITED(status)) return "s51 ended by a signal";
  if (WEXITSTATUS(status) == 127) return "cannot run " + argv[0];
  return {};
}

std::string Hex2(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

void Note(std::string& out, const std::string& what, unsigned ours, unsigned reference,
          int digits = 2) {
  if (ours == reference) return;
  if (!out.empty()) out += "; ";
  out += what + " " + Hex2(ours, digits) + ", s51 " + Hex2(reference, digits);
}

}  // namespace

std::string Differences(const Mcs51State& ours, const Mcs51State& reference,
                        const std::vector<SfrMask>& ignored) {
  std::string out;
  Note(out, "PC", ours.pc, reference.pc, 4);
  if (ours.cycles != reference.cycles) {
    if (!out.empty()) out += "; ";
    out += "cycles " + std::to_string(ours.cycles) + ", s51 " + std::to_string(reference.cycles);
  }
  // Registers by name first, then whatever else differs.
  Note(out, "ACC", ours.Acc(), reference.Acc());
  Note(out, "B", ours.B(), reference.B());
  Note(out, "PSW", ours.Psw(), reference.Psw());
  Note(out, "SP", ours.Sp(), reference.Sp());
  Note(out, "DPTR", ours.Dptr(), reference.Dptr(), 4);
  for (unsigned n = 0; n < 8; ++n) {
    if (ours.Psw() == reference.Psw())
      Note(out, "R" + std::to_string(n), ours.R(n), reference.R(n));
  }
  for (unsigned a = 0; a < 256; ++a) {
    Note(out, "iram[" + Hex2(a, 2) + "]", ours.iram[a], reference.iram[a]);
  }
  for (unsigned a = 0x80; a < 0x100; ++a) {
    static constexpr uint8_t kNamed[] = {Mcs51State::kAcc, Mcs51State::kB,   Mcs51State::kPsw,
                                         Mcs51State::kSp,  Mcs51State::kDpl, Mcs51State::kDph};
    bool named = false;
    for (uint8_t n : kNamed) named = named || n == a;
    if (named) continue;
    uint8_t compared = 0xFF;
    for (const SfrMask& m : ignored) {
      if (m.address == a) compared = static_cast<uint8_t>(compared & ~m.bits);
    }
    Note(out, "sfr[" + Hex2(a, 2) + "]", ours.sfr[a - 0x80] & compared,
         reference.sfr[a - 0x80] & compared);
  }
  return out;
}

std::string XdataDifferences(uint16_t address, const std::vector<uint8_t>& ours,
                             const std::vector<uint8_t>& reference) {
  std::string out;
  if (ours.size() != reference.size()) return "XDATA ranges of different lengths";
  unsigned shown = 0, differing = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == reference[i]) continue;
    if (++differing <= 16)
      Note(out, "xdata[" + Hex2(unsigned(address + i), 4) + "]", ours[i], reference[i]);
    shown = differing;
  }
  if (shown > 16) out += "; " + std::to_string(shown - 16) + " more bytes differ";
  return out;
}

const char* S51Path() {
#ifdef ZQ_S51_PATH
  return ZQ_S51_PATH;
#else
  return "";
#endif
}

std::string S51Commands(const S51Job& job, const std::string& hexPath) {
  std::string text;
  for (const Command& c : BuildCommands(job, hexPath)) text += c.text + "\n";
  return text;
}

S51Result ParseS51Output(const S51Job& job, const std::string& output) {
  S51Result result;
  result.transcript = output;
  const std::vector<Command> commands = BuildCommands(job, "image.ihx");
  const std::vector<std::string> lines = Lines(output);
  const std::size_t stateCount = job.everyStep ? job.steps + 1 : 1;
  std::vector<Mcs51State> states(stateCount);
  result.xdata.resize(job.xdataRanges.size());
  for (std::size_t i = 0; i < job.xdataRanges.size(); ++i)
    result.xdata[i].resize(job.xdataRanges[i].length);

  // Each command's output runs from its echo to the next command's echo.
  std::size_t at = 0;
  std::vector<std::size_t> starts;
  for (const Command& c : commands) {
    // The image's path differs between the run and this parse: "file " is enough.
    const bool isFile = c.text.rfind("file ", 0) == 0;
    const auto echoes = [&](const std::string& line) {
      return isFile ? line.rfind("file ", 0) == 0 : line == c.text;
    };
    while (at < lines.size() && !echoes(lines[at])) ++at;
    if (at == lines.size()) {
      result.error = "s51 did not get to the command '" + c.text + "'";
      return result;
    }
    starts.push_back(at++);
  }
  starts.push_back(lines.size());

  uint64_t cycles = 0;
  for (std::size_t n = 0; n < commands.size(); ++n) {
    const Command& c = commands[n];
    const std::vector<std::string> section(lines.begin() + long(starts[n] + 1),
                                           lines.begin() + long(starts[n + 1]));
    bool ok = true;
    switch (c.kind) {
      case Kind::kOther:
        break;
      case Kind::kStep: {
        // A step that s51 finds erroneous (a stack pointer wrapping past
        // 0xFF: "Stack overflow") is still executed, and its ticks are told
        // as "Simulated N ticks" instead.
        const auto pc = NumberAfter(section, "Stop at 0x", 16);
        auto ticks = NumberAfter(section, "stepped ");
        if (!ticks) ticks = NumberAfter(section, "Simulated ");
        ok = pc && ticks;
        if (ok) {
          cycles += *ticks / 12;
          states[c.index].pc = static_cast<uint16_t>(*pc);
          states[c.index].cycles = cycles;
        }
        break;
      }
      case Kind::kIram:
        ok = ParseDump(section, 0, 256, states[c.index].iram.data());
        break;
      case Kind::kSfr:
        ok = ParseDump(section, 0x80, 128, states[c.index].sfr.data());
        break;
      case Kind::kXram:
        ok = ParseDump(section, job.xdataRanges[c.index].address, result.xdata[c.index].size(),
                       result.xdata[c.index].data());
        break;
      case Kind::kPc: {
        const auto pc = NumberAfter(section, "0x", 16);
        ok = pc.has_value();
        if (ok) states[c.index].pc = static_cast<uint16_t>(*pc);
        break;
      }
      case Kind::kState: {
        const auto inst = NumberAfter(section, "Inst= ");
        const auto clocks = NumberAfter(section, "sec (");
        ok = inst && clocks;
        if (ok) {
          // At a breakpoint s51 has counted the instruction it stopped before.
          result.instructions = *inst - (job.breakpoint && *inst > 0 ? 1 : 0);
          states[c.index].cycles = *clocks / 12;
        }
        break;
      }
      case Kind::kHistory: {
        // History holds the PC of every executed instruction; the PC after
        // step i is the one of instruction i + 1, and after the last step the
        // final PC (filled in below).
        const std::vector<uint16_t> executed = HistoryPcs(section);
        ok = executed.size() == job.steps;
        if (ok) result.pcs.assign(executed.begin() + 1, executed.end());
        break;
      }
    }
    if (!ok) {
      result.error =
          "cannot read s51's answer to '" + c.text + "' (command " + std::to_string(n + 1) + "):";
      for (std::size_t i = 0; i < section.size() && i < 12; ++i)
        result.error += "\n  " + section[i];
      return result;
    }
  }
  if (job.everyStep) {
    // The last state's dumps belong to the last step; the final PC and
    // cycle count read after it must agree with that step's.
    Mcs51State final = states.back();
    states.pop_back();
    if (!states.empty() && (states.back().pc != final.pc || states.back().cycles != final.cycles)) {
      result.error = "s51's final state disagrees with its last step";
      return result;
    }
    if (states.empty()) states.push_back(final);
  }
  if (job.pcTrace) result.pcs.push_back(states.back().pc);
  result.states = std::move(states);
  return result;
}

S51Result RunS51(const S51Job& job) {
  S51Result failed;
  if (*S51Path() == '\0') {
    failed.error = "s51 was not found when the tests were configured";
    return failed;
  }
  if (job.pcTrace && job.steps > 10000) {
    failed.error = "s51's execution history holds only 10000 instructions";
    return failed;
  }
  TempDir dir;
  if (dir.path.empty()) {
    failed.error = "cannot make a temporary directory";
    return failed;
  }
  std::string hexPath = job.hexFile;
  if (hexPath.empty()) {
    hexPath = (dir.path / "image.ihx").string();
    const cli::ImageResult image = cli::ImageFromBinary(job.code, 0);
    std::ofstream(hexPath) << cli::WriteIntelHex(image.image);
  }
  const fs::path commandPath = dir.path / "commands";
  const fs::path outPath = dir.path / "output";
  std::ofstream(commandPath) << S51Commands(job, fs::absolute(hexPath).string());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> argv = {S51Path(), "-t", "8052", "-b", "-q", "-C", commandPath.string()};
  const fs::path serialPath = dir.path / "serial";
  if (job.serialOut) {
    argv.push_back("-S");
    argv.push_back("out=" + serialPath.string());
  }
  const std::string error = RunProcessWithTimeout(argv, outPath, job.timeoutSeconds);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  S51Result result = ParseS51Output(job, ReadWhole(outPath));
  if (!error.empty()) result.error = error;
  if (job.serialOut) result.serial = ReadWhole(serialPath);
  result.seconds = seconds;
  return result;
}

}  // namespace zq::test
