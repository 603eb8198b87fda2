// The probe's wire protocol, described once: the command bytes, one row per
// command (frame shape, reply, acknowledge and attempts), the status bits,
// the data-space command pairs and the flash geometry. The library builds
// its frames from the rows, the probe simulator delimits the frames it
// receives by them, and zqprobe reads the rest from here. Header-only and
// free of platform code, so that every target can include it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Command bytes, one per command (the first byte of a frame).
namespace zq::op {

inline constexpr uint8_t kGetEmulatorVer = 0x17;
inline constexpr uint8_t kCommuStyleSet = 0x30;
inline constexpr uint8_t kJtagReset = 0x5A;
inline constexpr uint8_t kJtagIR = 0x5D;
inline constexpr uint8_t kJtagDR = 0x5E;  // also JtagIRDR
inline constexpr uint8_t kSetVolAndLed = 0x70;
inline constexpr uint8_t kIniSystem = 0x71;
inline constexpr uint8_t kHardwareValidate = 0x72;
inline constexpr uint8_t kGetSerialID = 0x73;
inline constexpr uint8_t kMemoryReadCode = 0x86;
inline constexpr uint8_t kMemoryWriteCode = 0x87;  // also the sub-sector erase
inline constexpr uint8_t kFlashErase = 0x88;
inline constexpr uint8_t kAccessModeNDACK = 0x89;
inline constexpr uint8_t kReadCodeNDACK = 0x8A;
inline constexpr uint8_t kWriteCodeNDACK = 0x8B;
inline constexpr uint8_t kCpuHalt = 0x90;
inline constexpr uint8_t kCpuStep = 0x91;
inline constexpr uint8_t kCpuGo = 0x92;
inline constexpr uint8_t kCpuStop = 0x93;
inline constexpr uint8_t kSetBreakPoint = 0x94;
inline constexpr uint8_t kCpuReset = 0x95;
inline constexpr uint8_t kCpuDack = 0x96;
inline constexpr uint8_t kCpuSwstop = 0x97;
inline constexpr uint8_t kOcdsInstruction = 0x98;
inline constexpr uint8_t kCpuGetPC = 0x99;
inline constexpr uint8_t kCpuSetPC = 0x9A;
inline constexpr uint8_t kCpuGetACC = 0x9B;
inline constexpr uint8_t kCpuSetACC = 0x9C;
inline constexpr uint8_t kKillBreakPoint = 0x9D;

// Read with the data-read frame (MemoryReadData) from address 0: the watch
// report of a probe that stops on data accesses (protocol::kWatchReport*).
// A probe without data watches refuses the byte, which is how the host
// learns whether it has them.
inline constexpr uint8_t kReadWatchReport = 0xA0;

// The data-memory commands are chosen by the caller; the host uses one
// read/write pair per space (even reads, odd writes).
inline constexpr uint8_t kDataSpaceFirst = 0x80;
inline constexpr uint8_t kDataSpaceLast = 0x85;
// The pairs zqprobe and the simulator give the 8051's data spaces.
inline constexpr uint8_t kReadXdata = 0x80;
inline constexpr uint8_t kWriteXdata = 0x81;
inline constexpr uint8_t kReadIdata = 0x82;
inline constexpr uint8_t kWriteIdata = 0x83;
inline constexpr uint8_t kReadSfr = 0x84;
inline constexpr uint8_t kWriteSfr = 0x85;

// Indirect-register numbers carried in code-memory and erase frames.
inline constexpr uint8_t kIndirectAddressRegister = 0x94;
inline constexpr uint8_t kIndirectDataRegister = 0x95;
// The indirect-register pair that reaches program memory itself.
inline constexpr uint8_t kProgramIndirectAddress = 0xFF;
inline constexpr uint8_t kProgramIndirectData = 0x00;
// The pair that reaches the small separate area.
inline constexpr uint8_t kAreaIndirectAddress = 0x0E;
inline constexpr uint8_t kAreaIndirectData = 0xA5;

// The erase frames have the layout of a one-byte code write of this byte.
inline constexpr uint8_t kEraseDataByte = 0x88;

// Modes of the access-mode frame that the block transfers use.
inline constexpr uint8_t kModeEnd = 0;
inline constexpr uint8_t kModeWrite = 2;
inline constexpr uint8_t kModeRead = 4;

}  // namespace zq::op

