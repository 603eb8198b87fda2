// How the probe delimits the host's frames: the command byte tells the
// layout of what follows. Pure functions, no I/O, so that any byte stream can
// be fed to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zq::sim {

struct FrameExtent {
  enum Kind : uint8_t {
    kComplete,   // the frame is `length` bytes long and all of them are in
    kNeedMore,   // at least `length` bytes are needed to know or finish it
    kUntilQuiet  // two commands share this byte with different lengths: the
                 // frame is everything up to the silence after it, at least
                 // `length` bytes
  };
  Kind kind;
  std::size_t length;
};

// The extent of the frame at the start of `pending` (which is not empty).
FrameExtent ExtentOf(std::span<const uint8_t> pending);

}  // namespace zq::sim
