// The man page and the bash completion script, written at build time by
// walking the parser's CLI::App tree (its commands, options, value names and
// choices), so that neither can drift from the parser.
#pragma once

#include <string>

#include "commands/registry.h"

namespace zq::cli {

// zqprobe(1) in the man macros; `notes` is the text help shows after the
// commands (ports, data spaces, exit codes).
std::string ManPage(const Registry& registry, const std::string& notes);

// A bash completion script for zqprobe: commands, options, files and ports.
std::string BashCompletion(const Registry& registry);

}  // namespace zq::cli
