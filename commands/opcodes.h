// Command bytes of the probe, one per command (the first byte of a frame):
// the library builds its frames with them and the probe simulator answers
// by them.
#pragma once

#include <cstdint>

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

// The erase frames have the layout of a one-byte code write of this byte.
inline constexpr uint8_t kEraseDataByte = 0x88;

// Modes of the access-mode frame that the block transfers use.
inline constexpr uint8_t kModeEnd = 0;
inline constexpr uint8_t kModeWrite = 2;
inline constexpr uint8_t kModeRead = 4;

}  // namespace zq::op
