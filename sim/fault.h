// Faults the simulator injects on request, and how the one in force shapes
// the firmware's answer to a frame. The shaping is a pure function, so that
// every kind can be checked without a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "probe.h"

namespace zq::sim {

struct Fault {
  enum Kind : uint8_t {
    kRefuse,      // acknowledge with `ackByte` instead of 3, no reply
    kSilent,      // send nothing at all
    kShortReply,  // send only the first `replyBytes` bytes of the reply
    kDelayAck,    // wait `delay` before the acknowledge byte
    kDelayReply,  // wait `delay` between the acknowledge byte and the reply
    kExtraBytes,  // send `extra` after the reply
    kHangUp,      // close the line instead of answering; a new pseudo-
                  // terminal takes its place (and the link, if any)
    kReplyGap,    // send the first `replyBytes` bytes of the reply, wait
                  // `delay`, then the rest
  };
  static constexpr uint8_t kKinds = kReplyGap + 1;  // a new kind goes last
  Kind kind = kRefuse;
  std::optional<uint8_t> opcode;  // only frames with this command byte; any if unset
  unsigned skip = 0;              // let this many matching frames pass first
  unsigned times = 1;             // how many frames it hits; 0: every one
  uint8_t ackByte = 0x00;
  std::size_t replyBytes = 0;
  std::chrono::milliseconds delay{0};
  std::vector<uint8_t> extra;
};

// What leaves the probe for one frame.
struct Output {
  bool hangUp = false;  // the line closes instead (and nothing is sent)
  bool silent = false;  // nothing is sent
  // The wait before the first byte; the bytes are then timed from its end.
  std::chrono::milliseconds ackAfter{0};
  // The acknowledge byte if any, the reply, and any bytes after it.
  std::vector<uint8_t> bytes;
  // The stream stops for `pause` after this many of `bytes`; unset: one stream.
  std::optional<std::size_t> pauseAfter;
  std::chrono::milliseconds pause{0};
};

// The firmware's `answer` as it leaves the probe under `fault` (none: as it is).
Output Shape(Answer answer, const std::optional<Fault>& fault);

}  // namespace zq::sim
