#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zq::sim {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Terminal Terminal::Open() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) Fail("posix_openpt");
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    close(master);
    errno = error;
    Fail("pseudo-terminal set-up");
  }
  const int keeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keeper < 0) {
    const int error = errno;
    close(master);
    errno = error;
    Fail("open pseudo-terminal slave");
  }
  termios raw{};
  tcgetattr(keeper, &raw);
  cfmakeraw(&raw);
  tcsetattr(keeper, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  Terminal t;
  t.master_ = master;
  t.slaveKeeper_ = keeper;
  t.slavePath_ = name;
  return t;
}

Terminal::~Terminal() { Close(); }

Terminal::Terminal(Terminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slaveKeeper_(std::exchange(other.slaveKeeper_, -1)),
      slavePath_(std::move(other.slavePath_)) {}

Terminal& Terminal::operator=(Terminal&& other) noexcept {
  if (this != &other) {
    Close();
    master_ = std::exchange(other.master_, -1);
    slaveKeeper_ = std::exchange(other.slaveKeeper_, -1);
    slavePath_ = std::move(other.slavePath_);
  }
  return *this;
}

void Terminal::Close() noexcept {
  if (master_ >= 0) close(master_);
  if (slaveKeeper_ >= 0) close(slaveKeeper_);
  master_ = slaveKeeper_ = -1;
}

void Relink(const std::string& link, const std::string& target) {
  const std::string temp = link + ".new";
  std::filesystem::remove(temp);
  std::filesystem::create_symlink(target, temp);
  std::filesystem::rename(temp, link);
}

}  // namespace zq::sim
