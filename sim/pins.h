// The target's external interrupt pins on a pseudo-terminal of its own: a
// pseudo-terminal has no modem lines, so the far side of the serial port
// cannot pull INT0 (P3.2) or INT1 (P3.3) through it. A host writes lines
// such as "INT0=0" or "INT0=0 INT1=1" here instead (0 pulls the pin low, 1
// releases it to the pull-up's high); each line takes effect at once, all of
// its pins together, and is answered with the pins' levels after it
// ("INT0=0 INT1=1") or a line that starts "error: ", which changes nothing.
// An empty line asks for the levels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isa8051/core.h"
#include "terminal.h"

namespace zq::sim {

// The outcome of one line from the host: the P3 drive levels it leaves
// (bits 2 and 3 changed, the others kept), or an error text.
struct PinCommand {
  uint8_t levels = 0xFF;
  std::string error;  // empty: applied
};
// Parses `line` (without its newline) against the P3 levels `levels`.
PinCommand ParsePinCommand(std::string_view line, uint8_t levels);

class PinLine {
 public:
  // Throws std::system_error when the system gives no pseudo-terminal.
  PinLine() : terminal_(Terminal::Open()) {}

  [[nodiscard]] const std::string& SlavePath() const { return terminal_.SlavePath(); }

  // Reads what the host wrote and applies each whole line to the pins of
  // `core`'s port 3; the edges reach the INT flags in the next machine
  // cycle. Never blocks.
  void Pump(isa8051::Core& core);

 private:
  Terminal terminal_;
  std::string partial_;    // the start of a line not yet ended
  bool overlong_ = false;  // the line being read went past kMaxLine
};

}  // namespace zq::sim
