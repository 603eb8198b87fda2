// CPU run control and registers through libzqemu against the simulated
// probe: frames byte for byte, replies, the result code on every path, and
// the long wait of a halt.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "protocol/protocol.h"
#include "support/host.h"
#include "support/probe_suite.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

class CpuControl : public ProbeTest {};

const uint8_t kHaltBlock[8] = {0x00, 0xFF, 0x03, 0x90, 0x11, 0x22, 0x33, 0x44};
const Bytes kHaltFrame = {0x90, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0xFF, 0x03,
                          0x90, 0x11, 0x22, 0x33, 0x44, 0x5A, 0xA5};
uint8_t gReply[16];

int32_t Halt(uint8_t port) { return api().CpuHalt(port, 0xA1B2C3D4, kHaltBlock, 0x5A, 0xA5); }
int32_t HaltEx(uint8_t port, uint8_t* reply) {
  return api().CpuHaltEx(port, 0xA1B2C3D4, kHaltBlock, 0x5A, 0xA5, reply);
}

// Every entry point but CpuHaltEx, whose results differ. In this order on a
// halted target each one is accepted: CpuGo sets it running, CpuStop halts it.
const std::vector<Call> kCalls = {
    {"CpuReset", [](uint8_t p) { return api().CpuReset(p); }, {0x95}},
    {"CpuDack", [](uint8_t p) { return api().CpuDack(p, gReply); }, {0x96}},
    {"CpuSwstop", [](uint8_t p) { return api().CpuSwstop(p, gReply); }, {0x97}},
    {"CpuHalt", Halt, kHaltFrame},
    {"CpuStep", [](uint8_t p) { return api().CpuStep(p); }, {0x91}},
    {"CpuGetPC", [](uint8_t p) { return api().CpuGetPC(p, gReply); }, {0x99}},
    {"CpuSetPC", [](uint8_t p) { return api().CpuSetPC(p, 0x1234); }, {0x9A, 0x34, 0x12}},
    {"CpuGetACC", [](uint8_t p) { return api().CpuGetACC(p, gReply); }, {0x9B}},
    {"CpuSetACC", [](uint8_t p) { return api().CpuSetACC(p, 0xC3); }, {0x9C, 0xC3}},
    {"CpuGo", [](uint8_t p) { return api().CpuGo(p); }, {0x92}},
    {"CpuStop", [](uint8_t p) { return api().CpuStop(p); }, {0x93}},
};

TEST_F(CpuControl, CpuFramesAreSentByteForByte) {
  test::ExpectFrames(*probe, kCalls);
  test::ExpectFrames(*probe,
                     {{"CpuHaltEx", [](uint8_t p) { return HaltEx(p, gReply); }, kHaltFrame}});
  sim::Model m = probe->GetModel();
  EXPECT_EQ(sim::CoreOf(m).Acc(), 0xC3);
  ASSERT_TRUE(m.cpu.lastHalt.has_value());
  EXPECT_EQ(m.cpu.lastHalt->value, 0xA1B2C3D4u);
  EXPECT_TRUE(std::equal(kHaltBlock, kHaltBlock + 8, m.cpu.lastHalt->block.begin()));
  EXPECT_EQ(m.cpu.lastHalt->firstByte, 0x5A);
  EXPECT_EQ(m.cpu.lastHalt->secondByte, 0xA5);
}

