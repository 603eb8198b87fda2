#include "pacing.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace zq::sim {
namespace {

// How long before a paced deadline the simulator stops sleeping and watches
// the clock instead: about what a timer wake-up can be late by.
constexpr std::chrono::microseconds kSpinWindow{60};

}  // namespace

std::chrono::nanoseconds LinePacer::ByteTime() const {
  return std::chrono::nanoseconds(10'000'000'000LL / baud_);
}

bool LinePacer::Pause(std::chrono::nanoseconds delay) const {
  return WaitUntil(Clock::now() + delay);
}

bool LinePacer::WaitUntil(Clock::time_point deadline) const {
  // A paced line's waits are microseconds long, shorter than a timer wakes up
  // on a busy machine: the last stretch of each is spent watching the clock,
  // so that bytes leave when they are due.
  const auto spinFrom = Paced() ? deadline - kSpinWindow : Clock::time_point::max();
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return true;
    if (now >= spinFrom) {
      while (Clock::now() < deadline) {
      }
      return true;
    }
    const auto left = std::min(deadline, spinFrom) - now;
    const timespec ts{static_cast<time_t>(left.count() / 1'000'000'000),
                      static_cast<long>(left.count() % 1'000'000'000)};
    pollfd p{wakeFd_, POLLIN, 0};
    if (ppoll(&p, 1, &ts, nullptr) > 0) return false;
  }
}

bool LinePacer::Send(int fd, const uint8_t* bytes, std::size_t length) const {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[1].revents != 0) return false;
  }
  return true;
}

bool LinePacer::Transmit(int fd, const uint8_t* bytes, std::size_t length,
                         std::optional<Clock::time_point> from) const {
  if (!Paced()) return Send(fd, bytes, length);
  // Each byte is on the far side once its ten bit times have passed. Bytes
  // leave in chunks of about 50 us of line time, as a UART's FIFO hands them
  // on, each chunk when its last byte is due; every byte due at a wake-up
  // goes, so the rate holds on average even where the timer wakes late.
  const auto start = from.value_or(Clock::now());
  const auto chunk = std::max<long>(1, std::chrono::nanoseconds(50'000) / ByteTime());
  std::size_t sent = 0;
  while (sent < length) {
    const auto now = Clock::now();
    const auto due = now < start ? 0 : static_cast<std::size_t>((now - start) / ByteTime());
    if (due > sent) {
      const std::size_t n = std::min(due, length) - sent;
      if (!Send(fd, bytes + sent, n)) return false;
      sent += n;
      continue;
    }
    const auto next = std::min(sent + static_cast<std::size_t>(chunk), length);
    if (!WaitUntil(start + ByteTime() * static_cast<long>(next))) return false;
  }
  return true;
}

}  // namespace zq::sim
