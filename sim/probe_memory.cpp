// Data and code memory, streamed access and flash erase.
//
// Data frames reach the target CPU's memories, one space per command pair
// of the host's convention (protocol::kDataSpaces: XDATA, internal RAM as
// indirect addressing sees it, the SFRs as direct addressing sees them).
// An access that reaches outside its space is refused whole; one of no bytes
// touches nothing and is accepted.
//
// The data-read frame with the command byte 0xA0 reads the watch report
// (protocol::kWatchReport*, any part of its 6 bytes): that this probe takes
// data watch records, and which record stopped the last run or step, what
// the instruction did there and where (no slot when it stopped otherwise).
//
// Code frames (0x86 read, 0x87 write) name their target with the
// indirect-register pair they carry:
//   0xFF, 0x00  program memory (flash: programming clears bits only);
//   0x0E, 0xA5  the small separate area, addresses below 0x100;
//   any other   nothing to read or write: a one-byte 0x87 write of 0x88 with
//               such a pair is the sub-sector erase of the 128 bytes that hold
//               its address; every other such frame is refused.
// A sub-sector erase frame is byte for byte a one-byte code write of 0x88, so
// the pair is what tells them apart: with the program-memory pair the frame
// programs 0x88, as the last block of a block write may well do.
#include <algorithm>

#include "probe.h"
#include "protocol/protocol.h"

