// The simulator's hang-ups and its quiet state, on which tests that run
// call after call (the soak) build their expectations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
