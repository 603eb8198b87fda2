#include "frames.h"

namespace zq::sim {
namespace {

FrameExtent Fixed(std::size_t length, std::size_t have) {
  return {have >= length ? FrameExtent::kComplete : FrameExtent::kNeedMore, length};
}

// A header of `header` bytes whose byte at `countAt` says how many items of
// `itemSize` bytes follow.
FrameExtent Counted(std::span<const uint8_t> p, std::size_t header, std::size_t countAt,
                    std::size_t itemSize) {
  if (p.size() <= countAt) return {FrameExtent::kNeedMore, countAt + 1};
  return Fixed(header + itemSize * p[countAt], p.size());
}

}  // namespace

FrameExtent ExtentOf(std::span<const uint8_t> p) {
  const std::size_t have = p.size();
  // The command bytes of one frame length stand together.
  // clang-format off
  switch (p[0]) {
    case 0x17: case 0x5A: case 0x72: case 0x73: case 0x91: case 0x92: case 0x93:
    case 0x95: case 0x96: case 0x97: case 0x99: case 0x9B:
      return Fixed(1, have);
    case 0x30: case 0x70: case 0x8A: case 0x9C: case 0x9D:
      return Fixed(2, have);
    case 0x9A:
      return Fixed(3, have);
    case 0x80: case 0x82: case 0x84: case 0x89:
      return Fixed(4, have);
    case 0x5D:
      return Fixed(6, have);
    case 0x86:
      return Fixed(8, have);
    case 0x88:
      return Fixed(9, have);
    case 0x71:
      return Fixed(11, have);
    case 0x90:
      return Fixed(15, have);
    case 0x87:
      return Counted(p, 8, 7, 1);
    case 0x8B:
      return Counted(p, 2, 1, 1);
    case 0x94:
      return Counted(p, 2, 1, 10);
    case 0x98:
      return Counted(p, 2, 1, 3);
    case 0x5E:
      // JtagDR (6 bytes) and JtagIRDR (1 + 5 x count, no count byte).
      return {FrameExtent::kUntilQuiet, 1};
    case 0x81: case 0x83: case 0x85:
      // MemoryWriteData (4 + count) and MemoryWriteOneData (always 5).
      return {FrameExtent::kUntilQuiet, 4};
    default:
      // A command the probe does not know: it takes whatever comes with it.
      return {FrameExtent::kUntilQuiet, 1};
  }
  // clang-format on
}

}  // namespace zq::sim