namespace zq::sim {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr auto kSubSectorMask = static_cast<uint16_t>(~(protocol::kSubSectorSize - 1));

enum class Target : uint8_t { kProgram, kArea, kOther };

uint16_t Address(Bytes f, std::size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

// The header shared by code and erase frames: command byte, indirect-address
// value, 0x94, indirect-data value, 0x95, address, count.
bool CodeHeaderValid(Bytes f) {
  return f.size() >= 8 && f[2] == op::kIndirectAddressRegister && f[4] == op::kIndirectDataRegister;
}

Target TargetOf(Bytes f) {
  if (f[1] == op::kProgramIndirectAddress && f[3] == op::kProgramIndirectData) {
    return Target::kProgram;
  }
  if (f[1] == op::kAreaIndirectAddress && f[3] == op::kAreaIndirectData) return Target::kArea;
  return Target::kOther;
}

// Bytes from `memory` at `address` on, the address wrapping at its size.
template <std::size_t N>
void ReadFrom(const std::array<uint8_t, N>& memory, uint16_t address, std::size_t count,
              std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(memory[(address + i) % N]);
}

template <std::size_t N>
void WriteTo(std::array<uint8_t, N>& memory, uint16_t address, Bytes data) {
  for (std::size_t i = 0; i < data.size(); ++i) memory[(address + i) % N] = data[i];
}

void Program(MemoryModel& m, uint16_t address, Bytes data) {
  for (std::size_t i = 0; i < data.size(); ++i) m.code[(address + i) % kCodeSize] &= data[i];
}

bool InArea(uint16_t address, std::size_t count) { return address + count <= kAreaSize; }

enum class Space : uint8_t { kXdata, kIram, kSfr };

// The spaces in the order of protocol::kDataSpaces, which span the chip's
// memories.
static_assert(protocol::kDataSpaces[0].read == protocol::kXdata.read &&
              protocol::kXdata.last + 1 == isa8051::kXdataSize);
static_assert(protocol::kDataSpaces[1].read == protocol::kIdata.read &&
              protocol::kIdata.last + 1 == isa8051::kIramSize);
static_assert(protocol::kDataSpaces[2].read == protocol::kSfr.read &&
              protocol::kSfr.first == isa8051::kSfrBase &&
              protocol::kSfr.last + 1 == isa8051::kSfrBase + isa8051::kSfrSize);

Space SpaceOf(uint8_t command) { return static_cast<Space>((command - op::kDataSpaceFirst) / 2); }

// Internal RAM as far as the chip has it (CpuModel::iram).
bool InSpace(const Model& model, Space space, uint16_t address, std::size_t count) {
  const protocol::DataSpace& s = protocol::kDataSpaces[static_cast<std::size_t>(space)];
  const std::size_t end = space == Space::kIram ? model.cpu.iram : s.last + 1;
  return count == 0 || (address >= s.first && address + count <= end);
}

uint8_t ReadByte(Model& model, Space space, uint16_t address) {
  switch (space) {
    case Space::kXdata:
      return model.memory.xdata[address];
    case Space::kIram:
      return CoreOf(model).ReadIndirect(static_cast<uint8_t>(address));
    case Space::kSfr:
      break;
  }
  return CoreOf(model).ReadDirect(static_cast<uint8_t>(address));
}

void WriteByte(Model& model, Space space, uint16_t address, uint8_t value) {
  switch (space) {
    case Space::kXdata:
      model.memory.xdata[address] = value;
      return;
    case Space::kIram:
      CoreOf(model).WriteIndirect(static_cast<uint8_t>(address), value);
      return;
    case Space::kSfr:
      CoreOf(model).WriteDirect(static_cast<uint8_t>(address), value);
      return;
  }
}

std::array<uint8_t, protocol::kWatchReportLength> WatchReport(const CpuModel& cpu) {
  std::array<uint8_t, protocol::kWatchReportLength> r{};
  r[protocol::kWatchReportCapabilities] = protocol::kWatchCapable;
  r[protocol::kWatchReportSlot] = protocol::kWatchNoSlot;
  if (const auto& w = cpu.watchStop) {
    r[protocol::kWatchReportSlot] = w->slot;
    r[protocol::kWatchReportAccess] = w->access;
    r[protocol::kWatchReportSpace] = w->space;
    r[protocol::kWatchReportAddress] = static_cast<uint8_t>(w->address);
    r[protocol::kWatchReportAddress + 1] = static_cast<uint8_t>(w->address >> 8);
  }
  return r;
}

bool ReadWatchReport(const Model& model, Bytes f, Answer& a) {
  if (f.size() != wire::kReadWatchReport.FrameLength()) return false;
  const uint16_t address = Address(f, 1);
  const uint8_t count = f[wire::kReadWatchReport.countAt];
  if (address + count > protocol::kWatchReportLength) return false;
  const auto report = WatchReport(model.cpu);
  a.reply.assign(report.begin() + address, report.begin() + address + count);
  return true;
}

bool ReadData(Model& model, Bytes f, Answer& a) {
  if (f.size() != wire::kMemoryReadData.FrameLength()) return false;
  const Space space = SpaceOf(f[0]);
  const uint16_t address = Address(f, 1);
  if (!InSpace(model, space, address, f[3])) return false;
  for (std::size_t i = 0; i < f[3]; ++i) {
    a.reply.push_back(ReadByte(model, space, static_cast<uint16_t>(address + i)));
  }
  return true;
}

// MemoryWriteData sends 4 + count bytes, MemoryWriteOneData always 5 with
// one data byte whatever its count byte says.
bool WriteData(Model& model, Bytes f) {
  if (f.size() != wire::kMemoryWriteData.FrameLength(f[wire::kMemoryWriteData.countAt]) &&
      f.size() != wire::kMemoryWriteOneData.FrameLength()) {
    return false;
  }
  const Space space = SpaceOf(f[0]);
  const uint16_t address = Address(f, 1);
  const Bytes data = f.subspan(wire::kMemoryWriteData.length);
  if (!InSpace(model, space, address, data.size())) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    WriteByte(model, space, static_cast<uint16_t>(address + i), data[i]);
  }
  return true;
}

bool ReadCode(MemoryModel& m, Bytes f, Answer& a) {
  if (f.size() != wire::kMemoryReadCode.FrameLength() || !CodeHeaderValid(f)) return false;
  const uint16_t address = Address(f, 5);
  const uint8_t count = f[7];
  switch (TargetOf(f)) {
    case Target::kProgram:
      ReadFrom(m.code, address, count, a.reply);
      return true;
    case Target::kArea:
      if (!InArea(address, count)) return false;
      ReadFrom(m.area, address, count, a.reply);
      return true;
    case Target::kOther:
      break;
  }
  return false;
}

bool WriteCode(MemoryModel& m, Bytes f) {
  if (!CodeHeaderValid(f) ||
      f.size() != wire::kMemoryWriteCode.FrameLength(f[wire::kMemoryWriteCode.countAt])) {
    return false;
  }
  const uint16_t address = Address(f, 5);
  const Bytes data = f.subspan(wire::kMemoryWriteCode.length);
  switch (TargetOf(f)) {
    case Target::kProgram:
      Program(m, address, data);
      return true;
    case Target::kArea:
      if (!InArea(address, data.size())) return false;
      WriteTo(m.area, address, data);
      return true;
    case Target::kOther:
      if (data.size() != 1 || data[0] != op::kEraseDataByte) return false;
      std::fill_n(m.code.begin() + (address & kSubSectorMask), protocol::kSubSectorSize, kErased);
      return true;
  }
  return false;
}

bool ChipErase(MemoryModel& m, Bytes f) {
  if (f.size() != wire::kFlashErase.FrameLength() || !CodeHeaderValid(f) || f[7] != 1 ||
      f[8] != op::kEraseDataByte) {
    return false;
  }
  m.code.fill(kErased);
  return true;
}

bool AccessMode(MemoryModel& m, Bytes f) {
  if (f.size() != wire::kMemoryAccessModeNDACK.FrameLength()) return false;
  const uint8_t mode = f[3];
  if (mode != op::kModeEnd && mode != op::kModeWrite && mode != op::kModeRead) return false;
  m.streamMode = mode;
  m.streamAddress = Address(f, 1);
  return true;
}

bool StreamRead(MemoryModel& m, Bytes f, Answer& a) {
  if (f.size() != wire::kMemoryReadCodeNDACK.FrameLength() || m.streamMode != op::kModeRead) {
    return false;
  }
  ReadFrom(m.code, m.streamAddress, f[1], a.reply);
  m.streamAddress = static_cast<uint16_t>(m.streamAddress + f[1]);
  return true;
}

bool StreamWrite(MemoryModel& m, Bytes f) {
  const wire::Command& row = wire::kMemoryWriteCodeNDACK;
  if (f.size() != row.FrameLength(f[row.countAt]) || m.streamMode != op::kModeWrite) return false;
  Program(m, m.streamAddress, f.subspan(row.length));
  m.streamAddress = static_cast<uint16_t>(m.streamAddress + f[1]);
  return true;
}

}  // namespace