TEST_F(CpuControl, CpuRegisterRepliesLandUnchanged) {
  probe->Update([](sim::Model& m) {
    m.cpu.core.pc = 0xBEEF;
    sim::CoreOf(m).SetAcc(0x03);
  });
  uint8_t pc[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(api().CpuGetPC(kPort, pc), ZQ_OK);
  EXPECT_EQ(Bytes(pc, pc + 3), (Bytes{0xEF, 0xBE, 0xEE})) << "two bytes as they came, no more";
  uint8_t acc[2] = {0xEE, 0xEE};
  EXPECT_EQ(api().CpuGetACC(kPort, acc), ZQ_OK);
  EXPECT_EQ(Bytes(acc, acc + 2), (Bytes{0x03, 0xEE}));
  EXPECT_EQ(api().CpuSetPC(kPort, 0x00FF), ZQ_OK);
  EXPECT_EQ(api().CpuSetACC(kPort, 0x00), ZQ_OK);
  sim::Model m = probe->GetModel();
  EXPECT_EQ(m.cpu.core.pc, 0x00FF);
  EXPECT_EQ(sim::CoreOf(m).Acc(), 0x00);
}

// The simulated target runs real 8051 code. This program counts A from 5 to
// 10, stores it in XDATA and spins in its final loop:
//   0x0000  LJMP 0x0100
//   0x0100  MOV A,#5
//   0x0102  INC A
//   0x0103  CJNE A,#0x0A,0x0102
//   0x0106  MOV DPTR,#0x1234
//   0x0109  MOVX @DPTR,A
//   0x010A  SJMP 0x010A
void LoadCounter(test::Probe& probe) {
  probe.Update([](sim::Model& m) {
    const Bytes start = {0x02, 0x01, 0x00};
    const Bytes body = {0x74, 0x05, 0x04, 0xB4, 0x0A, 0xFC, 0x90, 0x12, 0x34, 0xF0, 0x80, 0xFE};
    std::copy(start.begin(), start.end(), m.memory.code.begin());
    std::copy(body.begin(), body.end(), m.memory.code.begin() + 0x0100);
  });
}

// Polls CpuDack until the target halts; its last status, 0 while it runs.
uint8_t WaitForHalt(uint8_t port) {
  uint8_t status = 0;
  for (int i = 0; i < 200 && (status & 0x01) == 0; ++i) {
    EXPECT_EQ(api().CpuDack(port, &status), ZQ_OK);
    if ((status & 0x01) == 0) std::this_thread::sleep_for(10ms);
  }
  return status;
}

// Starts the target and waits for it to halt; its status then.
uint8_t GoUntilHalt(uint8_t port) {
  EXPECT_EQ(api().CpuGo(port), ZQ_OK);
  return WaitForHalt(port);
}

uint8_t ReadXdata(uint8_t port, uint16_t address) {
  uint8_t value = 0xEE;
  EXPECT_EQ(api().MemoryReadData(port, 0x80, &value, address, 1), ZQ_OK);
  return value;
}

uint8_t Acc(uint8_t port) {
  uint8_t acc = 0;
  EXPECT_EQ(api().CpuGetACC(port, &acc), ZQ_OK);
  return acc;
}

// Steps execute whole instructions; a run ends before the instruction at a
// breakpoint address, with status bit 0 "halted" and bit 1 "at breakpoint".
TEST_F(CpuControl, RunControlDrivesTheSimulatedTarget) {
  LoadCounter(*probe);
  ASSERT_EQ(api().CpuReset(kPort), ZQ_OK);
  EXPECT_EQ(Status(kPort), 0x01);
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);
  EXPECT_EQ(Pc(kPort), 0x0100) << "the LJMP's target";
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);
  EXPECT_EQ(Pc(kPort), 0x0102);
  EXPECT_EQ(Acc(kPort), 5);

  const BREAKPOINT bps[2] = {{.head0 = 1, .value0 = 0x010A}, {.head0 = 2, .value0 = 0x0106}};
  ASSERT_EQ(api().SetBreakPoint(kPort, 2, bps), ZQ_OK);
  EXPECT_EQ(GoUntilHalt(kPort), 0x03);
  EXPECT_EQ(Pc(kPort), 0x0106);
  EXPECT_EQ(Acc(kPort), 0x0A);
  EXPECT_EQ(ReadXdata(kPort, 0x1234), 0x00) << "the MOVX has not run yet";

  // A run from a breakpoint address executes the instruction there first.
  EXPECT_EQ(GoUntilHalt(kPort), 0x03);
  EXPECT_EQ(Pc(kPort), 0x010A);
  EXPECT_EQ(ReadXdata(kPort, 0x1234), 0x0A);
  // SJMP $ on a breakpoint: the jump runs, and lands on it again.
  EXPECT_EQ(GoUntilHalt(kPort), 0x03);
  EXPECT_EQ(Pc(kPort), 0x010A);

  // Without breakpoints the target runs until it is stopped, in its loop.
  ASSERT_EQ(api().killBreakPoint(kPort, 0xFF), ZQ_OK);
  const uint64_t before = probe->GetModel().cpu.core.cycles;
  EXPECT_EQ(api().CpuGo(kPort), ZQ_OK);
  EXPECT_TRUE(probe->WaitForModel([&](const sim::Model& m) {
    return m.cpu.core.cycles >= before + 1000;
  })) << "the target ran its loop";
  EXPECT_EQ(Status(kPort), 0x00) << "running";
  uint8_t pc[2];
  EXPECT_EQ(api().CpuGetPC(kPort, pc), ZQ_ERR_NO_ACK) << "registers need a halted target";
  EXPECT_EQ(api().CpuStep(kPort), ZQ_ERR_NO_ACK);
  EXPECT_EQ(api().CpuStop(kPort), ZQ_OK);
  EXPECT_EQ(Status(kPort), 0x01);
  EXPECT_EQ(Pc(kPort), 0x010A);
  EXPECT_EQ(api().CpuGo(kPort), ZQ_OK);
  uint8_t status = 0xEE;
  EXPECT_EQ(api().CpuSwstop(kPort, &status), ZQ_OK);
  EXPECT_EQ(status, 0x01) << "a software stop halts the target";

  // A reset restarts the CPU at the reset vector and keeps the memories.
  EXPECT_EQ(api().CpuReset(kPort), ZQ_OK);
  EXPECT_EQ(Pc(kPort), 0x0000);
  EXPECT_EQ(Acc(kPort), 0x00);
  EXPECT_EQ(ReadXdata(kPort, 0x1234), 0x0A);
}

