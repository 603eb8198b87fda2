#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace zq::ini::test {
namespace {

constexpr uid_t kNobody = 65534;

std::string ToolPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / "IniRegister").string();
}

std::string Drain(int fd) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

bool UnderWine() { return false; }

SymbolicLink::SymbolicLink(const std::string& target, std::string link)
    : link_(std::move(link)), made_(::symlink(target.c_str(), link_.c_str()) == 0) {}

SymbolicLink::~SymbolicLink() {
  if (made_) ::unlink(link_.c_str());
}

ToolRun RunIniRegister(const std::filesystem::path& dir, const ToolOptions& options) {
  const std::string tool = ToolPath();
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  int status = 0;
  bool reaped = false;
  if (options.killAfter) {
    const auto deadline = std::chrono::steady_clock::now() + *options.killAfter;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
        break;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        ::kill(pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, std::chrono::microseconds(100)));
    }
  }
  // The tool writes a line at most, far below a pipe's buffer.
  ToolRun run;
  run.out = Drain(out[0]);
  run.err = Drain(err[0]);
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace zq::ini::test
