// The host's end of a simulator's extra line (the target's serial port, its
// pins): the slave device opened raw and non-blocking.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zq::test {

class HostEnd {
 public:
  explicit HostEnd(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    termios raw{};
    tcgetattr(fd_, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
  }
  ~HostEnd() {
    if (fd_ >= 0) close(fd_);
  }
  HostEnd(const HostEnd&) = delete;
  HostEnd& operator=(const HostEnd&) = delete;
  [[nodiscard]] bool Ok() const { return fd_ >= 0; }

  // Reads until the text read ends with `end`, or `timeout`.
  std::string ReadUntil(const std::string& end, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.size() < end.size() || text_.compare(text_.size() - end.size(), end.size(), end)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      while (read(fd_, &c, 1) == 1) text_ += c;
    }
    std::string out;
    out.swap(text_);
    return out;
  }
  void Write(const std::string& text) const {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int fd_;
  std::string text_;
};

}  // namespace zq::test