// A step executes one instruction, also where a breakpoint is set; a step
// into a breakpoint address does not report it.
TEST_F(CpuControl, StepsExecuteOneInstructionOnBreakpointsToo) {
  LoadCounter(*probe);
  const BREAKPOINT bp = {.head0 = 0, .value0 = 0x0102};
  ASSERT_EQ(api().SetBreakPoint(kPort, 1, &bp), ZQ_OK);
  ASSERT_EQ(api().CpuSetPC(kPort, 0x0100), ZQ_OK);
  const uint16_t trace[] = {0x0102, 0x0103, 0x0102, 0x0103};
  for (uint16_t expected : trace) {
    EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);
    EXPECT_EQ(Pc(kPort), expected);
    EXPECT_EQ(Status(kPort), 0x01);
  }
  EXPECT_EQ(Acc(kPort), 7);
  EXPECT_EQ(probe->GetModel().cpu.steps, 4u);
}

// The registers the debugger reaches through the data spaces are the CPU's:
// a program's stack and SFR writes show there.
TEST_F(CpuControl, TheDataSpacesShowTheRunningProgramsState) {
  // 0x0000 MOV SP,#0x80; MOV R0,#0xC0; MOV @R0,#0x5A; PUSH 0x00 (R0);
  //        MOV P1,#0x3C; MOV B,#0x77; SJMP $
  probe->Update([](sim::Model& m) {
    const Bytes program = {0x75, 0x81, 0x80, 0x78, 0xC0, 0x76, 0x5A, 0xC0, 0x00,
                           0x75, 0x90, 0x3C, 0x75, 0xF0, 0x77, 0x80, 0xFE};
    std::copy(program.begin(), program.end(), m.memory.code.begin());
  });
  const BREAKPOINT bp = {.head0 = 0, .value0 = 0x000F};
  ASSERT_EQ(api().SetBreakPoint(kPort, 1, &bp), ZQ_OK);
  ASSERT_EQ(GoUntilHalt(kPort), 0x03);
  uint8_t ram[2] = {};
  ASSERT_EQ(api().MemoryReadData(kPort, 0x82, ram, 0x00C0, 1), ZQ_OK);
  ASSERT_EQ(api().MemoryReadData(kPort, 0x82, ram + 1, 0x0081, 1), ZQ_OK);
  EXPECT_EQ(Bytes(ram, ram + 2), (Bytes{0x5A, 0xC0})) << "@R0 and the pushed R0 in upper RAM";
  uint8_t sfrs[0x80] = {};
  ASSERT_EQ(api().MemoryReadData(kPort, 0x84, sfrs, 0x0080, 0x80), ZQ_OK);
  EXPECT_EQ(sfrs[0x81 - 0x80], 0x81) << "SP";
  EXPECT_EQ(sfrs[0x90 - 0x80], 0x3C) << "P1";
  EXPECT_EQ(sfrs[0xF0 - 0x80], 0x77) << "B";
  EXPECT_EQ(sfrs[0xA0 - 0x80], 0xFF) << "P2 as after reset";
}

