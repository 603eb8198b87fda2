// The simulated firmware: how the probe answers one frame from its model.
// Pure logic over the model; the simulator does the I/O and the faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model.h"
#include "protocol/protocol.h"

namespace zq::sim {

struct Answer {
  bool silent = false;       // the probe sends nothing at all
  bool acknowledged = true;  // an acknowledge byte precedes the reply
  uint8_t ack = 3;
  std::vector<uint8_t> reply;
  // The probe's own time before it acknowledges (a halt that takes a while).
  std::chrono::milliseconds ackAfter{0};
};

inline constexpr uint8_t kRefusal = 0x00;

// A value carried in a frame, least significant byte first.
inline uint32_t LittleEndian(std::span<const uint8_t> bytes) {
  uint32_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

// Refuses a frame that is not `n` bytes long; true when it is.
inline bool ExpectLength(std::span<const uint8_t> frame, std::size_t n, Answer& answer) {
  if (frame.size() != n) answer.ack = kRefusal;
  return frame.size() == n;
}

// The answer to one whole frame; changes the model as the command does.
Answer Respond(Model& model, std::span<const uint8_t> frame);

// The code addresses of the breakpoint table (its code records).
void BreakpointAddresses(const BreakpointModel& table, isa8051::BreakpointSet& out);

// Whether `record` is a data watch (head1 protocol::kRecordWatch).
inline bool IsWatch(const Breakpoint& record) { return record.head1 == protocol::kRecordWatch; }
// The data addresses a watch record names; none if it names none that exist
// (no access, a space or head2 bits the protocol does not have, no bytes,
// addresses beyond its space).
std::optional<isa8051::WatchRange> WatchRangeOf(const Breakpoint& record);
// The ranges of the table's watch records into `out`; false if there are none.
bool WatchesOf(const BreakpointModel& table, isa8051::Watches& out);

// Advances a running target by at least `maxCycles` machine cycles, or until it
// reaches an address of `breakpoints`, where it halts "at breakpoint", or
// until it made an access that a record of `watches` (the table's, see
// WatchesOf; nullptr: none) names, where it halts "at watch" after the
// instruction. A halted target stays as it is.
void RunTarget(Model& model, uint64_t maxCycles, const isa8051::BreakpointSet& breakpoints,
               const isa8051::Watches* watches = nullptr);

// Command families; each returns false when the frame is not one of its own.
bool RespondIdentification(Model& model, std::span<const uint8_t> frame, Answer& answer);
bool RespondMemory(Model& model, std::span<const uint8_t> frame, Answer& answer);
bool RespondCpu(Model& model, std::span<const uint8_t> frame, Answer& answer);
bool RespondBreakpoints(Model& model, std::span<const uint8_t> frame, Answer& answer);
bool RespondJtag(Model& model, std::span<const uint8_t> frame, Answer& answer);

}  // namespace zq::sim
