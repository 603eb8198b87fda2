// The standard SFRs of the 8051 and 8052 by name, with the bits of the
// control registers spelled out, as `zqprobe regs --sfr` shows them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zq::cli {

struct SfrLine {
  std::string name;  // "tcon"
  uint8_t value = 0;
  std::string about;  // "TR1 TR0", "timer 1: mode 2 timer; ..."; empty for a plain register
};

// `sfr` holds the SFRs 0x80-0xFF as direct addressing reads them.
std::vector<SfrLine> DecodeSfrs(const std::array<uint8_t, 0x80>& sfr);

// One line each: "tcon 0x50  TR1 TR0".
std::string SfrText(const std::vector<SfrLine>& lines);

}  // namespace zq::cli