// Data watches over the protocol: watch records through SetBreakPoint, runs
// that stop after the watched access with the at-watch status bit, and the
// watch report read as data from its own command byte.
class Watchpoints : public ProbeTest {
 protected:
  // MOV R7,#3; L: INC 31h; DJNZ R7,L; MOV DPTR,#1234h; MOVX @DPTR,A;
  // SETB 20h.3; MOV 30h,#1; SJMP $
  void Load() {
    probe->Update([](sim::Model& m) {
      const Bytes code = {0x7F, 0x03, 0x05, 0x31, 0xDF, 0xFC, 0x90, 0x12, 0x34,
                          0xF0, 0xD2, 0x03, 0x75, 0x30, 0x01, 0x80, 0xFE};
      std::copy(code.begin(), code.end(), m.memory.code.begin());
    });
  }
  static std::array<uint8_t, protocol::kWatchReportLength> Report() {
    std::array<uint8_t, protocol::kWatchReportLength> r{};
    EXPECT_EQ(api().MemoryReadData(kPort, op::kReadWatchReport, r.data(), 0,
                                   protocol::kWatchReportLength),
              ZQ_OK);
    return r;
  }
  // The report of a stop at `slot`, or of no watch stop.
  static std::array<uint8_t, protocol::kWatchReportLength> Stopped(uint8_t slot, uint8_t access = 0,
                                                                   protocol::WatchSpace space = {},
                                                                   uint16_t address = 0) {
    return {protocol::kWatchCapable,
            slot,
            access,
            static_cast<uint8_t>(space),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8)};
  }
  static std::array<uint8_t, protocol::kWatchReportLength> NoWatch() {
    return Stopped(protocol::kWatchNoSlot);
  }
};

BREAKPOINT Watch(uint8_t slot, uint8_t access, protocol::WatchSpace space, uint16_t first,
                 uint16_t count = 1) {
  return {.head0 = slot,
          .head1 = protocol::kRecordWatch,
          .head2 = protocol::WatchHead2(access, space),
          .value0 = first,
          .value1 = count};
}

constexpr uint8_t kRead = protocol::kWatchRead;
constexpr uint8_t kWrite = protocol::kWatchWrite;
constexpr uint8_t kAtWatch = protocol::kStatusHalted | protocol::kStatusAtWatch;
constexpr uint8_t kAtBreakpoint = protocol::kStatusHalted | protocol::kStatusAtBreakpoint;
using Space = protocol::WatchSpace;

