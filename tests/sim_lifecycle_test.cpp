// The simulator's hang-ups and its quiet state, on which tests that run
// call after call (the soak) build their expectations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "simulator.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

int OpenSlave(const sim::Simulator& sim) {
  return open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

using Bytes = std::vector<uint8_t>;

// Up to `count` bytes from `fd`, as they come within a second.
Bytes ReadBytes(int fd, std::size_t count) {
  Bytes got;
  const auto limit = std::chrono::steady_clock::now() + 1s;
  while (got.size() < count && std::chrono::steady_clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buffer[64];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

TEST(SimulatorLifecycle, AHangUpAskedForIsNeverTakenForOneAFaultMade) {
  // A fault hangs up in answer to a frame; a hang-up asked for right then
  // must be a second one, done before HangUp returns, not one that comes
  // later, in the middle of the next call.
  for (int round = 0; round < 20; ++round) {
    sim::Simulator sim;
    sim.Inject({.kind = sim::Fault::kHangUp});
    const int fd = OpenSlave(sim);
    ASSERT_GE(fd, 0);
    const uint8_t frame = 0x72;
    ASSERT_EQ(write(fd, &frame, 1), 1);
    ASSERT_TRUE(sim.WaitForFrames(1, 1s));
    sim.HangUp();
    const std::string after = sim.SlavePath();
    // A frame answered on the new line: the serving thread went round its
    // loop after HangUp returned, and a hang-up still to come would have
    // dropped the line before it answered.
    const int next = OpenSlave(sim);
    ASSERT_GE(next, 0);
    ASSERT_EQ(write(next, &frame, 1), 1);
    EXPECT_EQ(ReadBytes(next, 1), Bytes{3}) << "round " << round;
    EXPECT_EQ(sim.SlavePath(), after) << "a hang-up came after HangUp returned, round " << round;
    close(next);
    close(fd);
  }
}

// A hang-up when no new pseudo-terminal can be had (here: no descriptor
// left) drops the line as an unplugged probe does and says why; the
// simulator goes on and ends cleanly instead of the program aborting. In a
// child process, whose descriptor limit the test may lower.
TEST(SimulatorLifecycle, AHangUpWithoutANewLineDropsItAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory),
  // and report a failure where none can be had.
  GTEST_SKIP() << "needs a process without descriptors to spare, which the sanitizers need";
#endif
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    {
      sim::Simulator sim;
      const int probe = open("/dev/null", O_RDONLY);  // the lowest free descriptor
      close(probe);
      const rlimit limit{static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
      if (probe < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
      sim.HangUp();
      if (!sim.SlavePath().empty()) _exit(4);
      const rlimit wide{static_cast<rlim_t>(probe + 16), static_cast<rlim_t>(probe + 16)};
      setrlimit(RLIMIT_NOFILE, &wide);
      sim.HangUp();  // and a line again once one can be had
      if (sim.SlavePath().empty()) _exit(5);
    }
    _exit(0);
  }
  close(err[1]);
  std::string errors;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, n);
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << ": " << errors;
  EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
  EXPECT_NE(errors.find("zqsim: no new pseudo-terminal after the hang-up: "), std::string::npos)
      << errors;
}

TEST(SimulatorLifecycle, QuietOnlyOnceALateAnswerHasLeft) {
  sim::Simulator sim;
  sim.Inject({.kind = sim::Fault::kDelayReply, .delay = 150ms});
  const int fd = OpenSlave(sim);
  ASSERT_GE(fd, 0);
  const uint8_t frame = 0x73;  // acknowledge, then 8 bytes 150 ms later
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(fd, &frame, 1), 1);
  ASSERT_TRUE(sim.WaitForFrames(1, 1s));
  EXPECT_TRUE(sim.WaitQuiet(5ms, 2s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  // Everything is in: the acknowledge and the whole reply.
  const Bytes got = ReadBytes(fd, 9);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], 3);
  close(fd);
}

}  // namespace
}  // namespace zq
