// The target's thread: a running target executes in real time at its clock,
// in slices under the simulator's lock, so that frames and tests see it
// between whole instructions.
#include <algorithm>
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
// While bytes from the host wait for the target's receiver, slices end about
// every frame (960 machine cycles at 9600 baud and 11.0592 MHz), so that the
// next is offered as soon as the receiver can take it; a halted target's
// serial and pins lines are looked at this often.
constexpr uint64_t kUartSliceCycles = 500;
constexpr std::chrono::milliseconds kLineIdleTick{5};

}  // namespace

void Simulator::RunTarget() {
  // The target's breakpoints and watches, taken again from the table
  // before a slice when it changed.
  const auto breakpoints = std::make_unique<isa8051::BreakpointSet>();
  const auto watches = std::make_unique<isa8051::Watches>();
  auto taken = std::make_unique<decltype(BreakpointModel::slots)>();
  bool watched = false;
  const bool paced = options_.clockHz != kClockMax;
  const double cyclesPerNs = paced ? static_cast<double>(options_.clockHz) / 12e9 : 0;
  auto lock = Lock();
  bool running = false;  // in a run whose pacing started at `start`
  Clock::time_point start;
  uint64_t startCycles = 0;
  while (!stopTarget_) {
    ++targetLooks_;
    targetLooked_.notify_all();
    CpuModel& cpu = model_.cpu;
    if (!cpu.running || options_.clockHz == kClockStopped) {
      running = false;
      if (!uart_ && !pins_) {
        targetChanged_.wait(lock);
        continue;
      }
      // What a step sent goes out; the receiver waits for the run. The pins
      // change now, and the next step or run sees them.
      targetChanged_.wait_for(lock, kLineIdleTick);
      PumpLines();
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
    if (uart_ && uart_->InputWaiting()) budget = std::min(budget, kUartSliceCycles);
    if (*taken != model_.breakpoints.slots) {
      *taken = model_.breakpoints.slots;
      BreakpointAddresses(model_.breakpoints, *breakpoints);
      watched = WatchesOf(model_.breakpoints, *watches);
    }
    zq::sim::RunTarget(model_, budget, *breakpoints, watched ? watches.get() : nullptr);
    if (!uart_) cpu.core.periph.sent.clear();  // a serial port that nobody hears
    PumpLines();
    if (lockWaiters_ > 0) {
      lock.unlock();
      while (lockWaiters_ > 0) std::this_thread::yield();
      lock.lock();
    }
  }
}

void Simulator::PumpLines() {
  isa8051::Core core = CoreOf(model_);
  if (uart_) uart_->Pump(core);
  // Between slices: a pin's change lands before the next slice's first
  // machine cycle, in simulated time as close as the slices allow.
  if (pins_) pins_->Pump(core);
}

bool Simulator::WaitForTargetThread(std::chrono::milliseconds timeout) {
  auto lock = Lock();
  const uint64_t from = targetLooks_;
  // Woken, the thread looks again even where it would wait for a change or
  // for its clock.
  targetChanged_.notify_all();
  return targetLooked_.wait_for(lock, timeout, [&] { return targetLooks_ > from; });
}

}  // namespace zq::sim
