#include "frames.h"

#include "commands/opcodes.h"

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
    case op::kGetEmulatorVer: case op::kJtagReset: case op::kHardwareValidate:
    case op::kGetSerialID: case op::kCpuStep: case op::kCpuGo: case op::kCpuStop:
    case op::kCpuReset: case op::kCpuDack: case op::kCpuSwstop: case op::kCpuGetPC:
    case op::kCpuGetACC:
      return Fixed(1, have);
    case op::kCommuStyleSet: case op::kSetVolAndLed: case op::kReadCodeNDACK:
    case op::kCpuSetACC: case op::kKillBreakPoint:
      return Fixed(2, have);
    case op::kCpuSetPC:
      return Fixed(3, have);
    case op::kReadXdata: case op::kReadIdata: case op::kReadSfr: case op::kAccessModeNDACK:
      return Fixed(4, have);
    case op::kJtagIR:
      return Fixed(6, have);
    case op::kMemoryReadCode:
      return Fixed(8, have);
    case op::kFlashErase:
      return Fixed(9, have);
    case op::kIniSystem:
      return Fixed(11, have);
    case op::kCpuHalt:
      return Fixed(15, have);
    case op::kMemoryWriteCode:
      return Counted(p, 8, 7, 1);
    case op::kWriteCodeNDACK:
      return Counted(p, 2, 1, 1);
    case op::kSetBreakPoint:
      return Counted(p, 2, 1, 10);
    case op::kOcdsInstruction:
      return Counted(p, 2, 1, 3);
    case op::kJtagDR:
      // JtagDR (6 bytes) and JtagIRDR (1 + 5 x count, no count byte).
      return {FrameExtent::kUntilQuiet, 1};
    case op::kWriteXdata: case op::kWriteIdata: case op::kWriteSfr:
      // MemoryWriteData (4 + count) and MemoryWriteOneData (always 5).
      return {FrameExtent::kUntilQuiet, 4};
    default:
      // A command the probe does not know: it takes whatever comes with it.
      return {FrameExtent::kUntilQuiet, 1};
  }
  // clang-format on
}

}  // namespace zq::sim