TEST_F(Watchpoints, ARunStopsAfterTheWatchedAccessAndTheReportSaysWhich) {
  Load();
  ASSERT_EQ(api().CpuReset(kPort), ZQ_OK);
  EXPECT_EQ(Report(), NoWatch()) << "a probe with watches says so before any stop";
  const BREAKPOINT records[] = {
      {.head0 = 0, .head1 = protocol::kRecordCode, .value0 = 0x000C},
      {.head0 = 1, .head1 = protocol::kRecordCode, .value0 = 0x000F},
      Watch(2, kWrite, Space::kBit, 0x03),
      Watch(5, kWrite, Space::kXdata, 0x1234),
      Watch(7, kRead | kWrite, Space::kIdata, 0x20),
      Watch(9, kRead, Space::kIdata, 0x30),  // MOV 30h,#1 only writes it
      Watch(10, kWrite, Space::kSfr, 0x90),  // never written
  };
  ASSERT_EQ(api().SetBreakPoint(kPort, std::size(records), records), ZQ_OK);

  // After the MOVX, before the SETB.
  EXPECT_EQ(GoUntilHalt(kPort), kAtWatch);
  EXPECT_EQ(Pc(kPort), 0x000A);
  EXPECT_EQ(Report(), Stopped(5, kWrite, Space::kXdata, 0x1234));
  // SETB 20h.3 reads and writes bit 3 (slot 2) and byte 0x20 (slot 7): the
  // lower slot, the write. It leaves the PC on the breakpoint at 0x000C.
  EXPECT_EQ(GoUntilHalt(kPort), kAtWatch | protocol::kStatusAtBreakpoint);
  EXPECT_EQ(Pc(kPort), 0x000C);
  EXPECT_EQ(Report(), Stopped(2, kWrite, Space::kBit, 0x03));
  // A part of the report from its own address.
  uint8_t address[2] = {};
  EXPECT_EQ(
      api().MemoryReadData(kPort, op::kReadWatchReport, address, protocol::kWatchReportAddress, 2),
      ZQ_OK);
  EXPECT_EQ(address[0], 0x03);
  // The run from the breakpoint executes MOV 30h,#1, which no record meets,
  // and stops at the code breakpoint: no watch slot.
  EXPECT_EQ(GoUntilHalt(kPort), kAtBreakpoint);
  EXPECT_EQ(Pc(kPort), 0x000F);
  EXPECT_EQ(Report(), NoWatch());
}

// A step over a watched access reports it as a run does; killBreakPoint
// clears watch slots as it clears code slots.
TEST_F(Watchpoints, AStepReportsTheWatchedAccessItMade) {
  Load();
  const BREAKPOINT records[] = {Watch(3, kRead, Space::kIdata, 0x31),
                                Watch(4, kRead | kWrite, Space::kIdata, 0x07)};
  ASSERT_EQ(api().SetBreakPoint(kPort, 2, records), ZQ_OK);
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);  // MOV R7,#3: R7 is RAM 0x07
  EXPECT_EQ(Status(kPort), kAtWatch);
  EXPECT_EQ(Report(), Stopped(4, kWrite, Space::kIdata, 0x07));
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);  // INC 31h reads and writes; slot 3 watches reads
  EXPECT_EQ(Pc(kPort), 0x0004);
  EXPECT_EQ(Status(kPort), kAtWatch);
  EXPECT_EQ(Report(), Stopped(3, kRead, Space::kIdata, 0x31));
  ASSERT_EQ(api().killBreakPoint(kPort, 3), ZQ_OK);
  ASSERT_EQ(api().killBreakPoint(kPort, 4), ZQ_OK);
  EXPECT_FALSE(probe->GetModel().breakpoints.slots[3].has_value());
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);  // DJNZ R7: watched no more
  EXPECT_EQ(api().CpuStep(kPort), ZQ_OK);  // INC 31h
  EXPECT_EQ(Pc(kPort), 0x0004);
  EXPECT_EQ(Status(kPort), protocol::kStatusHalted);
  EXPECT_EQ(Report(), NoWatch());
}

// A watch record that names no data addresses is refused with its frame,
// and reads of the report beyond its end are refused.
TEST_F(Watchpoints, RecordsAndReportReadsBeyondTheirBoundsAreRefused) {
  const BREAKPOINT code = {.head0 = 0, .value0 = 0x0100};
  const BREAKPOINT bad[] = {
      Watch(1, kWrite, Space::kIdata, 0x30, 0),      // no bytes
      Watch(1, 0, Space::kIdata, 0x30),              // no access
      Watch(1, kRead, Space::kSfr, 0x7F),            // below the SFRs
      Watch(1, kRead, Space::kIdata, 0xFF, 2),       // past internal RAM
      Watch(1, kRead, Space::kXdata, 0xFFFF, 2),     // past XDATA
      Watch(1, kRead, static_cast<Space>(4), 0x30),  // no such space
  };
  for (const BREAKPOINT& record : bad) {
    SCOPED_TRACE(testing::Message() << "head2 " << int(record.head2) << " first " << record.value0
                                    << " count " << record.value1);
    const BREAKPOINT frame[2] = {code, record};
    EXPECT_EQ(api().SetBreakPoint(kPort, 2, frame), ZQ_ERR_NO_ACK);
    EXPECT_FALSE(probe->GetModel().breakpoints.slots[0].has_value()) << "none of the frame kept";
  }
  uint8_t buffer[8] = {};
  EXPECT_EQ(api().MemoryReadData(kPort, op::kReadWatchReport, buffer, 0, 7), ZQ_ERR_NO_ACK);
  EXPECT_EQ(api().MemoryReadData(kPort, op::kReadWatchReport, buffer, 5, 2), ZQ_ERR_NO_ACK);
  EXPECT_EQ(api().MemoryReadData(kPort, op::kReadWatchReport, buffer, 5, 1), ZQ_OK);
}

