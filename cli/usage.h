// Usage errors people can act on, from what CLI11's parse of the arguments
// found: the command or option a typo most likely meant, what a group of
// commands holds, a value that needs giving.
#pragma once

#include <string>
#include <vector>

#include "commands/registry.h"

namespace zq::cli {

// The tool's sentence for a parse that failed with `error`; `args` are the
// arguments after the program name. The path of the command reached goes
// to `command`.
std::string UsageSentence(const Registry& registry, const CLI::ParseError& error,
                          const std::vector<std::string>& args, std::string& command);

// Help for the command or group that `words` name ("read", "code"), as
// --help after them prints it; a usage error names a word that is none.
std::string HelpFor(const Registry& registry, const std::vector<std::string>& words);

}  // namespace zq::cli
