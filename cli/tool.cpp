#include "tool.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/helpers.h"
#include "commands/registry.h"
#include "commands/symbolic.h"
#include "docs.h"
#include "files.h"
#include "gang.h"
#include "numbers.h"
#include "output.h"
#include "platform.h"
#include "port.h"
#include "session.h"
#include "usage.h"

namespace zq::cli {
namespace {

constexpr char kFooter[] = R"(Ports:
  --port takes a COM number (3), COM3, \\.\COM10, or on Linux a device path
  (/dev/ttyUSB0, a simulator's link); without --port, ZQPROBE_PORT is used.
  A probe behind ser2net: rfc2217://HOST:PORT or socket://HOST:PORT.
Values are decimal or 0x hex.
Code addresses may be symbols of --symbols FILE.map: main, _main, main+0x10.
Data spaces of read data / write data, by the probe's command pairs
(read/write) that debugger hosts use; which memory each one reaches is the
probe's matter. The names are the convention of this project's simulator:
  xdata (space0, 0x80)  commands 0x80/0x81  external data 0x0000-0xFFFF
  idata (space1, 0x82)  commands 0x82/0x83  internal RAM 0x00-0xFF
  sfr   (space2, 0x84)  commands 0x84/0x85  SFRs 0x80-0xFF
Exit codes:
  0 success, 1 probe or port failure, 2 usage error, 3 verify mismatch,
  4 file error.
)";

struct Globals {
  std::vector<std::string> ports;
  std::string baud;
  std::string progress;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  std::string symbols;
};

void AddGlobalOptions(Registry& registry, Globals& g) {
  registry.Global()
      .Options("-p,--port", "PORT", g.ports,
               "the probe's port (see Ports below); several (repeated or a comma list) run "
               "program, verify, erase and info on every probe at once")
      .Option("--baud", "RATE", g.baud, "baud rate of the line (default 115200)")
      .Option("--progress", "WHEN", g.progress,
              "auto (default): a progress bar on a terminal; always: also percentage lines every "
              "few seconds in a log; never")
      .Flag("-q,--quiet", g.quiet, "no progress and no notes; data and errors only")
      .Flag("-v,--verbose", g.verbose, "trace each library call with its arguments and result")
      .Flag("--json", g.json, "print one JSON object for the command on standard output")
      .Option("--symbols", "FILE", g.symbols,
              "code symbols from an SDCC linker map (.map), usable wherever a code address is "
              "(default: ZQPROBE_SYMBOLS)");
}

ProgressMode ParseProgress(const Globals& g) {
  if (g.progress.empty()) return g.quiet ? ProgressMode::kNever : ProgressMode::kAuto;
  if (g.progress == "auto") return ProgressMode::kAuto;
  if (g.progress == "always") return ProgressMode::kAlways;
  if (g.progress == "never") return ProgressMode::kNever;
  Usage("--progress " + g.progress + ": use auto, always or never");
}

// Whether `args` asks for JSON (before a "--" that ends the options).
bool WantsJson(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--json") return true;
  }
  return false;
}

// "zqprobe help [COMMAND...]" is "zqprobe [COMMAND...] --help".
void HelpWord(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-p" || a == "--port" || a == "--baud" || a == "--progress" || a == "--symbols") {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    if (a == "help") {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      args.push_back("--help");
    }
    return;
  }
}

int UsageFailure(const std::string& message, const std::string& command, bool json) {
  std::fprintf(stderr, "zqprobe: %s\n", message.c_str());
  if (json) {
    Output output(stdout, true, true, ProgressMode::kNever, false);
    output.Object().Add("command", command);
    if (!output.Finish(kExitUsage, message)) return kExitFile;
  }
  return kExitUsage;
}

// The library's port number for what the user gave.
uint8_t ResolvePort(const std::string& given, std::string& name) {
  std::string text = given;
  if (text.empty()) {
    const char* env = std::getenv("ZQPROBE_PORT");
    if (env != nullptr) text = env;
  }
  const auto parsed = ParsePortSpec(text);
  if (!parsed.error.empty()) Usage(parsed.error);
  name = parsed.port.Name();
  if (parsed.port.number) return *parsed.port.number;
  uint8_t port = 0;
  std::string error;
  if (!MapDevicePath(parsed.port.path, port, error)) Usage(error);
  return port;
}

// The probes of several --port values, every one resolved before any thread
// starts: naming a device path sets a variable, which must not change while
// the library reads it.
std::vector<GangTarget> Targets(const CommandInfo& command, const std::vector<std::string>& ports,
                                Output& output) {
  if (!RunsOnSeveralProbes(command.path)) {
    Usage("several ports are for program, verify, erase and info; " + command.path + " takes one");
  }
  std::vector<GangTarget> targets;
  std::string list = "[";
  for (const auto& given : ports) {
    GangTarget t;
    t.port = ResolvePort(given, t.name);
    for (const auto& other : targets) {
      if (other.port == t.port) Usage("port " + t.name + " is given twice");
    }
    list += (list.size() > 1 ? "," : "") + JsonString(t.name);
    targets.push_back(std::move(t));
  }
  output.Object().AddRaw("ports", list + "]");
  return targets;
}