TEST_F(CpuControl, CpuRepliesOnEveryPath) {
  struct Case {
    const char* name;
    std::function<int32_t(uint8_t*)> run;
    uint8_t opcode;
    std::size_t length;
  };
  const Case cases[] = {
      {"CpuDack", [](uint8_t* d) { return api().CpuDack(kPort, d); }, 0x96, 1},
      {"CpuSwstop", [](uint8_t* d) { return api().CpuSwstop(kPort, d); }, 0x97, 1},
      {"CpuGetPC", [](uint8_t* d) { return api().CpuGetPC(kPort, d); }, 0x99, 2},
      {"CpuGetACC", [](uint8_t* d) { return api().CpuGetACC(kPort, d); }, 0x9B, 1},
  };
  probe->Update([](sim::Model& m) { m.cpu.core.pc = 0x2211; });
  for (const Case& c : cases) {
    Bytes dest(3, 0xEE);
    Inject({.kind = sim::Fault::kRefuse, .opcode = c.opcode, .ackByte = 0x00});
    EXPECT_EQ(c.run(dest.data()), ZQ_ERR_NO_ACK) << c.name;
    EXPECT_EQ(dest, Bytes(3, 0xEE)) << c.name << ": untouched after a refusal";

    Inject({.kind = sim::Fault::kShortReply, .opcode = c.opcode, .replyBytes = c.length - 1});
    EXPECT_EQ(c.run(dest.data()), ZQ_ERR_SHORT_REPLY) << c.name;
    EXPECT_EQ(dest[c.length - 1], 0xEE) << c.name << ": the missing byte is left alone";
  }
  Bytes pc(2, 0xEE);
  Inject({.kind = sim::Fault::kShortReply, .opcode = 0x99, .replyBytes = 1});
  EXPECT_EQ(api().CpuGetPC(kPort, pc.data()), ZQ_ERR_SHORT_REPLY);
  EXPECT_EQ(pc, (Bytes{0x11, 0xEE})) << "what arrived stays";
}

TEST_F(CpuControl, CpuRefusalsAndPortZero) {
  test::ExpectRefusalsFailAtOnce(*probe, kCalls);
  test::ExpectPortZeroSendsNothing(
      *probe, {{"CpuHaltEx", [](uint8_t p) { return HaltEx(p, gReply); }, {}}});
  test::ExpectPortZeroSendsNothing(*probe, kCalls);
}

