// How the simulated probe's bytes leave: at the rate of a real line of a
// given baud rate (8N1, 10 bit times a byte), or as fast as the terminal
// takes them. Every wait ends early when the simulator is woken (its wake
// descriptor becomes readable), so that stopping never waits for a slow line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zq::sim {

class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `baud` 0: unpaced. `wakeFd` is only polled, never read or closed.
  LinePacer(uint32_t baud, int wakeFd) : baud_(baud), wakeFd_(wakeFd) {}

  [[nodiscard]] bool Paced() const { return baud_ != 0; }
  // The line time of one byte (paced lines only).
  [[nodiscard]] std::chrono::nanoseconds ByteTime() const;

  // The waits return false when woken.
  bool WaitUntil(Clock::time_point deadline) const;
  bool Pause(std::chrono::nanoseconds delay) const;

  // Writes all of `bytes` to `fd` at once, waiting while the terminal is
  // full; false when woken or the write fails.
  bool Send(int fd, const uint8_t* bytes, std::size_t length) const;
  // Sends `bytes`, paced on a paced line: byte i is on the far side i + 1
  // byte times after `from` (now if unset).
  bool Transmit(int fd, const uint8_t* bytes, std::size_t length,
                std::optional<Clock::time_point> from = std::nullopt) const;

 private:
  uint32_t baud_;
  int wakeFd_;
};

}  // namespace zq::sim
