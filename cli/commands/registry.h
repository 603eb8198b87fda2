// The tool's commands as data: each command file registers its commands
// (name, summary, options and action) here, and the registry both builds
// the parser from them and lets other code (help, completion, the man page)
// walk the same definitions.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "session.h"
#include "symbols.h"

namespace zq::cli {

struct SourceDebug;

// What a command needs while it runs.
struct Context {
  Session& probe;
  Output& out;
  // The code symbols of --symbols (or of the map beside an image); nullptr
  // when none are loaded.
  const SymbolTable* symbols = nullptr;
  // The line rate and -v, for commands that open sessions of their own on
  // other ports (list --probe).
  uint32_t baud = 115200;
  bool trace = false;
  // SDCC's debug records (.cdb) of --symbols or of the .cdb beside the map;
  // nullptr when none are loaded.
  const SourceDebug* source = nullptr;
};

using Action = std::function<void(Context&)>;

// One option or positional argument as help and completion show it.
struct OptionInfo {
  std::string names;      // "-o,--output", "--verify", or "ADDR" for a positional
  std::string valueName;  // "FILE"; empty for a flag
  std::string help;
  bool positional = false;
  bool required = false;
  bool repeated = false;  // a positional that takes every remaining argument
};

// A command ("read code") or a group of commands ("read") by its full name.
struct CommandInfo {
  std::string path;
  std::string summary;
  std::vector<OptionInfo> options;
  bool runnable = false;  // false for a group, which only holds commands
  bool needsPort = true;
  Action action;
};

class Registry;

// Adds the options of one command (or group) as it is defined.
class CommandBuilder {
 public:
  CommandBuilder(Registry& registry, CLI::App* app, std::size_t index)
      : registry_(&registry), app_(app), index_(index) {}

  // A positional argument; `required` unless it has a default in `into`.
  CommandBuilder& Positional(const char* name, std::string& into, const char* help,
                             bool required = true);
  // A positional that takes every remaining argument (at least one).
  CommandBuilder& Positionals(const char* name, std::vector<std::string>& into, const char* help);
  // An option with a value; `showDefault` prints what `into` holds now.
  CommandBuilder& Option(const char* names, const char* valueName, std::string& into,
                         const char* help, bool showDefault = false, bool required = false);
  // An option that may be given several times, or once with a comma list.
  CommandBuilder& Options(const char* names, const char* valueName, std::vector<std::string>& into,
                          const char* help);
  CommandBuilder& Flag(const char* names, bool& into, const char* help);
  // Options given before the group's command name apply to its commands.
  CommandBuilder& SharedWithCommands();
  // A command that runs without a probe (it names no port).
  CommandBuilder& NoPort();
  CommandBuilder& Run(Action action);

  [[nodiscard]] CLI::App* App() const { return app_; }

 private:
  CommandInfo& Info();
  Registry* registry_;
  CLI::App* app_;
  std::size_t index_;
};

class Registry {
 public:
  explicit Registry(CLI::App& app);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The tool's own options (before any command), under the path "".
  CommandBuilder Global();
  // A group that holds commands: "read", "erase".
  CommandBuilder Group(const std::string& path, const std::string& summary);
  // A command: "info", or "read code" inside the group "read".
  CommandBuilder Command(const std::string& path, const std::string& summary);

  // Every command and group in the order registered (the tool's own options
  // first).
  [[nodiscard]] const std::vector<CommandInfo>& Commands() const { return commands_; }

  // After parsing: the chosen command, or nullptr when none was chosen.
  [[nodiscard]] const CommandInfo* Chosen() const;

 private:
  friend class CommandBuilder;
  CommandBuilder Add(const std::string& path, const std::string& summary, bool runnable);

  CLI::App& app_;
  std::vector<CommandInfo> commands_;
  std::map<std::string, CLI::App*> apps_;
  std::optional<std::size_t> chosen_;
};

// The commands of each family, in cli/commands/<family>.cpp.
void AddInfoCommands(Registry& registry);
void AddCpuCommands(Registry& registry);
void AddMemoryCommands(Registry& registry);
void AddProgramCommands(Registry& registry);
void AddEraseCommands(Registry& registry);
void AddBreakpointCommands(Registry& registry);
void AddJtagCommands(Registry& registry);
void AddDebugCommands(Registry& registry);
void AddListCommands(Registry& registry);
// Source-level debugging with SDCC's .cdb (cli/commands/source_commands.cpp).
void AddSourceCommands(Registry& registry);
void AddDapCommands(Registry& registry);

// Every family, in the order help lists them.
void AddAllCommands(Registry& registry);

}  // namespace zq::cli
