// A hand-assembled program for tests of the INT pins: the handlers at 0x0003
// (INT0) and 0x0013 (INT1) count their entries in RAM 0x30 and 0x31; main
// sets TCON's IT bits, enables EX0 and EX1 and loops at kIntPinsLoop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "model.h"

namespace zq::test {

inline constexpr uint16_t kIntPinsLoop = 0x0036;

// Puts the program into `m`'s code memory; `tcon` holds IT0 (0x01) and IT1
// (0x04), the edge-triggered ones.
inline void LoadIntPinsProgram(sim::Model& m, uint8_t tcon) {
  const auto put = [&](uint16_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), m.memory.code.begin() + at);
  };
  put(0x0000, {0x02, 0x00, 0x30});  // LJMP 0x0030
  put(0x0003, {0x05, 0x30, 0x32});  // INC 0x30; RETI
  put(0x0013, {0x05, 0x31, 0x32});  // INC 0x31; RETI
  put(0x0030, {0x75, 0x88, tcon,    // MOV TCON,#tcon
               0x75, 0xA8, 0x85,    // MOV IE,#0x85 (EA EX1 EX0)
               0x80, 0xFE});        // SJMP $
}

}  // namespace zq::test
