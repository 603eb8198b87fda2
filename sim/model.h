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

struct Model {
  IdentModel ident;
  MemoryModel memory;
};

}  // namespace zq::sim