namespace zq::protocol {

// Every wait is counted in one-byte reads of at most this long each.
inline constexpr std::chrono::milliseconds kAttemptTime{250};

// Acknowledge attempts of the commands, by kind.
inline constexpr uint32_t kAttemptsDefault = 20;  // about 5 s
inline constexpr uint32_t kAttemptsWrite = 10;    // about 2.5 s
inline constexpr uint32_t kAttemptsRead = 4;      // about 1 s
inline constexpr uint32_t kAttemptsHalt = 2800;   // about 700 s

// How long `attempts` acknowledge attempts wait at most.
constexpr std::chrono::milliseconds AttemptsTime(uint32_t attempts) {
  return kAttemptTime * attempts;
}

// The probe takes frames of at most this many bytes.
inline constexpr std::size_t kMaxFrameLength = 256;

// The status byte of CpuDack and CpuSwstop, also the last byte of the halt
// reply.
inline constexpr uint8_t kStatusHalted = 0x01;        // the target is halted (debug mode)
inline constexpr uint8_t kStatusAtBreakpoint = 0x02;  // its last run ended at a breakpoint
// Its last run or step ended after an access a watch record names (with
// kStatusAtBreakpoint as well when that left the PC on a breakpoint address).
inline constexpr uint8_t kStatusAtWatch = 0x04;

// Breakpoint records: head0 is the slot, head1 the record's kind.
inline constexpr uint8_t kRecordCode = 0x00;  // value0 bits 0-15: a code address
// A data watch: head2 holds the accesses (kWatchRead, kWatchWrite) in bits
// 0-1 and the space (WatchSpace) in bits 4-6; value0 bits 0-15 are the first
// address, value1 bits 0-15 the number of bytes (of bits, in kBit), at least
// 1, all in the space. A running target stops after the instruction that
// made such an access (before an interrupt entry due after it); a
// read-modify-write instruction both reads and writes; a step over such an
// access ends "at watch" too. A SetBreakPoint frame with a watch record that
// names no existing address is refused whole. docs/probe-watch.md has what
// each instruction class reads and writes.
inline constexpr uint8_t kRecordWatch = 0x01;
inline constexpr uint8_t kWatchRead = 0x01;
inline constexpr uint8_t kWatchWrite = 0x02;
enum class WatchSpace : uint8_t {
  kIdata = 0,  // internal RAM however it is reached: direct 00-7F, indirect, the stack
  kSfr = 1,    // the SFRs, direct 80-FF
  kXdata = 2,  // external data, MOVX
  kBit = 3,    // bit addresses; a byte access to the byte that holds one counts
};
constexpr uint8_t WatchHead2(uint8_t access, WatchSpace space) {
  return static_cast<uint8_t>((access & 0x03u) | (static_cast<uint8_t>(space) << 4));
}
constexpr uint8_t WatchAccessOf(uint8_t head2) { return head2 & 0x03u; }
constexpr WatchSpace WatchSpaceOf(uint8_t head2) {
  return static_cast<WatchSpace>((head2 >> 4) & 0x07u);
}

// The watch report (op::kReadWatchReport, address 0, this many bytes; any
// part of it may be read, nothing beyond it). With no slot the other bytes
// are 0; a read-modify-write reports the write when the record watches writes;
// of several records met, the lowest slot.
inline constexpr uint32_t kWatchReportLength = 6;
inline constexpr uint8_t kWatchReportCapabilities = 0;  // bit 0: data watch records
inline constexpr uint8_t kWatchCapable = 0x01;
inline constexpr uint8_t kWatchReportSlot = 1;    // the record that stopped the last run, 0xFF none
inline constexpr uint8_t kWatchReportAccess = 2;  // kWatchRead or kWatchWrite: what it did
inline constexpr uint8_t kWatchReportSpace = 3;   // its WatchSpace
inline constexpr uint8_t kWatchReportAddress = 4;  // 2 bytes, low first: the address it reached
inline constexpr uint8_t kWatchNoSlot = 0xFF;

// One data space of the host's convention: its command pair and the
// addresses it holds (`first` to `last`).
struct DataSpace {
  std::string_view name;
  uint8_t read;
  uint8_t write;
  uint32_t first;
  uint32_t last;
};
inline constexpr DataSpace kXdata{"xdata", op::kReadXdata, op::kWriteXdata, 0x0000, 0xFFFF};
// Internal RAM as indirect addressing sees it.
inline constexpr DataSpace kIdata{"idata", op::kReadIdata, op::kWriteIdata, 0x00, 0xFF};
// The SFRs as direct addressing sees them.
inline constexpr DataSpace kSfr{"sfr", op::kReadSfr, op::kWriteSfr, 0x80, 0xFF};
inline constexpr std::array kDataSpaces{kXdata, kIdata, kSfr};

// The write command of the pair whose read command is `read`.
constexpr uint8_t WriteOf(uint8_t read) { return static_cast<uint8_t>(read | 1u); }

// Flash: 1024-byte sectors, each erased as eight 128-byte sub-sectors.
inline constexpr uint32_t kSectorSize = 1024;
inline constexpr uint32_t kSubSectorSize = 128;
inline constexpr uint32_t kSubSectorsPerSector = kSectorSize / kSubSectorSize;
// The sectors of the 64 KiB code address space.
inline constexpr uint32_t kSectorCount = 0x10000 / kSectorSize;

}  // namespace zq::protocol

