#include "tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "commands/helpers.h"
#include "commands/registry.h"
#include "docs.h"
#include "files.h"
#include "gang.h"
#include "numbers.h"
#include "open_failure.h"
#include "output.h"
#include "platform.h"
#include "port.h"
#include "port_list.h"
#include "port_lock.h"
#include "port_resolve.h"
#include "port_scheme.h"
#include "session.h"
#include "source.h"
#include "usage.h"

namespace zq::cli {
namespace {

constexpr char kFooterPorts[] = R"(Ports:
  --port takes a COM number (3), COM3, \\.\COM10, or on Linux a device path
  (/dev/ttyUSB0, a simulator's link); without --port, ZQPROBE_PORT is used.
)";

constexpr char kFooter[] = R"(Values are decimal or 0x hex.
Code addresses may be symbols of --symbols FILE.map: main, _main, main+0x10.
Data spaces of read data / write data, by the probe's command pairs
(read/write) that debugger hosts use; which memory each one reaches is the
probe's matter. The names are the convention of this project's simulator:
)";
constexpr char kFooterExits[] = R"(Exit codes:
  0 success, 1 probe or port failure, 2 usage error, 3 verify mismatch,
  4 file error.
)";

// What each data space of the convention holds, in the order of
// protocol::kDataSpaces.
constexpr const char* kSpaceContents[] = {"external data", "internal RAM", "SFRs"};
static_assert(std::size(kSpaceContents) == protocol::kDataSpaces.size());

// The help's footer, its table of data spaces built from their pairs.
std::string Footer() {
  std::string text = kFooterPorts;
  // A line per network scheme, from the table the library opens them by.
  text += "  A probe behind ser2net:\n";
  for (const link::PortScheme& s : link::kPortSchemes) {
    if (s.kind == link::PortKind::kSerial) continue;
    std::string form(s.form);
    form.resize(std::max<std::size_t>(form.size() + 1, 21), ' ');
    text += "    " + form + std::string(s.name) + ": " + std::string(s.meaning) + "\n";
  }
  text += kFooter;
  for (std::size_t i = 0; i < protocol::kDataSpaces.size(); ++i) {
    const protocol::DataSpace& s = protocol::kDataSpaces[i];
    char line[160];
    std::snprintf(line, sizeof line, "  %-5.*s (space%zu, %s)  commands %s/%s  %s %s-%s\n",
                  static_cast<int>(s.name.size()), s.name.data(), i, Hex8(s.read).c_str(),
                  Hex8(s.read).c_str(), Hex8(s.write).c_str(), kSpaceContents[i],
                  HexWidth(s.first, s.last).c_str(), HexWidth(s.last, s.last).c_str());
    text += line;
  }
  return text + kFooterExits;
}

struct Globals {
  std::vector<std::string> ports;
  uint32_t baud = 115200;
  double waitPort = 0;
  std::string progress;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  std::string symbols;
  std::vector<std::string> sourceDirs;
  std::string chip;
  std::vector<std::string> helpWords;
  std::string document;
  std::string documentPath;
};

void AddGlobalOptions(Registry& registry, Globals& g) {
  registry.Global()
      .Options("-p,--port", "PORT", g.ports,
               "the probe's port (see Ports below); several (repeated or a comma list) run "
               "program, verify, erase and info on every probe at once")
      .Option("--baud", g.baud, Number{1, UINT32_MAX, "RATE", "a baud rate such as 115200"},
              "baud rate of the line", "115200")
      .Option("--wait-port", g.waitPort, TimeLimit{.zero = true},
              "while another zqprobe run (or debug session) holds the port, wait up to this long "
              "for it (default 0: say which process holds it and end)")
      .Choice("--progress", g.progress, {"auto", "always", "never"},
              "auto (default): a progress bar on a terminal; always: also percentage lines every "
              "few seconds in a log; never")
      .Flag("-q,--quiet", g.quiet, "no progress and no notes; data and errors only")
      .Flag("-v,--verbose", g.verbose, "trace each library call with its arguments and result")
      .Flag("--json", g.json, "print one JSON object for the command on standard output")
      .Option("--symbols", "FILE", g.symbols,
              "symbols from SDCC's debug records (.cdb) or linker map (.map), usable wherever "
              "a code or data address is; the .cdb beside a .map is read too (default: "
              "ZQPROBE_SYMBOLS)")
      .Options("--source-dir", "DIR", g.sourceDirs,
               "where to look for source files after the .cdb's folder (repeatable)")
      .Option("--chip", "NAME|FILE", g.chip,
              "the derivative whose SFRs regs --sfr, disasm and SFR names use: 8051, 8052 "
              "(default), AT89S52, STC89C52RC, N76E003, CH552, or a chip description file");
}

