// The simulated probe's state: what its commands read and change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "isa8051/core.h"

namespace zq::sim {

struct IdentModel {
  std::array<uint8_t, 8> serial{0x5A, 0x51, 0x00, 0x01, 0x20, 0x26, 0x12, 0x20};
  std::array<uint8_t, 16> version{'Z', 'Q', '-', 'P', 'R', 'O', 'B', 'E',
                                  ' ', 'S', 'I', 'M', ' ', '1', '.', '0'};
  // The last settings the host sent, as the bytes after the command byte.
  std::optional<std::array<uint8_t, 10>> iniSystem;
  std::optional<uint8_t> commStyle;
  std::optional<uint8_t> volAndLed;
};

inline constexpr std::size_t kCodeSize = isa8051::kCodeSize;
inline constexpr std::size_t kXdataSize = isa8051::kXdataSize;
inline constexpr std::size_t kAreaSize = 0x100;
inline constexpr uint8_t kErased = 0xFF;

template <std::size_t N>
std::array<uint8_t, N> Filled(uint8_t value) {
  std::array<uint8_t, N> a;
  a.fill(value);
  return a;
}

// The target's memories as the probe reaches them.
struct MemoryModel {
  // Program memory is flash: erased bytes read 0xFF, programming only clears
  // bits, so a write over unerased bytes shows. The target CPU fetches its
  // instructions from it, and MOVC reads it.
  std::array<uint8_t, kCodeSize> code = Filled<kCodeSize>(kErased);
  // The target's external data memory (MOVX). The data commands reach it and
  // the CPU's internal RAM and SFRs (probe_memory.cpp).
  std::array<uint8_t, kXdataSize> xdata{};
  // The small area behind the indirect-register pair 0x0E, 0xA5; plain memory.
  std::array<uint8_t, kAreaSize> area{};
  // Streamed access: mode 4 reading, 2 writing, 0 none; the next address.
  uint8_t streamMode = 0;
  uint16_t streamAddress = 0;
};

// A halt request as the probe received it. (Outside CpuModel: a nested
// record with member initializers is not yet default-constructible where
// clang checks std::optional of it inside the enclosing class.)
struct HaltRequest {
  uint32_t value = 0;
  std::array<uint8_t, 8> block{};
  uint8_t firstByte = 0;
  uint8_t secondByte = 0;
};

// What stopped the target after a data access that a watch record names:
// the watch report's fields (protocol::kWatchReport*).
struct WatchStop {
  uint8_t slot = 0;      // the lowest slot whose record the instruction met
  uint8_t access = 0;    // protocol::kWatchRead or kWatchWrite (a read-modify-write: write)
  uint8_t space = 0;     // the record's protocol::WatchSpace
  uint16_t address = 0;  // where the access reached, in the record's space
};

// The target CPU behind the probe: an 8051 core that executes the program in
// code memory. While it runs, the simulator advances it in real time at its
// clock (simulator.h); a run ends before an instruction at a breakpoint
// address, after one that made an access a watch record names, or by a stop
// command.
struct CpuModel {
  bool running = false;
  bool atBreakpoint = false;  // the last run ended at a breakpoint address
  // The last run or step ended after an access a watch record names.
  std::optional<WatchStop> watchStop;
  // Registers, internal RAM, SFRs and the machine cycles executed.
  isa8051::State core;
  // CpuHalt: a running target takes this long to halt, and the probe
  // acknowledges once it has (a halted target is acknowledged at once).
  uint32_t haltDelayMs = 0;
  // The probe's answer to a halt: 3, or another byte that says why the target
  // did not halt (it then keeps running). The halt reply follows either way.
  uint8_t haltAck = 3;
  // The last halt request, as received.
  std::optional<HaltRequest> lastHalt;
  uint32_t resets = 0;
  uint32_t steps = 0;
  // The chip's internal RAM, the bound of the idata space (128 or 256).
  uint32_t iram = isa8051::kIramSize;
};

// One breakpoint record as the probe received it (the values' low 24 bits).
struct Breakpoint {
  uint8_t head0 = 0;
  uint8_t head1 = 0;
  uint8_t head2 = 0;
  uint32_t value0 = 0;
  uint32_t value1 = 0;
  uint8_t tail = 0;
  friend bool operator==(const Breakpoint&, const Breakpoint&) = default;
};

// The probe's breakpoint table and the last OCDS instruction words. A record
// goes into the slot its head0 names. A data watch (head1
// protocol::kRecordWatch) names data addresses whose accesses stop a running
// target; any other record is a code breakpoint, bits 0-15 of its value0 the
// code address at which a running target halts.
struct BreakpointModel {
  static constexpr uint8_t kKillAll = 0xFF;  // killBreakPoint selector: every slot
  std::array<std::optional<Breakpoint>, 256> slots;
  std::array<uint32_t, 255> ocdsWords{};  // bits 0-23 of each word
  uint8_t ocdsCount = 0;
  uint32_t ocdsBatches = 0;
};

// The scan chain: each scan shifts the register's previous content out as
// its reply and leaves the new value in it. A reset loads the device
// identification into the data register.
struct JtagModel {
  uint32_t idcode = 0x0A51B0C5;
  uint32_t ir = 0;
  uint32_t dr = 0x0A51B0C5;
  uint32_t resets = 0;
};

struct Model {
  IdentModel ident;
  MemoryModel memory;
  CpuModel cpu;
  BreakpointModel breakpoints;
  JtagModel jtag;
};

// The model's CPU over its code memory and XDATA.
inline isa8051::Core CoreOf(Model& model) {
  return isa8051::Core(model.cpu.core, model.memory.code, model.memory.xdata);
}

}  // namespace zq::sim
