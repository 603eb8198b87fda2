#include "docs.h"

#include <map>
#include <set>

namespace zq::cli {
namespace {

// Text as roff reads it: backslashes and hyphens escaped, no line starting
// with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// The commands and groups under `app` that help lists.
std::vector<const CLI::App*> Children(const CLI::App* app) { return ListedCommands(*app); }

// "-o", "--output"
std::vector<std::string> Names(const CLI::Option* o) {
  std::vector<std::string> names;
  for (const auto& s : o->get_snames()) names.push_back("-" + s);
  for (const auto& l : o->get_lnames()) names.push_back("--" + l);
  return names;
}

bool TakesValue(const CLI::Option* o) { return o->get_expected_max() != 0; }

// The options of `app` a reader needs: not the --help every command has.
std::vector<const CLI::Option*> OwnOptions(const CLI::App* app, bool withHelp) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* o : app->get_options()) {
    if (!withHelp && o == app->get_help_ptr()) continue;
    options.push_back(o);
  }
  return options;
}

// "\fB\-o\fR, \fB\-\-output\fR \fIFILE\fR", or "\fIADDR\fR 0\-0xFFFF" for a
// positional; "=default" where one is shown.
std::string OptionHead(const CLI::Option* o) {
  std::string head;
  if (o->get_positional()) {
    head = "\\fI" + Roff(o->get_name(true)) + "\\fR";
    if (!o->get_type_name().empty()) head += " " + Roff(o->get_type_name());
  } else {
    for (const auto& name : Names(o)) {
      if (!head.empty()) head += ", ";
      head += "\\fB" + Roff(name) + "\\fR";
    }
    if (TakesValue(o) && !o->get_type_name().empty()) {
      head += " \\fI" + Roff(o->get_type_name()) + "\\fR";
    }
  }
  if (TakesValue(o) && !o->get_default_str().empty()) head += "=" + Roff(o->get_default_str());
  return head;
}

// "zqprobe read code ADDR LEN [options]"
std::string Synopsis(const CLI::App* app) {
  std::string text = "\\fBzqprobe " + Roff(CommandPath(*app)) + "\\fR";
  bool options = false;
  for (const CLI::Option* o : OwnOptions(app, false)) {
    if (!o->get_positional()) {
      options = true;
      continue;
    }
    std::string arg =
        "\\fI" + Roff(o->get_name(true)) + "\\fR" + (o->get_expected_max() > 1 ? "..." : "");
    text += " " + (o->get_required() ? arg : "[" + arg + "]");
  }
  if (options) text += " [\\fIoptions\\fR]";
  return text;
}

void ManCommands(const CLI::App* app, std::string& m) {
  for (const CLI::App* sub : Children(app)) {
    const auto options = OwnOptions(sub, false);
    // A group (it needs one of its commands) is shown only for options it
    // holds, which apply to its commands.
    if (sub->get_require_subcommand_min() == 0 || !options.empty()) {
      m += ".SS \"" + Roff(CommandPath(*sub)) + "\"\n" + Synopsis(sub) + "\n.PP\n" +
           Roff(sub->get_description()) + ".\n";
      for (const CLI::Option* o : options) {
        m += ".TP\n" + OptionHead(o) + "\n" + Roff(o->get_description()) + "\n";
      }
    }
    ManCommands(sub, m);
  }
}

std::string ShellWords(const std::set<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string ShellWords(const std::vector<std::string>& words) {
  return ShellWords(std::set<std::string>(words.begin(), words.end()));
}

// What completion knows, by the command path typed so far ("_" for none).
struct Completion {
  std::map<std::string, std::set<std::string>> subcommands;
  std::map<std::string, std::set<std::string>> options;
  std::set<std::string> valueOptions;
  std::set<std::string> fileOptions;
  std::set<std::string> portOptions;
  std::map<std::string, std::string> choices;     // by option name
  std::map<std::string, std::string> positional;  // "path N" or "path *": words, or @file
};

// What a value of `o` may be: its words, files, or nothing known.
std::string ValueWords(const CLI::Option* o) {
  if (const auto words = Choices(*o); !words.empty()) return ShellWords(words);
  if (o->get_type_name() == "FILE" || o->get_name(true) == "FILE") return "@file";
  return {};
}

void Collect(const CLI::App* app, Completion& c) {
  const std::string path = app->get_parent() == nullptr ? "_" : CommandPath(*app);
  std::size_t index = 0;
  for (const CLI::Option* o : OwnOptions(app, true)) {
    if (o->get_positional()) {
      const std::string words = ValueWords(o);
      const bool repeated = o->get_expected_max() > 1;
      if (!words.empty()) {
        c.positional[path + " " + (repeated ? "*" : std::to_string(index))] = words;
      }
      ++index;
      continue;
    }
    for (const auto& name : Names(o)) {
      c.options[path].insert(name);
      if (!TakesValue(o)) continue;
      c.valueOptions.insert(name);
      if (o->get_type_name() == "FILE") c.fileOptions.insert(name);
      if (o->get_type_name() == "PORT") c.portOptions.insert(name);
      if (const auto words = Choices(*o); !words.empty()) c.choices[name] = ShellWords(words);
    }
  }
  for (const CLI::App* sub : Children(app)) {
    c.subcommands[path].insert(sub->get_name());
    Collect(sub, c);
  }
}

std::string ShellMap(const char* name, const std::map<std::string, std::string>& entries) {
  std::string s = std::string("  local -A ") + name + "=(\n";
  for (const auto& [key, words] : entries) s += "    [\"" + key + "\"]=\"" + words + "\"\n";
  return s + "  )\n";
}

std::string ShellMap(const char* name,
                     const std::map<std::string, std::set<std::string>>& entries) {
  std::map<std::string, std::string> flat;
  for (const auto& [key, words] : entries) flat[key] = ShellWords(words);
  return ShellMap(name, flat);
}

}  // namespace