// "zqprobe help read code" is "zqprobe read code --help".
void AddHelpCommand(Registry& registry, Globals& g) {
  registry.Command("help", "Show the help of the tool, or of the command named after it")
      .Positionals("COMMAND", g.helpWords, "a command or group, and the commands within it", false)
      .NoPort()
      .Run([&registry, &g](Context& c) {
        const std::string text = HelpFor(registry, g.helpWords);
        c.out.Object().Add("help", text);
        c.out.Data(text);
      });
}

ProgressMode ParseProgress(const Globals& g) {
  if (g.progress == "always") return ProgressMode::kAlways;
  if (g.progress == "never") return ProgressMode::kNever;
  if (g.progress.empty() && g.quiet) return ProgressMode::kNever;
  return ProgressMode::kAuto;
}

// Whether the arguments asked for JSON, as far as the parser got: it reads
// every argument before it checks values and requirements, so a failed
// parse still knows.
bool JsonGiven(const CLI::App& app) {
  const CLI::Option* json = app.get_option_no_throw("--json");
  if (json == nullptr || json->count() == 0) return false;
  // Any --json that reads as true; --json=maybe alone is no request, and
  // its error says so in plain text.
  for (const auto& given : json->results()) {
    bool on = false;
    if (CLI::detail::lexical_cast(given, on) && on) return true;
  }
  return false;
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
  std::string error;
  const auto port = cli::ResolvePort(given, name, error);
  if (!port) Usage(error);
  return *port;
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
  std::vector<std::string> devices;  // by identity: a link and its target are one
  std::string list = "[";
  for (const auto& given : ports) {
    GangTarget t;
    t.port = ResolvePort(given, t.name);
    devices.push_back(DeviceIdentity(link::PortDevice(t.port)));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].port != t.port && devices[i] != devices.back()) continue;
      const std::string as = targets[i].name == t.name ? "" : " (as " + targets[i].name + ")";
      Usage("port " + t.name + " is given twice" + as);
    }
    list += (list.size() > 1 ? "," : "") + JsonString(t.name);
    targets.push_back(std::move(t));
  }
  output.Object().AddRaw("ports", list + "]");
  return targets;
}

// For the build: the man page and the completion script, written from the
// parser itself. Hidden from help, suggestions and the documents.
void AddGenerateCommand(Registry& registry, Globals& g) {
  auto generate = registry.Command("generate", "Write the man page or the bash completion script");
  generate.Positional("KIND", g.document, "man or bash-completion")
      .Type("man|bash-completion")
      .Check([](const std::string& kind) {
        if (kind != "man" && kind != "bash-completion") {
          Usage("KIND " + kind + ": use man or bash-completion");
        }
      })
      .Positional("FILE", g.documentPath, "where to write it")
      .NoPort()
      .Run([&registry, &g](Context& c) {
        OutputFile file(g.documentPath);
        file.Write(g.document == "man" ? ManPage(registry, Footer()) : BashCompletion(registry));
        file.Commit();
        c.out.Object().Add("file", g.documentPath);
      });
  generate.App()->group("");
}

// The map of --symbols, else of ZQPROBE_SYMBOLS; empty for none.
std::string SymbolsPath(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("ZQPROBE_SYMBOLS");
  return env != nullptr ? env : "";
}

// The run as the port's lock shows it to a second run: the command line.
std::string RunText(const std::vector<std::string>& args) {
  std::string text = "zqprobe";
  for (const auto& a : args) text += " " + a;
  return text;
}

