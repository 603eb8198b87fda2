// The simulated probe's state: what its commands read and change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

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

inline constexpr std::size_t kCodeSize = 0x10000;
inline constexpr std::size_t kDataSpaceSize = 0x10000;
inline constexpr std::size_t kDataSpaces = 3;  // command pairs 0x80/0x81, 0x82/0x83, 0x84/0x85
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
  // bits, so a write over unerased bytes shows.
  std::array<uint8_t, kCodeSize> code = Filled<kCodeSize>(kErased);
  // The data spaces, one per read/write command pair (even reads, odd writes).
  std::array<std::array<uint8_t, kDataSpaceSize>, kDataSpaces> data{};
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

// The target CPU behind the probe. Time is not simulated: a target that runs
// with no breakpoint ahead keeps its program counter until it is stopped.
struct CpuModel {
  bool running = false;
  bool atBreakpoint = false;  // the last run ended at a breakpoint address
  uint16_t pc = 0x0000;
  uint8_t acc = 0x00;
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
};

// One breakpoint record as the probe received it (the values' low 24 bits).
struct Breakpoint {
  uint8_t head0 = 0;
  uint8_t head1 = 0;
  uint8_t head2 = 0;
  uint32_t value0 = 0;
  uint32_t value1 = 0;
  uint8_t tail = 0;
};

// The probe's breakpoint table and the last OCDS instruction words. A record
// goes into the slot its head0 names, and bits 0-15 of its value0 are the code
// address at which a running target halts.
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

}  // namespace zq::sim
