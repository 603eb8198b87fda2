// Breakpoints and OCDS instruction words. SetBreakPoint stores each record in
// the slot its head0 names (a later record for the same slot replaces the
// earlier one); a frame with a data watch record that names no data
// addresses (WatchRangeOf) is refused whole, and none of its records is
// kept. killBreakPoint empties the slot its selector names, code or watch,
// or every slot for 0xFF. OcdsInstruction keeps the last batch of words it was given
// (the count byte, then 3 bytes per word).
#include <vector>

#include "probe.h"
#include "protocol/protocol.h"

namespace zq::sim {
namespace {

constexpr std::size_t kRecordLength = wire::kSetBreakPoint.item;
constexpr std::size_t kWordLength = wire::kOcdsInstruction.item;

// A frame of the row's header, whose last byte counts the items that follow.
bool ExpectCounted(std::span<const uint8_t> f, const wire::Command& row, Answer& a) {
  return ExpectLength(f, f.size() < row.length ? 0 : row.FrameLength(f[row.countAt]), a);
}

}  // namespace

bool RespondBreakpoints(Model& model, std::span<const uint8_t> f, Answer& a) {
  BreakpointModel& m = model.breakpoints;
  switch (f[0]) {
    case op::kSetBreakPoint:
      if (ExpectCounted(f, wire::kSetBreakPoint, a)) {
        std::vector<Breakpoint> records;
        for (std::size_t k = 0; k < f[1]; ++k) {
          const auto r = f.subspan(wire::kSetBreakPoint.length + kRecordLength * k, kRecordLength);
          records.push_back({.head0 = r[0],
                             .head1 = r[1],
                             .head2 = r[2],
                             .value0 = LittleEndian(r.subspan(3, 3)),
                             .value1 = LittleEndian(r.subspan(6, 3)),
                             .tail = r[9]});
          if (IsWatch(records.back()) && !WatchRangeOf(records.back())) {
            a.ack = kRefusal;
            return true;
          }
        }
        for (const Breakpoint& r : records) m.slots[r.head0] = r;
      }
      return true;
    case op::kKillBreakPoint:
      if (ExpectLength(f, wire::kKillBreakPoint.FrameLength(), a)) {
        if (f[1] == BreakpointModel::kKillAll) {
          m.slots.fill(std::nullopt);
        } else {
          m.slots[f[1]].reset();
        }
      }
      return true;
    case op::kOcdsInstruction:
      if (ExpectCounted(f, wire::kOcdsInstruction, a)) {
        m.ocdsCount = f[1];
        m.ocdsWords.fill(0);
        for (std::size_t i = 0; i < f[1]; ++i) {
          m.ocdsWords[i] =
              LittleEndian(f.subspan(wire::kOcdsInstruction.length + kWordLength * i, kWordLength));
        }
        ++m.ocdsBatches;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace zq::sim