int WriteDocument(const Registry& registry, std::string_view kind, const char* path) {
  std::string text;
  if (kind == "man") {
    text = ManPage(registry, kFooter);
  } else if (kind == "bash-completion") {
    text = BashCompletion(registry);
  } else {
    std::fprintf(stderr, "zqprobe: --generate takes man or bash-completion\n");
    return kExitUsage;
  }
  try {
    OutputFile file(path);
    file.Write(text);
    file.Commit();
  } catch (const ToolError& e) {
    std::fprintf(stderr, "zqprobe: %s\n", e.what());
    return e.ExitCode();
  }
  return kExitOk;
}

// The map of --symbols, else of ZQPROBE_SYMBOLS; empty for none.
std::string SymbolsPath(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("ZQPROBE_SYMBOLS");
  return env != nullptr ? env : "";
}

int RunCommand(std::vector<std::string> args, bool json) {
  CLI::App app{"zqprobe: program, dump, erase and debug an 8051 target through the ZQ-PROBE",
               "zqprobe"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag(
      "--version", "zqprobe " ZQ_VERSION "\nlibrary: zqemu " ZQ_VERSION " (built into the tool)");
  Globals g;
  Registry registry(app);
  AddGlobalOptions(registry, g);
  AddAllCommands(registry);
  app.footer(kFooter);  // after the subcommands, which would inherit it

  // For the build: the man page and the completion script from the same
  // definitions the parser is built from.
  if (args.size() == 3 && args[0] == "--generate") {
    return WriteDocument(registry, args[1], args[2].c_str());
  }

  HelpWord(args);
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::string command;
    const auto diagnosis = DiagnoseUsage(registry.Commands(), args, command);
    return UsageFailure(diagnosis ? *diagnosis : e.what(), command, json);
  }
  const CommandInfo* chosen = registry.Chosen();
  if (chosen == nullptr) return UsageFailure("give a command", "", json);
  const CommandInfo& command = *chosen;

  ProgressMode progress = ProgressMode::kAuto;
  try {
    progress = ParseProgress(g);
  } catch (const ToolError& e) {
    return UsageFailure(e.what(), command.path, json);
  }

  std::FILE* out = DivertLibraryOutput();
  InstallStopHandlers();

  Output output(out, g.json, g.quiet, progress, StderrIsTerminal());
  output.Object().Add("command", command.path);
  int code = kExitOk;
  std::string error;
  try {
    uint32_t baud = 115200;
    if (!g.baud.empty()) {
      const auto b = ParseValue(g.baud);
      if (!b || *b == 0) Usage("--baud " + g.baud + ": give a baud rate such as 115200");
      baud = *b;
      SetBaudRate(baud);
      if (g.verbose) std::fprintf(stderr, "zqemu: SetBaudRate(%u)\n", baud);
    }
    std::optional<SymbolTable> symbols;
    if (const std::string path = SymbolsPath(g.symbols); !path.empty()) {
      symbols = LoadSymbolFile(path);
    }
    const SymbolTable* table = symbols ? &*symbols : nullptr;
    if (g.ports.size() > 1) {
      RunOnEveryProbe(
          command, Targets(command, g.ports, output),
          {baud, g.verbose, g.json, progress != ProgressMode::kNever && StderrIsTerminal(), table},
          output);
    } else {
      // A command that names no port gets a session on port 0, which the
      // library never opens.
      std::string name;
      const uint8_t port =
          command.needsPort ? ResolvePort(g.ports.empty() ? "" : g.ports.front(), name) : 0;
      if (command.needsPort) output.Object().Add("port", name);
      Session session(port, name, baud, g.verbose);
      Context context{session, output, table, baud, g.verbose};
      command.action(context);
    }
  } catch (const ToolError& e) {
    code = e.ExitCode();
    error = e.what();
    std::fprintf(stderr, "zqprobe: %s\n", error.c_str());
  }
  if (!output.Finish(code, error) && code == kExitOk) {
    std::fprintf(stderr, "zqprobe: standard output cannot be written\n");
    code = kExitFile;
  }
  if (std::fclose(out) != 0 && code == kExitOk) {
    std::fprintf(stderr, "zqprobe: standard output cannot be written\n");
    code = kExitFile;
  }
  return code;
}

}  // namespace

int RunTool(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool json = WantsJson(args);
  try {
    return RunCommand(args, json);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zqprobe: out of memory\n");
    return kExitFile;
  }
}

}  // namespace zq::cli
