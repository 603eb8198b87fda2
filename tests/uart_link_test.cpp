// The simulated target's serial port on its own pseudo-terminal: an SDCC
// program's printf over a putchar that waits on TI comes out on the line and
// in the log file, at the simulated rate at a paced clock, and what a host
// writes to the line is received and echoed by the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "intel_hex.h"
#include "simulator.h"
#include "support/test_programs.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The host's end of the serial line: the slave device opened raw.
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
    const auto deadline = Clock::now() + timeout;
    while (text_.size() < end.size() || text_.compare(text_.size() - end.size(), end.size(), end)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UartLink, ProgramPrintsOnTheLineAndInTheLogAndEchoesWhatItReceives) {
  const auto image = cli::ParseIntelHex(test::ProgramText("hello", ".ihx"));
  ASSERT_TRUE(image.Ok());
  const auto done = test::ProgramSymbol("hello", "_done");
  ASSERT_TRUE(done.has_value());
  const fs::path log = fs::temp_directory_path() / ("zq-uart-log-" + std::to_string(getpid()));
  // 11.0592 MHz: 9600 baud from timer 1 is 96 machine cycles a bit.
  sim::Simulator sim(sim::Options{.clockHz = 11'059'200, .uart = true, .uartLog = log.string()});
  ASSERT_FALSE(sim.UartPath().empty());
  HostEnd host(sim.UartPath());
  ASSERT_TRUE(host.Ok());
  const auto start = Clock::now();
  sim.WithModel([&](sim::Model& m) {
    for (const auto& s : image.image.segments)
      std::copy(s.data.begin(), s.data.end(), m.memory.code.begin() + s.address);
    m.cpu.running = true;
  });
  const std::string hello = "Hello from the 8051, 2 + 3 = 5\n";
  EXPECT_EQ(host.ReadUntil(hello, std::chrono::seconds(10)), hello);
  // The text cannot come sooner than its frames of 960 machine cycles.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, 0.9 * static_cast<double>(hello.size()) * 960 / 921'600);

  host.Write("echo me.");
  EXPECT_EQ(host.ReadUntil(".", std::chrono::seconds(10)), "ECHO ME.");
  bool atDone = false;
  for (int i = 0; i < 1000 && !atDone; ++i) {
    atDone = sim.WithModel([&](sim::Model& m) { return m.cpu.core.pc == *done; });
    if (!atDone) usleep(2000);
  }
  EXPECT_TRUE(atDone) << "the program ends after the '.'";
  EXPECT_EQ(ReadWhole(log), hello + "ECHO ME.");
  fs::remove(log);
}

TEST(UartLink, ALogThatCannotBeMadeIsRefused) {
  EXPECT_THROW(sim::Simulator(sim::Options{.uart = true, .uartLog = "/nonexistent-dir/log"}),
               std::system_error);
}

}  // namespace
}  // namespace zq