// CpuHaltEx reports the probe's own answer and reads the 4-byte halt reply
// (program counter, accumulator, status in this simulator) in every case.
TEST_F(CpuControl, CpuHaltExReturnsTheProbesAnswer) {
  struct Case {
    const char* what;
    uint8_t haltAck;
    std::optional<sim::Fault> fault;
    int32_t result;
    Bytes reply;
  };
  const Case cases[] = {
      {"accepted", 3, {}, ZQ_OK, {0x34, 0x12, 0x77, 0x01, 0xEE}},
      {"answered 5", 5, {}, 5, {0x34, 0x12, 0x77, 0x01, 0xEE}},
      {"accepted, reply short",
       3,
       sim::Fault{.kind = sim::Fault::kShortReply, .replyBytes = 2},
       ZQ_OK,
       {0x34, 0x12, 0xEE, 0xEE, 0xEE}},
      {"answered 0, no reply",
       3,
       sim::Fault{.kind = sim::Fault::kRefuse, .ackByte = 0x00},
       0,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"answered 1, no reply",
       3,
       sim::Fault{.kind = sim::Fault::kRefuse, .ackByte = 0x01},
       1,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"answered 0xFF, no reply",
       3,
       sim::Fault{.kind = sim::Fault::kRefuse, .ackByte = 0xFF},
       0xFF,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    probe->Update([&](sim::Model& m) {
      m.cpu = {};
      m.cpu.core.pc = 0x1234;
      sim::CoreOf(m).SetAcc(0x77);
      m.cpu.haltAck = c.haltAck;
    });
    if (c.fault) Inject(*c.fault);
    Bytes reply(5, 0xEE);
    EXPECT_EQ(HaltEx(kPort, reply.data()), c.result) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

TEST_F(CpuControl, CpuHaltFailsOnAnyAnswerButThree) {
  probe->Update([](sim::Model& m) { m.cpu.haltAck = 5; });
  EXPECT_EQ(Halt(kPort), ZQ_ERR_NO_ACK);
  probe->Update([](sim::Model& m) { m.cpu.haltAck = 3; });
  EXPECT_EQ(Halt(kPort), ZQ_OK);
}

TEST_F(CpuControl, AHangUpDuringAHaltGivesMinusOneAtOnce) {
  if (test::UnderWine()) {
    GTEST_SKIP() << "Wine reads a hung-up pseudo-terminal as silence, which a halt waits out "
                    "for 2800 attempts";
  }
  for (bool extended : {false, true}) {
    Inject({.kind = sim::Fault::kHangUp, .opcode = 0x90});
    uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    testing::internal::CaptureStdout();
    int32_t r = 0;
    const long ms = ElapsedMs([&] { r = extended ? HaltEx(kPort, reply) : Halt(kPort); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ZQ_ERR_NO_ACK) << "no byte at all";
    EXPECT_LT(ms, 500) << "the remaining attempts end at once";
    EXPECT_EQ(out, "\nReadFile failed with last err:5\n");
    EXPECT_EQ(Bytes(reply, reply + 4), Bytes(4, 0xEE));
  }
}

// A running target that takes 6 s to halt: longer than any 20-attempt wait
// would allow, and well within the halt's 2800. It spins in SJMP $.
TEST_F(CpuControl, CpuHaltExWaitsUntilTheRunningTargetHalts) {
  probe->Update([](sim::Model& m) {
    m.memory.code[0x4321] = 0x80;
    m.memory.code[0x4322] = 0xFE;
    m.cpu.running = true;
    m.cpu.core.pc = 0x4321;
    m.cpu.haltDelayMs = 6000;
  });
  uint8_t reply[4] = {};
  int32_t r = -99;
  const long ms = ElapsedMs([&] { r = HaltEx(kPort, reply); });
  EXPECT_EQ(r, ZQ_OK);
  EXPECT_GE(ms, 6000);
  EXPECT_LE(ms, 6600);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x21, 0x43, 0x00, 0x01})) << "halted";
  EXPECT_FALSE(probe->GetModel().cpu.running);
}

TEST_F(CpuControl, AHaltHoldsThePortUntilTheTargetHalts) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine does not enforce exclusive opens of COM ports";
  probe->Update([](sim::Model& m) {
    m.cpu.running = true;
    m.cpu.haltDelayMs = 1500;
  });
  int32_t halt = -99;
  long ms = 0;
  std::thread holder([&] { ms = ElapsedMs([&] { halt = Halt(kPort); }); });
  ASSERT_TRUE(probe->WaitForFrames(1, 2s));
  EXPECT_EQ(api().CpuStop(kPort), ZQ_ERR_PORT) << "the stop cannot reach the probe";
  holder.join();
  EXPECT_EQ(halt, ZQ_OK);
  EXPECT_GE(ms, 1500);
  EXPECT_EQ(Frames().size(), 1u);
}

}  // namespace
}  // namespace zq
