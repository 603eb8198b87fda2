// CPU run control and registers over the 8051 core. The target runs or is
// halted; registers are reached only while it is halted, and a step or a
// register access while it runs is refused. CpuGo starts a run, which the
// simulator advances in time (RunTarget); it ends before the CPU executes an
// instruction at a breakpoint address, after an instruction that made an
// access a watch record names (before an interrupt entry due after it, which
// the next run or step makes), or at CpuStop, CpuSwstop or CpuHalt. A run
// started on a breakpoint address first executes the instruction there, as a
// debugger's go does. CpuStep executes exactly one instruction, also on a
// breakpoint address; a step whose instruction made an access that a watch
// record names ends "at watch" as a run would. CpuReset puts the CPU's
// registers to their reset values (memories kept) and leaves it halted.
//
// The status byte of CpuDack and CpuSwstop, and the last byte of the halt
// reply: bit 0 set while halted (debug mode acknowledged), bit 1 set when the
// last run ended at a breakpoint (also after a watched access that left the
// PC on a breakpoint address), bit 2 when it ended at a watch (the watch
// report, probe_memory.cpp, tells which). The halt reply is the program counter (low
// byte first), the accumulator and that status byte; the probe sends it after
// every halt frame, since CpuHalt and CpuHaltEx share one frame (CpuHalt
// leaves it unread, and the host purges it at the next open).
#include <algorithm>
#include <memory>

#include "probe.h"
#include "protocol/protocol.h"

