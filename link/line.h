// The line settings of a terminal device, read and written in one request
// each (Linux's termios2 interface, which also carries any baud rate).
#pragma once

#include <cstdint>

namespace zq {

// The terminal's settings record, kept opaque here because the kernel's
// <asm/termbits.h> and the C library's <termios.h> define the same names
// differently.
struct LineSettings {
  alignas(8) unsigned char raw[64];
};

// Reads the settings of `fd`; false when it is not a terminal.
bool ReadLine(int fd, LineSettings* line);

// Changes `line` into the probe's raw line at `baudRate` and writes it to
// `fd`: 8 data bits, no parity, one stop bit, receiver on, no translation of
// any byte, no canonical mode, echo or signals, breaks ignored, no software
// flow control; hardware flow control and HUPCL as they were. False when the
// driver refuses the settings (a rate of 0 is refused: termios reads it as
// "hang up").
bool WriteProbeLine(int fd, LineSettings* line, uint32_t baudRate);

}  // namespace zq
