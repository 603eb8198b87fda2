// The simulated probe's state: what its commands read and change.
#pragma once

#include <array>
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

struct Model {
  IdentModel ident;
};

}  // namespace zq::sim
