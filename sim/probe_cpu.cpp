// CPU run control and registers. The target runs or is halted; registers
// are reached only while it is halted, and a step or a register access while
// it runs is refused. CpuGo runs forward from the program counter to the
// first breakpoint address it meets (wrapping at 64 KiB) and halts there; with
// no breakpoint it runs until CpuStop, CpuSwstop or CpuHalt.
//
// The status byte of CpuDack and CpuSwstop, and the last byte of the halt
// reply: bit 0 set while halted (debug mode acknowledged), bit 1 set when the
// last run ended at a breakpoint. The halt reply is the program counter (low
// byte first), the accumulator and that status byte; the probe sends it after
// every halt frame, since CpuHalt and CpuHaltEx share one frame (CpuHalt
// leaves it unread, and the host purges it at the next open).
#include <algorithm>

#include "probe.h"

namespace zq::sim {
namespace {

constexpr uint8_t kStatusHalted = 0x01;
constexpr uint8_t kStatusAtBreakpoint = 0x02;

uint8_t Status(const CpuModel& cpu) {
  return static_cast<uint8_t>((cpu.running ? 0 : kStatusHalted) |
                              (cpu.atBreakpoint ? kStatusAtBreakpoint : 0));
}

void Halt(CpuModel& cpu) {
  cpu.running = false;
  cpu.atBreakpoint = false;
}

// Runs from the program counter to the nearest breakpoint address ahead; an
// address equal to the program counter is met last, after a full round.
void Run(CpuModel& cpu, const BreakpointModel& table) {
  cpu.running = true;
  cpu.atBreakpoint = false;
  std::optional<uint16_t> stop;
  uint32_t nearest = UINT32_MAX;
  for (const auto& slot : table.slots) {
    if (!slot) continue;
    const auto address = static_cast<uint16_t>(slot->value0);
    const uint32_t distance = static_cast<uint16_t>(address - cpu.pc - 1u);
    if (distance < nearest) {
      nearest = distance;
      stop = address;
    }
  }
  if (stop) {
    cpu.pc = *stop;
    cpu.running = false;
    cpu.atBreakpoint = true;
  }
}

}  // namespace

bool RespondCpu(Model& model, std::span<const uint8_t> f, Answer& a) {
  CpuModel& cpu = model.cpu;
  const auto length = [&](std::size_t n) { return ExpectLength(f, n, a); };
  // Register access and stepping need a halted target.
  const auto halted = [&](std::size_t n) {
    if (!length(n)) return false;
    if (cpu.running) a.ack = kRefusal;
    return !cpu.running;
  };
  switch (f[0]) {
    case 0x95:  // CpuReset: the core restarts halted at the reset vector
      if (length(1)) {
        Halt(cpu);
        cpu.pc = 0;
        cpu.acc = 0;
        ++cpu.resets;
      }
      return true;
    case 0x96:  // CpuDack
      if (length(1)) a.reply = {Status(cpu)};
      return true;
    case 0x97:  // CpuSwstop: a software stop; the status after it
      if (length(1)) {
        if (cpu.running) Halt(cpu);
        a.reply = {Status(cpu)};
      }
      return true;
    case 0x90:  // CpuHalt, CpuHaltEx
      if (length(15)) {
        HaltRequest r;
        r.value = LittleEndian(f.subspan(1, 4));
        std::copy_n(f.begin() + 5, r.block.size(), r.block.begin());
        r.firstByte = f[13];
        r.secondByte = f[14];
        cpu.lastHalt = r;
        if (cpu.running) a.ackAfter = std::chrono::milliseconds(cpu.haltDelayMs);
        a.ack = cpu.haltAck;
        if (cpu.haltAck == 3) Halt(cpu);
        a.reply = {static_cast<uint8_t>(cpu.pc), static_cast<uint8_t>(cpu.pc >> 8), cpu.acc,
                   Status(cpu)};
      }
      return true;
    case 0x92:  // CpuGo: acknowledged once the target runs (or already ran)
      if (length(1) && !cpu.running) Run(cpu, model.breakpoints);
      return true;
    case 0x91:  // CpuStep: one instruction, taken as one byte long
      if (halted(1)) {
        ++cpu.pc;
        cpu.atBreakpoint = false;
        ++cpu.steps;
      }
      return true;
    case 0x93:  // CpuStop
      if (length(1) && cpu.running) Halt(cpu);
      return true;
    case 0x99:  // CpuGetPC: low byte first
      if (halted(1)) a.reply = {static_cast<uint8_t>(cpu.pc), static_cast<uint8_t>(cpu.pc >> 8)};
      return true;
    case 0x9A:  // CpuSetPC
      if (halted(3)) cpu.pc = static_cast<uint16_t>(LittleEndian(f.subspan(1, 2)));
      return true;
    case 0x9B:  // CpuGetACC
      if (halted(1)) a.reply = {cpu.acc};
      return true;
    case 0x9C:  // CpuSetACC
      if (halted(2)) cpu.acc = f[1];
      return true;
    default:
      return false;
  }
}

}  // namespace zq::sim