// One row per command: what the host sends and what comes back.
namespace zq::wire {

enum class Shape : uint8_t {
  kFixed,    // `length` bytes
  kCounted,  // a header of `length` bytes, whose last byte counts the items
             // that follow
  kItems,    // a header of `length` bytes, then items up to the frame's end,
             // not counted
};

enum class Ack : uint8_t {
  kByte,  // the probe answers each frame with an acknowledge byte first
  kNone,  // the reply follows the frame at once
};

// Stands for a command byte that the caller chooses (the data-space pairs).
inline constexpr uint8_t kCallerChosen = 0;

struct Command {
  std::string_view name;  // the entry point (the first of those that send it)
  uint8_t byte = kCallerChosen;
  Shape shape = Shape::kFixed;
  uint16_t length = 1;  // kFixed: the frame; otherwise its header
  uint16_t item = 0;    // bytes per item
  // The frame byte whose value the reply length is counted in (0: none); a
  // kCounted frame's count byte is the last of its header.
  uint8_t countAt = 0;
  uint32_t reply = 0;     // reply bytes in every case,
  uint32_t perCount = 0;  // and this many per unit counted (per item of a kItems frame)
  Ack ack = Ack::kByte;
  uint32_t attempts = protocol::kAttemptsDefault;  // none without an acknowledge byte

  constexpr Command Replying(uint32_t bytes) const {
    Command c = *this;
    c.reply = bytes;
    return c;
  }
  // A reply of `bytes` per unit, counted by the frame byte at `at` (a
  // kItems frame counts its items).
  constexpr Command ReplyingPer(uint8_t at, uint32_t bytes) const {
    Command c = *this;
    c.countAt = at;
    c.perCount = bytes;
    return c;
  }
  constexpr Command Waiting(uint32_t n) const {
    Command c = *this;
    c.attempts = n;
    return c;
  }
  constexpr Command Unacknowledged() const {
    Command c = *this;
    c.ack = Ack::kNone;
    c.attempts = 0;
    return c;
  }
  constexpr Command WithByte(uint8_t b) const {
    Command c = *this;
    c.byte = b;
    return c;
  }