bool RespondMemory(Model& model, std::span<const uint8_t> f, Answer& a) {
  MemoryModel& m = model.memory;
  bool accepted = false;
  switch (f[0]) {
    case op::kReadXdata:
    case op::kReadIdata:
    case op::kReadSfr:
      accepted = ReadData(model, f, a);
      break;
    case op::kWriteXdata:
    case op::kWriteIdata:
    case op::kWriteSfr:
      accepted = f.size() >= wire::kMemoryWriteData.length && WriteData(model, f);
      break;
    case op::kReadWatchReport:
      accepted = ReadWatchReport(model, f, a);
      break;
    case op::kMemoryReadCode:
      accepted = ReadCode(m, f, a);
      break;
    case op::kMemoryWriteCode:
      accepted = WriteCode(m, f);
      break;
    case op::kFlashErase:
      accepted = ChipErase(m, f);
      break;
    case op::kAccessModeNDACK:
      accepted = AccessMode(m, f);
      break;
    case op::kReadCodeNDACK:
      accepted = StreamRead(m, f, a);
      break;
    case op::kWriteCodeNDACK:
      accepted = StreamWrite(m, f);
      break;
    default:
      return false;
  }
  if (!accepted) {
    a.ack = kRefusal;
    a.reply.clear();
  }
  return true;
}

}  // namespace zq::sim
