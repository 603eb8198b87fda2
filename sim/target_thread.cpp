// The target's thread: a running target executes in real time at its clock,
// in slices under the simulator's lock, so that frames and tests see it
// between whole instructions.
#include <memory>
#include <thread>

#include "simulator.h"

namespace zq::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A running target executes this many machine cycles at most in one slice
// under the lock (about a millisecond flat out), and a paced one wakes this
// often to catch up with the clock.
constexpr uint64_t kSliceCycles = 200'000;
constexpr std::chrono::milliseconds kTargetTick{1};

}  // namespace

void Simulator::RunTarget() {
  // The target's breakpoints, taken from the table before each slice.
  const auto breakpoints = std::make_unique<isa8051::BreakpointSet>();
  const bool paced = options_.clockHz != kClockMax;
  const double cyclesPerNs = paced ? static_cast<double>(options_.clockHz) / 12e9 : 0;
  auto lock = Lock();
  bool running = false;  // in a run whose pacing started at `start`
  Clock::time_point start;
  uint64_t startCycles = 0;
  while (!stopTarget_) {
    CpuModel& cpu = model_.cpu;
    if (!cpu.running || options_.clockHz == kClockStopped) {
      running = false;
      targetChanged_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    if (!running || cpu.core.cycles < startCycles) {
      running = true;
      start = now;
      startCycles = cpu.core.cycles;
    }
    uint64_t budget = kSliceCycles;
    if (paced) {
      const auto due = static_cast<uint64_t>(
          static_cast<double>(std::chrono::nanoseconds(now - start).count()) * cyclesPerNs);
      const uint64_t done = cpu.core.cycles - startCycles;
      if (due <= done) {
        targetChanged_.wait_until(lock, now + kTargetTick);
        continue;
      }
      budget = due - done;
      if (budget > kSliceCycles) {
        // Far behind (the host was busy): go on from now rather than race.
        budget = kSliceCycles;
        start = now;
        startCycles = cpu.core.cycles;
      }
    }
    BreakpointAddresses(model_.breakpoints, *breakpoints);
    zq::sim::RunTarget(model_, budget, *breakpoints);
    if (lockWaiters_ > 0) {
      lock.unlock();
      while (lockWaiters_ > 0) std::this_thread::yield();
      lock.lock();
    }
  }
}

}  // namespace zq::sim
