#include "usage.h"

#include "commands/helpers.h"
#include "suggest.h"

namespace zq::cli {
namespace {

bool IsGroup(const Registry& registry, const CLI::App* app) {
  const CommandInfo* info = registry.Info(app);
  return info == nullptr || !info->runnable;
}

std::vector<const CLI::App*> Children(const CLI::App* app) { return ListedCommands(*app); }

std::vector<std::string> ChildNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : Children(app)) names.push_back(sub->get_name());
  return names;
}

std::string Within(const std::string& path, const std::string& word) {
  return path.empty() ? word : path + " " + word;
}

// Every name of the options in force at `app`: its own and, since the
// parser passes what a command does not know to its parents, theirs.
std::vector<std::string> OptionNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* at = app; at != nullptr; at = at->get_parent()) {
    for (const CLI::Option* o : at->get_options()) {
      if (o->get_positional()) continue;
      for (const auto& s : o->get_snames()) names.push_back("-" + s);
      for (const auto& l : o->get_lnames()) names.push_back("--" + l);
    }
  }
  return names;
}

const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  for (const CLI::App* at = app; at != nullptr; at = at->get_parent()) {
    for (const CLI::Option* o : at->get_options()) {
      if (!o->get_positional() && o->check_name(name)) return o;
    }
  }
  return nullptr;
}

std::string GiveCommand(const CLI::App* app, const std::string& path) {
  const std::string names = OneOf(ChildNames(app));
  return path.empty() ? "give a command: " + names + " (zqprobe --help lists them)"
                      : path + ": give a command: " + names;
}

// "read cod: no such command; did you mean read code?" for a word given
// where one of the commands of the group `app` goes.
std::string NoSuchCommand(const CLI::App* app, const std::string& word) {
  const std::string path = CommandPath(*app);
  const auto names = ChildNames(app);
  std::string message = Within(path, word) + ": no such command";
  if (const auto guess = Closest(word, names)) {
    return message + "; did you mean " + Within(path, *guess) + "?";
  }
  return message + "; " + (path.empty() ? "the commands are " : "give ") + OneOf(names);
}

// An argument the parser could not place, given where `app` was reached.
std::string Unplaced(const Registry& registry, const CLI::App* app, const std::string& given) {
  const std::string path = CommandPath(*app);
  if (given.size() > 1 && given[0] == '-') {
    const std::string name = given.substr(0, given.find('='));
    std::string message = name + ": no such option" + (path.empty() ? "" : " of " + path);
    if (const auto guess = Closest(name, OptionNames(app)))
      message += "; did you mean " + *guess + "?";
    return message;
  }
  if (IsGroup(registry, app)) return NoSuchCommand(app, given);
  std::string takes;
  for (const CLI::Option* o : app->get_options()) {
    if (o->get_positional()) takes += (takes.empty() ? "" : " ") + o->get_name(true);
  }
  return path + ": unexpected argument " + given + "; " +
         (takes.empty() ? "it takes no arguments" : "it takes " + takes);
}

}  // namespace

std::string UsageSentence(const Registry& registry, const CLI::ParseError& error,
                          const std::vector<std::string>& args, std::string& command) {
  std::vector<const CLI::App*> chain{&registry.Root()};
  for (const CLI::App* app : registry.Reached()) chain.push_back(app);
  const CLI::App* here = chain.back();
  command = CommandPath(*here);

  // A word or option the parser could not place comes first: a typo there
  // is likely what made the rest go wrong.
  const auto extras = registry.Root().remaining(true);
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (extras[i] == "--") continue;
    const CLI::App* at = chain.front();
    for (const CLI::App* app : chain) {
      if (registry.ExtrasBefore(app) <= i) at = app;
    }
    return Unplaced(registry, at, extras[i]);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !args.empty()) {
    // The arguments ran out while an option waited for its value: the
    // option is the last of them.
    const std::string name = args.back().substr(0, args.back().find('='));
    const CLI::Option* option = FindOption(here, name);
    if (option != nullptr && option->get_expected_max() != 0) {
      return name + " needs a value (" + option->get_type_name() + ")";
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // Values are checked before they are converted, so what fails to
    // convert is a flag given a value: --json=maybe.
    for (const auto& a : args) {
      const auto equals = a.find('=');
      if (a.size() < 2 || a[0] != '-' || equals == std::string::npos) continue;
      const CLI::Option* option = FindOption(here, a.substr(0, equals));
      if (option != nullptr && option->get_expected_max() == 0) {
        return a + ": " + a.substr(0, equals) + " takes no value";
      }
    }
  }
  if (IsGroup(registry, here)) return GiveCommand(here, command);
  return error.what();
}

std::string HelpFor(const Registry& registry, const std::vector<std::string>& words) {
  const CLI::App* at = &registry.Root();
  std::string path;
  for (const auto& word : words) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : Children(at)) {
      if (sub->get_name() == word) next = sub;
    }
    if (next == nullptr) {
      if (Children(at).empty()) Usage("help " + path + ": " + path + " has no commands under it");
      Usage("help " + NoSuchCommand(at, word));
    }
    at = next;
    path = Within(path, word);
  }
  // The formatter itself: the parser's own help() would show the help
  // command's help, since that is the command the parse chose.
  return at->get_formatter()->make_help(at, path.empty() ? "zqprobe" : "zqprobe " + path,
                                        CLI::AppFormatMode::Normal);
}

}  // namespace zq::cli