// The lock of each port, taken in one order (by what each reaches), so
// that two runs on overlapping sets of ports cannot hold one each of two.
std::vector<std::unique_ptr<PortLock>> LockEvery(const std::vector<GangTarget>& targets,
                                                 double waitSeconds, const std::string& run) {
  std::vector<std::pair<std::string, std::string>> ports;  // identity, name
  for (const auto& t : targets) ports.emplace_back(PortIdentity(t.port), t.name);
  std::sort(ports.begin(), ports.end());
  std::vector<std::unique_ptr<PortLock>> locks;
  for (const auto& [identity, name] : ports) {
    locks.push_back(std::make_unique<PortLock>(name, identity, waitSeconds, run));
  }
  return locks;
}

int RunCommand(const std::vector<std::string>& args) {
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
  AddHelpCommand(registry, g);
  AddGenerateCommand(registry, g);
  app.footer(Footer());  // after the subcommands, which would inherit it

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
    const std::string message = UsageSentence(registry, e, args, command);
    return UsageFailure(message, command, JsonGiven(app));
  } catch (const std::invalid_argument& e) {
    // CLI11 reads a flag's value ("--json=maybe") with a conversion that
    // throws this.
    return UsageFailure(std::string("a flag's value is not understood: ") + e.what(), "",
                        JsonGiven(app));
  }
  const CommandInfo* chosen = registry.Chosen();
  if (chosen == nullptr) return UsageFailure("give a command", "", g.json);
  const CommandInfo& command = *chosen;
  const ProgressMode progress = ParseProgress(g);

  std::FILE* out = DivertLibraryOutput();
  InstallStopHandlers();

  Output output(out, g.json, g.quiet, progress, StderrIsTerminal());
  output.Object().Add("command", command.path);
  int code = kExitOk;
  std::string error;
  try {
    const uint32_t baud = g.baud;
    if (app.count("--baud") > 0) {
      SetBaudRate(baud);
      if (g.verbose) std::fprintf(stderr, "zqemu: SetBaudRate(%u)\n", baud);
    }
    LoadedSymbols symbols;
    if (const std::string path = SymbolsPath(g.symbols); !path.empty()) {
      symbols = LoadSymbols(path, g.sourceDirs, output);
    }
    const SymbolTable* table = symbols.map ? &*symbols.map : nullptr;
    const std::string run = RunText(args);
    std::optional<isa8051::Chip> chip;
    if (!g.chip.empty()) {
      std::string why;
      chip = isa8051::LoadChip(g.chip, why);
      if (!chip) {
        std::error_code ignored;
        const bool file = std::filesystem::exists(g.chip, ignored);
        throw ToolError(file ? kExitFile : kExitUsage, "--chip " + why);
      }
    }
    if (g.ports.size() > 1) {
      const auto targets = Targets(command, g.ports, output);
      const auto locks = LockEvery(targets, g.waitPort, run);
      RunOnEveryProbe(
          command, targets,
          {baud, g.verbose, g.json, progress != ProgressMode::kNever && StderrIsTerminal(), table},
          output);
    } else {
      // A command that names no port gets a session on port 0, which the
      // library never opens.
      std::string name;
      const uint8_t port =
          command.needsPort ? ResolvePort(g.ports.empty() ? "" : g.ports.front(), name) : 0;
      if (command.needsPort) output.Object().Add("port", name);
      // Held for the whole run: a second run on the port waits for it.
      std::optional<PortLock> lock;
      if (command.needsPort) lock.emplace(name, PortIdentity(port), g.waitPort, run);
      Session session(port, name, baud, g.verbose);
      if (command.needsPort) session.BeforeRun([name] { ForgetFrame(name); });
      Context context{session,    output,    table,
                      baud,       g.verbose, symbols.debug.get(),
                      g.waitPort, run,       chip ? &*chip : nullptr};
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
  try {
    return RunCommand(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zqprobe: out of memory\n");
    return kExitFile;
  }
}

}  // namespace zq::cli
