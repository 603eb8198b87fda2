// Runs a program as a child process and collects what it prints, with its
// standard error on a pipe or on a pseudo-terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zq::test {

struct ProcessResult {
  int exitCode = -1;  // -1 if it did not exit normally
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset;                        // removed in the child
  std::string input;                                     // its standard input
  bool stderrOnTerminal = false;                         // a pty instead of a pipe
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace zq::test