namespace zq::sim {
namespace {

using protocol::kStatusAtBreakpoint;
using protocol::kStatusAtWatch;
using protocol::kStatusHalted;

// The protocol's watch spaces are the core's access spaces.
static_assert(static_cast<uint8_t>(protocol::WatchSpace::kIdata) ==
                  static_cast<uint8_t>(isa8051::AccessSpace::kIdata) &&
              static_cast<uint8_t>(protocol::WatchSpace::kSfr) ==
                  static_cast<uint8_t>(isa8051::AccessSpace::kSfr) &&
              static_cast<uint8_t>(protocol::WatchSpace::kXdata) ==
                  static_cast<uint8_t>(isa8051::AccessSpace::kXdata) &&
              static_cast<uint8_t>(protocol::WatchSpace::kBit) ==
                  static_cast<uint8_t>(isa8051::AccessSpace::kBit));
static_assert(protocol::kWatchRead == isa8051::kAccessRead &&
              protocol::kWatchWrite == isa8051::kAccessWrite);

uint8_t Status(const CpuModel& cpu) {
  return static_cast<uint8_t>((cpu.running ? 0 : kStatusHalted) |
                              (cpu.atBreakpoint ? kStatusAtBreakpoint : 0) |
                              (cpu.watchStop ? kStatusAtWatch : 0));
}

void Halt(CpuModel& cpu) {
  cpu.running = false;
  cpu.atBreakpoint = false;
  cpu.watchStop.reset();
}

bool AtBreakpoint(const BreakpointModel& table, uint16_t pc) {
  return std::any_of(table.slots.begin(), table.slots.end(), [&](const auto& slot) {
    return slot && !IsWatch(*slot) && static_cast<uint16_t>(slot->value0) == pc;
  });
}

// The record that `hits` met: the lowest slot among them, what the
// instruction did to it (a read and a write: the write) and where.
std::optional<WatchStop> WatchStopOf(const BreakpointModel& table, const isa8051::WatchHits& hits) {
  for (std::size_t slot = 0; slot < table.slots.size(); ++slot) {
    const auto& record = table.slots[slot];
    if (!record || !IsWatch(*record)) continue;
    const auto range = WatchRangeOf(*record);
    if (!range) continue;
    std::optional<WatchStop> stop;
    for (std::size_t i = 0; i < hits.count; ++i) {
      const isa8051::DataAccess& access = hits.accesses[i];
      const auto reached = range->Reached(access);
      // The first access that reached it, or the first write.
      if (!reached || (stop && (stop->access == protocol::kWatchWrite ||
                                access.kind == isa8051::kAccessRead))) {
        continue;
      }
      stop = WatchStop{.slot = static_cast<uint8_t>(slot),
                       .access = access.kind,
                       .space = static_cast<uint8_t>(range->space),
                       .address = *reached};
    }
    if (stop) return stop;
  }
  return std::nullopt;
}

// One step, held against the table's watch records.
void StepWatched(Model& model) {
  CpuModel& cpu = model.cpu;
  isa8051::Core core = CoreOf(model);
  cpu.atBreakpoint = false;
  cpu.watchStop.reset();
  const auto watches = std::make_unique<isa8051::Watches>();
  if (!WatchesOf(model.breakpoints, *watches)) {
    core.Step();
    return;
  }
  isa8051::WatchHits hits;
  core.Step(*watches, hits);
  if (hits.count != 0) cpu.watchStop = WatchStopOf(model.breakpoints, hits);
}

void Go(Model& model) {
  CpuModel& cpu = model.cpu;
  if (AtBreakpoint(model.breakpoints, cpu.core.pc)) {
    StepWatched(model);
    if (cpu.watchStop) {
      cpu.atBreakpoint = AtBreakpoint(model.breakpoints, cpu.core.pc);
      return;  // the instruction stepped over met a watch: the run ends at once
    }
  }
  cpu.running = true;
  cpu.atBreakpoint = false;
  cpu.watchStop.reset();
}

}  // namespace

void BreakpointAddresses(const BreakpointModel& table, isa8051::BreakpointSet& out) {
  out.reset();
  for (const auto& slot : table.slots) {
    if (slot && !IsWatch(*slot)) out.set(static_cast<uint16_t>(slot->value0));
  }
}

std::optional<isa8051::WatchRange> WatchRangeOf(const Breakpoint& record) {
  const uint8_t access = protocol::WatchAccessOf(record.head2);
  const protocol::WatchSpace space = protocol::WatchSpaceOf(record.head2);
  if (!IsWatch(record) || protocol::WatchHead2(access, space) != record.head2) return std::nullopt;
  const isa8051::WatchRange range{.space = static_cast<isa8051::AccessSpace>(space),
                                  .kinds = access,
                                  .first = static_cast<uint16_t>(record.value0),
                                  .count = record.value1 & 0xFFFFu};
  if (!range.Valid()) return std::nullopt;
  return range;
}

bool WatchesOf(const BreakpointModel& table, isa8051::Watches& out) {
  out.Clear();
  for (const auto& slot : table.slots) {
    if (!slot) continue;
    if (const auto range = WatchRangeOf(*slot)) out.Arm(*range);
  }
  return !out.Empty();
}

void RunTarget(Model& model, uint64_t maxCycles, const isa8051::BreakpointSet& breakpoints,
               const isa8051::Watches* watches) {
  CpuModel& cpu = model.cpu;
  if (!cpu.running) return;
  const isa8051::RunResult r = CoreOf(model).Run(maxCycles, &breakpoints, watches);
  if (r.reason == isa8051::StopReason::kBreakpoint) {
    cpu.running = false;
    cpu.atBreakpoint = true;
  } else if (r.reason == isa8051::StopReason::kWatch) {
    // The watches are the table's, so a record meets the accesses.
    cpu.watchStop = WatchStopOf(model.breakpoints, r.watched);
    if (cpu.watchStop) {
      cpu.running = false;
      cpu.atBreakpoint = breakpoints.test(cpu.core.pc);
    }
  }
}

bool RespondCpu(Model& model, std::span<const uint8_t> f, Answer& a) {
  CpuModel& cpu = model.cpu;
  isa8051::Core core = CoreOf(model);
  const auto length = [&](const wire::Command& row) {
    return ExpectLength(f, row.FrameLength(), a);
  };
  // Register access and stepping need a halted target.
  const auto halted = [&](const wire::Command& row) {
    if (!length(row)) return false;
    if (cpu.running) a.ack = kRefusal;
    return !cpu.running;
  };
  switch (f[0]) {
    case op::kCpuReset:  // the core restarts halted at the reset vector
      if (length(wire::kCpuReset)) {
        Halt(cpu);
        core.Reset();
        ++cpu.resets;
      }
      return true;
    case op::kCpuDack:
      if (length(wire::kCpuDack)) a.reply = {Status(cpu)};
      return true;
    case op::kCpuSwstop:  // a software stop; the status after it
      if (length(wire::kCpuSwstop)) {
        if (cpu.running) Halt(cpu);
        a.reply = {Status(cpu)};
      }
      return true;
    case op::kCpuHalt:  // and CpuHaltEx
      if (length(wire::kCpuHalt)) {
        HaltRequest r;
        r.value = LittleEndian(f.subspan(1, 4));
        std::copy_n(f.begin() + 5, r.block.size(), r.block.begin());
        r.firstByte = f[13];
        r.secondByte = f[14];
        cpu.lastHalt = r;
        if (cpu.running) a.ackAfter = std::chrono::milliseconds(cpu.haltDelayMs);
        a.ack = cpu.haltAck;
        if (cpu.haltAck == 3) Halt(cpu);
        a.reply = {static_cast<uint8_t>(core.Pc()), static_cast<uint8_t>(core.Pc() >> 8),
                   core.Acc(), Status(cpu)};
      }
      return true;
    case op::kCpuGo:  // acknowledged once the target runs (or already ran)
      if (length(wire::kCpuGo) && !cpu.running) Go(model);
      return true;
    case op::kCpuStep:  // one instruction
      if (halted(wire::kCpuStep)) {
        StepWatched(model);
        ++cpu.steps;
      }
      return true;
    case op::kCpuStop:
      if (length(wire::kCpuStop) && cpu.running) Halt(cpu);
      return true;
    case op::kCpuGetPC:  // low byte first
      if (halted(wire::kCpuGetPC))
        a.reply = {static_cast<uint8_t>(core.Pc()), static_cast<uint8_t>(core.Pc() >> 8)};
      return true;
    case op::kCpuSetPC:
      if (halted(wire::kCpuSetPC)) core.SetPc(static_cast<uint16_t>(LittleEndian(f.subspan(1, 2))));
      return true;
    case op::kCpuGetACC:
      if (halted(wire::kCpuGetACC)) a.reply = {core.Acc()};
      return true;
    case op::kCpuSetACC:
      if (halted(wire::kCpuSetACC)) core.SetAcc(f[1]);
      return true;
    default:
      return false;
  }
}

}  // namespace zq::sim
