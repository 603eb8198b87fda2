// Runs the built IniRegister program, one whole implementation per platform
// (process_posix.cpp, process_win32.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zq::ini::test {

struct ToolRun {
  int exitCode = -1;  // -1: killed
  std::string out;    // bytes written to standard output
  std::string err;    // bytes written to standard error
};

struct ToolOptions {
  std::vector<std::string> args;
  // A POSIX run as root first becomes an ordinary user (nobody), so that
  // file permissions apply as they do for one.
  bool unprivileged = false;
  // The run is killed (SIGKILL, TerminateProcess) this long after its start,
  // unless it has ended by then.
  std::optional<std::chrono::microseconds> killAfter;
};

// Runs IniRegister, which is built next to the test program, with `dir` as
// its current directory.
ToolRun RunIniRegister(const std::filesystem::path& dir, const ToolOptions& options = {});

// A symbolic link `link` (relative to the current directory) to `target`
// (a relative, '/'-separated path) for one test, removed again when the
// object goes. Under Wine it is made and removed by the Linux side's ln and
// rm, which Wine runs as Unix programs: a link Wine makes itself is no
// Linux link, Wine's DeleteFileW on a link deletes its target, and the C++
// library's remove_all does not end on a link whose target is gone. On
// Windows it is made by CreateSymbolicLinkW, which needs developer mode or
// the privilege. made() is false where neither works.
class SymbolicLink {
 public:
  SymbolicLink(const std::string& target, std::string link);
  ~SymbolicLink();
  SymbolicLink(const SymbolicLink&) = delete;
  SymbolicLink& operator=(const SymbolicLink&) = delete;
  bool made() const { return made_; }

 private:
  std::string link_;
  bool made_ = false;
};

// True where the Windows build runs under Wine, whose ReplaceFileW takes two
// steps where Windows' takes one.
bool UnderWine();

}  // namespace zq::ini::test
