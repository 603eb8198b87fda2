#include "registry.h"

namespace zq::cli {

CommandInfo& CommandBuilder::Info() { return registry_->commands_[index_]; }

CommandBuilder& CommandBuilder::Positional(const char* name, std::string& into, const char* help,
                                           bool required) {
  auto* option = app_->add_option(name, into, help);
  if (required) {
    option->required();
  } else {
    option->capture_default_str();
  }
  Info().options.push_back({name, name, help, true, required, false});
  return *this;
}

CommandBuilder& CommandBuilder::Positionals(const char* name, std::vector<std::string>& into,
                                            const char* help) {
  app_->add_option(name, into, help)->required();
  Info().options.push_back({name, name, help, true, true, true});
  return *this;
}

CommandBuilder& CommandBuilder::Option(const char* names, const char* valueName, std::string& into,
                                       const char* help, bool showDefault, bool required) {
  auto* option = app_->add_option(names, into, help)->type_name(valueName);
  if (showDefault) option->capture_default_str();
  if (required) option->required();
  Info().options.push_back({names, valueName, help, false, required, false});
  return *this;
}

CommandBuilder& CommandBuilder::Options(const char* names, const char* valueName,
                                        std::vector<std::string>& into, const char* help) {
  app_->add_option(names, into, help)->type_name(valueName)->delimiter(',');
  Info().options.push_back({names, valueName, help, false, false, true});
  return *this;
}

CommandBuilder& CommandBuilder::Flag(const char* names, bool& into, const char* help) {
  app_->add_flag(names, into, help);
  Info().options.push_back({names, "", help, false, false, false});
  return *this;
}

CommandBuilder& CommandBuilder::SharedWithCommands() {
  app_->fallthrough();
  return *this;
}

CommandBuilder& CommandBuilder::NoPort() {
  Info().needsPort = false;
  return *this;
}

CommandBuilder& CommandBuilder::Run(Action action) {
  Info().action = std::move(action);
  return *this;
}

Registry::Registry(CLI::App& app) : app_(app) {
  commands_.push_back(CommandInfo{"", app.get_description(), {}, false});
}

CommandBuilder Registry::Global() { return {*this, &app_, 0}; }

CommandBuilder Registry::Group(const std::string& path, const std::string& summary) {
  return Add(path, summary, false);
}

CommandBuilder Registry::Command(const std::string& path, const std::string& summary) {
  return Add(path, summary, true);
}

CommandBuilder Registry::Add(const std::string& path, const std::string& summary, bool runnable) {
  const auto space = path.rfind(' ');
  const std::string parentPath = space == std::string::npos ? "" : path.substr(0, space);
  const std::string name = space == std::string::npos ? path : path.substr(space + 1);
  CLI::App* parent = &app_;
  if (!parentPath.empty()) parent = apps_.at(parentPath);
  CLI::App* sub = parent->add_subcommand(name, summary);
  if (!runnable) sub->require_subcommand(1);
  apps_[path] = sub;
  const std::size_t index = commands_.size();
  commands_.push_back(CommandInfo{path, summary, {}, runnable});
  if (runnable) sub->callback([this, index] { chosen_ = index; });
  return {*this, sub, index};
}

const CommandInfo* Registry::Chosen() const { return chosen_ ? &commands_[*chosen_] : nullptr; }

void AddAllCommands(Registry& registry) {
  AddInfoCommands(registry);
  AddCpuCommands(registry);
  AddDebugCommands(registry);
  AddMemoryCommands(registry);
  AddProgramCommands(registry);
  AddEraseCommands(registry);
  AddBreakpointCommands(registry);
  AddSourceCommands(registry);
  AddJtagCommands(registry);
  AddListCommands(registry);
  AddDapCommands(registry);
}

}  // namespace zq::cli
