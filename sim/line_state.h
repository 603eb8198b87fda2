// The host's line settings as the master side of a pseudo-terminal sees
// them. Declared here once for every file that reads or records them; the
// reading itself is a file of its own (line_state_linux.cpp) because the
// kernel's termbits header and <termios.h> define the same names differently.
#pragma once

#include <cstdint>

namespace zq::sim {

struct LineState {
  uint32_t baud = 0;
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
};

// Line settings of the terminal whose master side is `fd`, including rates
// set through the arbitrary-rate interface; all zero if they cannot be read.
LineState ReadLineState(int fd);

}  // namespace zq::sim
