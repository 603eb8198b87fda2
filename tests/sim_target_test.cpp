// The simulator's target in time: a run takes the target's own time at its
// clock, the fastest clock is not paced, a stopped clock holds a running
// target, and a stop leaves the PC where the program was.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "simulator.h"

namespace zq::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three nested DJNZ loops, then SJMP $ at 0x000C:
//   MOV R5,#4; L1: MOV R6,#0; L2: MOV R7,#0; DJNZ R7,$; DJNZ R6,L2; DJNZ R5,L1
// 1 + 4 * (1 + 256 * (1 + 256 * 2 + 2) + 2) machine cycles to reach 0x000C.
const std::vector<uint8_t> kDelay = {0x7D, 0x04, 0x7E, 0x00, 0x7F, 0x00, 0xDF,
                                     0xFE, 0xDE, 0xFA, 0xDD, 0xF6, 0x80, 0xFE};
constexpr uint16_t kDelayEnd = 0x000C;
constexpr uint64_t kDelayCycles = 1 + 4 * (1 + 256 * (1 + 256 * 2 + 2) + 2);

void Start(Simulator& sim, bool breakAtEnd) {
  sim.WithModel([&](Model& m) {
    std::copy(kDelay.begin(), kDelay.end(), m.memory.code.begin());
    if (breakAtEnd) m.breakpoints.slots[7] = Breakpoint{.head0 = 7, .value0 = kDelayEnd};
    m.cpu.running = true;
  });
}

// Waits for the target to halt; the time from `from` until it had.
Clock::duration WaitForHalt(Simulator& sim, Clock::time_point from) {
  const auto limit = from + 20s;
  while (sim.WithModel([](const Model& m) { return m.cpu.running; })) {
    if (Clock::now() > limit) {
      ADD_FAILURE() << "the target did not halt";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return Clock::now() - from;
}

TEST(SimulatedTarget, ARunTakesTheTargetsTimeAtItsClock) {
  struct Case {
    uint64_t clockHz;
    double seconds;  // the target's time for the loop
  };
  const double target = static_cast<double>(kDelayCycles) / 1e6;
  for (const Case& c : {Case{kDefaultClockHz, target}, Case{10 * kDefaultClockHz, target / 10}}) {
    SCOPED_TRACE(c.clockHz);
    Simulator sim(Options{.recordFrames = false, .clockHz = c.clockHz});
    const auto from = Clock::now();
    Start(sim, true);
    const double took = std::chrono::duration<double>(WaitForHalt(sim, from)).count();
    EXPECT_GE(took, c.seconds * 0.95) << "never ahead of the clock";
    EXPECT_LT(took, c.seconds * 3 + 0.2) << "nor far behind it";
    sim.WithModel([](Model& m) {
      EXPECT_TRUE(m.cpu.atBreakpoint);
      EXPECT_EQ(m.cpu.core.pc, kDelayEnd);
      EXPECT_EQ(m.cpu.core.cycles, kDelayCycles);
    });
  }
}

TEST(SimulatedTarget, TheFastestClockIsNotPaced) {
  Simulator sim(Options{.recordFrames = false, .clockHz = kClockMax});
  const auto from = Clock::now();
  Start(sim, true);
  const auto took = WaitForHalt(sim, from);
  EXPECT_LT(took, std::chrono::duration<double>(static_cast<double>(kDelayCycles) / 1e6 / 2));
  EXPECT_EQ(sim.WithModel([](const Model& m) { return m.cpu.core.cycles; }), kDelayCycles);
}

TEST(SimulatedTarget, AStoppedClockHoldsARunningTarget) {
  Simulator sim(Options{.recordFrames = false, .clockHz = kClockStopped});
  Start(sim, true);
  ASSERT_TRUE(sim.WaitForTargetThread(5s)) << "the target's thread saw the run";
  sim.WithModel([](const Model& m) {
    EXPECT_TRUE(m.cpu.running);
    EXPECT_EQ(m.cpu.core.pc, 0x0000);
    EXPECT_EQ(m.cpu.core.cycles, 0u);
  });
}

// A target that runs flat out while another thread reads and stops it: every
// read sees the program somewhere in its loops (the thread sanitizer watches
// the sharing), and after the stop it stays put.
TEST(SimulatedTarget, AStopLeavesThePcInTheProgram) {
  for (const uint64_t clock : {kDefaultClockHz, kClockMax}) {
    SCOPED_TRACE(clock);
    Simulator sim(Options{.recordFrames = false, .clockHz = clock});
    Start(sim, false);
    uint64_t last = 0;
    for (int i = 0; i < 200; ++i) {
      const auto [pc, cycles] = sim.WithModel([](const Model& m) {
        return std::pair{m.cpu.core.pc, m.cpu.core.cycles};
      });
      EXPECT_LE(pc, kDelayEnd);
      EXPECT_GE(cycles, last);
      last = cycles;
      std::this_thread::sleep_for(100us);
    }
    EXPECT_GT(last, 0u) << "the target ran";
    const auto stopped = sim.WithModel([](Model& m) {
      m.cpu.running = false;
      return m.cpu.core;
    });
    ASSERT_TRUE(sim.WaitForTargetThread(5s)) << "the target's thread saw the stop";
    sim.WithModel([&](const Model& m) {
      EXPECT_EQ(m.cpu.core.pc, stopped.pc);
      EXPECT_EQ(m.cpu.core.cycles, stopped.cycles);
      EXPECT_FALSE(m.cpu.atBreakpoint);
    });
  }
}

TEST(SimulatedTarget, ClockOptionValues) {
  struct Case {
    const char* text;
    std::optional<uint64_t> hz;
  };
  const Case cases[] = {
      {"max", kClockMax},
      {"12000000", 12'000'000},
      {"12", 12},
      {"1000000000000", 1'000'000'000'000},
      {"11", std::nullopt},
      {"0", std::nullopt},
      {"1000000000001", std::nullopt},
      {"", std::nullopt},
      {"12MHz", std::nullopt},
      {"-12", std::nullopt},
      {"MAX", std::nullopt},
      {" 12", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseClock(c.text), c.hz) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zq::sim