  // The frame's length with `count` items (kFixed: always `length`).
  [[nodiscard]] constexpr std::size_t FrameLength(uint32_t count = 0) const {
    return shape == Shape::kFixed ? length : length + std::size_t{item} * count;
  }
  // The longest frame: 255 items.
  [[nodiscard]] constexpr std::size_t MaxFrameLength() const { return FrameLength(255); }
  // The reply's length for `count` units.
  [[nodiscard]] constexpr uint32_t ReplyLength(uint32_t count = 0) const {
    return reply + perCount * count;
  }
};

constexpr Command Fixed(std::string_view name, uint8_t byte, uint16_t length) {
  return {.name = name, .byte = byte, .shape = Shape::kFixed, .length = length};
}
constexpr Command Counted(std::string_view name, uint8_t byte, uint16_t header, uint16_t item) {
  return {.name = name,
          .byte = byte,
          .shape = Shape::kCounted,
          .length = header,
          .item = item,
          .countAt = static_cast<uint8_t>(header - 1)};
}
constexpr Command Items(std::string_view name, uint8_t byte, uint16_t header, uint16_t item) {
  return {.name = name, .byte = byte, .shape = Shape::kItems, .length = header, .item = item};
}

using protocol::kAttemptsHalt;
using protocol::kAttemptsRead;
using protocol::kAttemptsWrite;

// Identification and settings.
inline constexpr Command kGetEmulatorVer =
    Fixed("GetEmulatorVer", op::kGetEmulatorVer, 1).Replying(16).Unacknowledged();
inline constexpr Command kCommuStyleSet = Fixed("COMMUStyleSet", op::kCommuStyleSet, 2);
inline constexpr Command kSetVolAndLed = Fixed("SetVolAndLed", op::kSetVolAndLed, 2);
inline constexpr Command kIniSystem = Fixed("IniSystem", op::kIniSystem, 11);
inline constexpr Command kHardwareValidate = Fixed("HardwareValidate", op::kHardwareValidate, 1);
inline constexpr Command kGetSerialID = Fixed("GetSerialID", op::kGetSerialID, 1).Replying(8);

// JTAG: a scan frame is the length byte and a 4-byte value, and its reply
// `length` bytes; a sequence is scan items without a count, replied to with
// 4 bytes per item and one more.
inline constexpr uint16_t kJtagScanItem = 5;
inline constexpr Command kJtagReset = Fixed("JtagReset", op::kJtagReset, 1);
inline constexpr Command kJtagIR =
    Fixed("JtagIR", op::kJtagIR, 1 + kJtagScanItem).ReplyingPer(1, 1);
inline constexpr Command kJtagDR =
    Fixed("JtagDR", op::kJtagDR, 1 + kJtagScanItem).ReplyingPer(1, 1);
inline constexpr Command kJtagIRDR =
    Items("JtagIRDR", op::kJtagDR, 1, kJtagScanItem).Replying(1).ReplyingPer(0, 4);

// CPU run control and registers. The halt frame: the halt value (4 bytes),
// the halt block (8), the two halt bytes; the probe acknowledges it once the
// target has halted and then sends the halt reply (pc, acc, status).
inline constexpr uint16_t kHaltBlockLength = 8;
inline constexpr Command kCpuReset = Fixed("CpuReset", op::kCpuReset, 1);
inline constexpr Command kCpuDack = Fixed("CpuDack", op::kCpuDack, 1).Replying(1);
inline constexpr Command kCpuSwstop = Fixed("CpuSwstop", op::kCpuSwstop, 1).Replying(1);
inline constexpr Command kCpuHalt =
    Fixed("CpuHalt", op::kCpuHalt, 1 + 4 + kHaltBlockLength + 2).Replying(4).Waiting(kAttemptsHalt);
inline constexpr Command kCpuGo = Fixed("CpuGo", op::kCpuGo, 1);
inline constexpr Command kCpuStep = Fixed("CpuStep", op::kCpuStep, 1);
inline constexpr Command kCpuStop = Fixed("CpuStop", op::kCpuStop, 1).Waiting(kAttemptsWrite);
inline constexpr Command kCpuGetPC = Fixed("CpuGetPC", op::kCpuGetPC, 1).Replying(2);
inline constexpr Command kCpuSetPC = Fixed("CpuSetPC", op::kCpuSetPC, 3);
inline constexpr Command kCpuGetACC = Fixed("CpuGetACC", op::kCpuGetACC, 1).Replying(1);
inline constexpr Command kCpuSetACC = Fixed("CpuSetACC", op::kCpuSetACC, 2);

// Breakpoints (three head bytes, 24 bits of value0 and of value1, the tail
// byte) and OCDS instruction words (their low 24 bits), after a count.
inline constexpr Command kSetBreakPoint =
    Counted("SetBreakPoint", op::kSetBreakPoint, 2, 10).Waiting(kAttemptsWrite);
inline constexpr Command kKillBreakPoint = Fixed("killBreakPoint", op::kKillBreakPoint, 2);
inline constexpr Command kOcdsInstruction = Counted("OcdsInstruction", op::kOcdsInstruction, 2, 3);

// Data memory (the caller's command byte, address, count) and code memory
// (command byte, the indirect-register pair with their numbers, address,
// count), the data after a write's header.
inline constexpr Command kMemoryReadData =
    Fixed("MemoryReadData", kCallerChosen, 4).ReplyingPer(3, 1).Waiting(kAttemptsRead);
inline constexpr Command kMemoryWriteData =
    Counted("MemoryWriteData", kCallerChosen, 4, 1).Waiting(kAttemptsWrite);
// The watch report, read as data from its own command byte.
inline constexpr Command kReadWatchReport = kMemoryReadData.WithByte(op::kReadWatchReport);
// Always one data byte, whatever the count byte says.
inline constexpr Command kMemoryWriteOneData =
    Fixed("MemoryWriteOneData", kCallerChosen, 5).Waiting(kAttemptsWrite);
inline constexpr Command kMemoryReadCode =
    Fixed("MemoryReadCode", op::kMemoryReadCode, 8).ReplyingPer(7, 1).Waiting(kAttemptsRead);
inline constexpr Command kMemoryWriteCode =
    Counted("MemoryWriteCode", op::kMemoryWriteCode, 8, 1).Waiting(kAttemptsWrite);

// Streamed access: the mode frame (address, mode), reads (a count) and
// writes (a count and the data).
inline constexpr Command kMemoryAccessModeNDACK =
    Fixed("MemoryAccessModeNDACK", op::kAccessModeNDACK, 4).Waiting(kAttemptsWrite);
inline constexpr Command kMemoryReadCodeNDACK =
    Fixed("MemoryReadCodeNDACK", op::kReadCodeNDACK, 2).ReplyingPer(1, 1).Waiting(kAttemptsWrite);
inline constexpr Command kMemoryWriteCodeNDACK =
    Counted("MemoryWriteCodeNDACK", op::kWriteCodeNDACK, 2, 1).Waiting(kAttemptsWrite);

// Flash erase: frames laid out as a one-byte code write of the erase byte.
inline constexpr Command kFlashErase =
    Fixed("FlashErase", op::kFlashErase, kMemoryWriteCode.FrameLength(1)).Waiting(kAttemptsWrite);
inline constexpr Command kSubSectorInFlashErase =
    Counted("SubSectorInFlashErase", op::kMemoryWriteCode, 8, 1).Waiting(kAttemptsWrite);

namespace detail {
// Every command at its command byte: the caller-chosen data commands once
// for each space of the host's convention.
constexpr auto AllCommands() {
  constexpr std::array named{kGetEmulatorVer,
                             kCommuStyleSet,
                             kSetVolAndLed,
                             kIniSystem,
                             kHardwareValidate,
                             kGetSerialID,
                             kJtagReset,
                             kJtagIR,
                             kJtagDR,
                             kJtagIRDR,
                             kCpuReset,
                             kCpuDack,
                             kCpuSwstop,
                             kCpuHalt,
                             kCpuGo,
                             kCpuStep,
                             kCpuStop,
                             kCpuGetPC,
                             kCpuSetPC,
                             kCpuGetACC,
                             kCpuSetACC,
                             kSetBreakPoint,
                             kKillBreakPoint,
                             kOcdsInstruction,
                             kMemoryReadCode,
                             kMemoryWriteCode,
                             kMemoryAccessModeNDACK,
                             kMemoryReadCodeNDACK,
                             kMemoryWriteCodeNDACK,
                             kFlashErase,
                             kSubSectorInFlashErase,
                             kReadWatchReport};
  std::array<Command, named.size() + 3 * protocol::kDataSpaces.size()> all{};
  std::size_t n = 0;
  for (const Command& c : named) all[n++] = c;
  for (const protocol::DataSpace& s : protocol::kDataSpaces) {
    all[n++] = kMemoryReadData.WithByte(s.read);
    all[n++] = kMemoryWriteData.WithByte(s.write);
    all[n++] = kMemoryWriteOneData.WithByte(s.write);
  }
  return all;
}
}  // namespace detail

// The whole table.
inline constexpr auto kCommands = detail::AllCommands();

}  // namespace zq::wire
