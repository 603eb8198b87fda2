// Runs the built IniRegister program, one whole implementation per platform
// (process_posix.cpp, process_win32.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace zq::ini::test {

struct ToolRun {
  int exitCode = -1;
  std::string out;  // bytes written to standard output
  std::string err;  // bytes written to standard error
};

// Runs IniRegister, which is built next to the test program, with `dir` as
// its current directory. `unprivileged`: a POSIX run as root first becomes an
// ordinary user, so that file permissions apply as they do for one.
ToolRun RunIniRegister(const std::filesystem::path& dir, bool unprivileged = false);

}  // namespace zq::ini::test