std::string ManPage(const Registry& registry, const std::string& notes) {
  const CLI::App& root = registry.Root();
  std::string m;
  m += ".TH ZQPROBE 1 \"\" \"zqprobe\" \"User Commands\"\n";
  // "zqprobe: program, dump, ..." names the tool, then says what it does.
  std::string what = root.get_description();
  if (const auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  m += ".SH NAME\nzqprobe \\- " + Roff(what) + "\n";
  m += ".SH SYNOPSIS\n.B zqprobe\n[\\fIoptions\\fR] \\fIcommand\\fR [\\fIarguments\\fR]\n";
  m += ".SH DESCRIPTION\n" + Roff(root.get_description()) +
       ".\nEach command calls the probe library's exported functions, as a debugger host "
       "calls them.\n";
  m += ".SH OPTIONS\nThese go before or after the command.\n";
  for (const CLI::Option* o : OwnOptions(&root, true)) {
    m += ".TP\n" + OptionHead(o) + "\n" + Roff(o->get_description()) + "\n";
  }
  m += ".SH COMMANDS\n";
  ManCommands(&root, m);
  m += ".SH NOTES\n.nf\n" + Roff(notes) + ".fi\n";
  m += ".SH ENVIRONMENT\n"
       ".TP\n.B ZQPROBE_PORT\nThe port when \\fB\\-\\-port\\fR is not given.\n"
       ".TP\n.B ZQPROBE_SYMBOLS\nThe linker map when \\fB\\-\\-symbols\\fR is not given.\n"
       ".TP\n.B ZQEMU_COM\\fIn\\fR\nOn Linux, the device the library opens for port "
       "\\fIn\\fR (otherwise /dev/ttyS\\fIn\\-1\\fR).\n";
  m += ".SH SEE ALSO\n.BR zqsim (1)\n";
  return m;
}

std::string BashCompletion(const Registry& registry) {
  Completion c;
  Collect(&registry.Root(), c);
  std::string s =
      "# bash completion for zqprobe; written from the tool's parser at build time.\n"
      "_zqprobe() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  s += ShellMap("subcommands", c.subcommands);
  s += ShellMap("options", c.options);
  s += ShellMap("choices", c.choices);
  s += ShellMap("positional", c.positional);
  s += "  local value_options=\" " + ShellWords(c.valueOptions) + " \"\n";
  s += "  local file_options=\" " + ShellWords(c.fileOptions) + " \"\n";
  s += "  local port_options=\" " + ShellWords(c.portOptions) + " \"\n";
  s += R"sh(  # The command typed so far, and how many of its arguments, skipping
  # options and their values.
  local path="_" given=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ "$word" == -* ]]; then
      [[ "$value_options" == *" $word "* && "$word" != *=* ]] && ((i++))
      continue
    fi
    local next="$word"
    [[ "$path" != "_" ]] && next="$path $word"
    if [[ " ${subcommands[$path]} " == *" $word "* ]]; then
      path="$next"
      given=0
    else
      ((given++))
    fi
  done
  if [[ "$value_options" == *" $prev "* ]]; then
    if [[ "$port_options" == *" $prev "* ]]; then
      COMPREPLY=($(compgen -W "$(ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* 2>/dev/null)" -- "$cur"))
    elif [[ -n "${choices[$prev]}" ]]; then
      COMPREPLY=($(compgen -W "${choices[$prev]}" -- "$cur"))
    elif [[ "$file_options" == *" $prev "* ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
  fi
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "${options[$path]} ${options[_]}" -- "$cur"))
    return 0
  fi
  COMPREPLY=($(compgen -W "${subcommands[$path]}" -- "$cur"))
  local words="${positional[$path $given]-${positional[$path *]}}"
  if [[ "$words" == "@file" ]]; then
    COMPREPLY+=($(compgen -f -- "$cur"))
  elif [[ -n "$words" ]]; then
    COMPREPLY+=($(compgen -W "$words" -- "$cur"))
  fi
  return 0
}
complete -o filenames -F _zqprobe zqprobe
)sh";
  return s;
}

}  // namespace zq::cli
