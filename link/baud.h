// Baud rate to line speed, for POSIX terminals.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace zq {

// The termios speed constant for a standard rate; nullopt for any other rate
// (and for 0, which termios reads as "hang up" rather than as a rate).
std::optional<speed_t> StandardSpeed(uint32_t baudRate);

// Sets a rate that has no termios constant on the open terminal `fd`, whose
// other settings are already in place. False when the driver refuses it or
// the platform has no way to ask.
bool SetCustomSpeed(int fd, uint32_t baudRate);

}  // namespace zq
