// A bare pseudo-terminal pair for channel tests: the test plays the far end
// on the master side, the channel under test opens the slave by path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq::test {

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = name;
    // Keep the slave side up between the channel's opens, as a port is.
    keeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(keeper_, &raw);
    cfmakeraw(&raw);
    tcsetattr(keeper_, TCSANOW, &raw);
  }
  ~PtyPair() {
    CloseMaster();
    if (keeper_ >= 0) close(keeper_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  [[nodiscard]] const std::string& SlavePath() const { return slavePath_; }
  [[nodiscard]] int Master() const { return master_; }

  void Send(const std::vector<uint8_t>& bytes) const {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("short write to master");
    }
  }

  // Reads what the channel sent, until `count` bytes or `timeout`.
  [[nodiscard]] std::vector<uint8_t> Receive(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t chunk[512];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // Waits until at least `count` bytes wait to be read on the slave side:
  // the sign that what Send wrote has crossed the terminal.
  [[nodiscard]] bool WaitForSlaveInput(int count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int waiting = 0;
      if (ioctl(keeper_, FIONREAD, &waiting) == 0 && waiting >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{keeper_, POLLIN, 0};
      (void)poll(&p, 1, 1);
    }
  }

  // The far end goes away: the slave side sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
    if (keeper_ >= 0) close(keeper_);
    keeper_ = -1;
  }

 private:
  int master_ = -1;
  int keeper_ = -1;
  std::string slavePath_;
};

}  // namespace zq::test
