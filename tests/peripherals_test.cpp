// The 8052's peripherals in the core, on hand-assembled programs, against
// the documented figures: interrupt latency and the hardware LCALL, the two
// priority levels and the polling order, the one instruction after RETI or a
// write to IE, INT0 by edge and by level from the pins, idle mode, and the
// serial port's frame times, reception and SM2 filtering. (The timers are
// compared with s51 step by step in reference_test.cpp.)
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "isa8051/core.h"
#include "support/core_fixture.h"

namespace zq::isa8051 {
namespace {

using Bytes = std::vector<uint8_t>;

class Peripherals : public CoreFixture {
 protected:
  // Steps until the PC is `pc` (at most `limit` steps); false if it never is.
  bool StepTo(uint16_t pc, unsigned limit = 100000) {
    for (unsigned i = 0; i < limit && core.Pc() != pc; ++i) core.Step();
    return core.Pc() == pc;
  }
  [[nodiscard]] uint8_t Sfr(uint8_t address) { return core.ReadDirect(address); }
  [[nodiscard]] uint16_t StackedPc() const {
    return static_cast<uint16_t>(state.iram[core.Sp()] << 8 | state.iram[core.Sp() - 1]);
  }
};

// Timer 0 overflows in the cycle of the NOP at 0x41; the flag is polled in
// the next cycle (the NOP at 0x42), and the hardware LCALL of two cycles
// follows that instruction: three machine cycles from the flag to the
// handler's first instruction, the documented minimum.
TEST_F(Peripherals, AnInterruptIsEnteredByATwoCycleCallAfterThePollingCycle) {
  Load({0x02, 0x00, 0x30});       // LJMP 0x0030
  Load({0x0F, 0x32}, 0x000B);     // INC R7; RETI
  Load({0x75, 0x89, 0x02,         // MOV TMOD,#0x02
        0x75, 0x8C, 0xFC,         // MOV TH0,#0xFC
        0x75, 0x8A, 0xFC,         // MOV TL0,#0xFC
        0x75, 0xA8, 0x82,         // MOV IE,#0x82
        0xD2, 0x8C,               // SETB TR0 (ends at 0x3E)
        0x00, 0x00, 0x00, 0x00,   // NOP x4: TL0 FD, FE, FF, 00 (overflow at 0x41)
        0x00, 0x00, 0x80, 0xFE},  // NOP; NOP; SJMP $
       0x0030);
  ASSERT_TRUE(StepTo(0x0041));
  core.Step();
  EXPECT_EQ(core.Pc(), 0x0042);
  EXPECT_NE(Sfr(sfr::kTcon) & 0x20, 0) << "TF0 set by the overflow";
  const uint64_t before = core.Cycles();
  EXPECT_EQ(core.Step(), 3u) << "the NOP of the polling cycle and the two-cycle call";
  EXPECT_EQ(core.Pc(), 0x000B);
  EXPECT_EQ(StackedPc(), 0x0043);
  EXPECT_EQ(Sfr(sfr::kTcon) & 0x20, 0) << "the entry clears TF0";
  EXPECT_EQ(Sfr(sfr::kTl0), 0xFF) << "the timer ran through the call";
  EXPECT_EQ(core.Cycles() - before, 3u);
  EXPECT_EQ(state.periph.interrupts, 1u);
  core.Step();
  core.Step();  // RETI
  EXPECT_EQ(core.Pc(), 0x0043);
  EXPECT_EQ(core.R(7), 1);
}

// Sources of one level are taken in polling order; a high-priority source
// interrupts a low-priority handler, a low one waits for its RETI, and RETI
// gives back the level it ends.
TEST_F(Peripherals, PrioritiesNestAndThePollingOrderDecides) {
  // LJMP 0x0030. Main: MOV IP,#0x02 (timer 0 high); MOV IE,#0x93 (EA, ES,
  // ET0, EX0); SETB IT0; SETB IE0; SETB TI; SJMP $ (0x3C). IE0 (0x03) before
  // TI (0x23).
  Load({0x02, 0x00, 0x30});
  Load({0x75, 0xB8, 0x02, 0x75, 0xA8, 0x93, 0xD2, 0x88, 0xD2, 0x89, 0xD2, 0x99, 0x80, 0xFE},
       0x0030);
  // INT0 at 0x03: SETB TF0; NOP; NOP; MOV 0x30,R7; RETI. Timer 0 (high)
  // nests after the NOP of the polling cycle; the serial request waits.
  Load({0xD2, 0x8D, 0x00, 0x00, 0x8F, 0x30, 0x32}, 0x0003);
  // Timer 0 at 0x0B: INC R7; RETI.
  Load({0x0F, 0x32}, 0x000B);
  // Serial at 0x23: CLR TI; MOV 0x31,R7; INC R7; RETI.
  Load({0xC2, 0x99, 0x8F, 0x31, 0x0F, 0x32}, 0x0023);
  ASSERT_TRUE(StepTo(0x0003, 20));
  EXPECT_EQ(StackedPc(), 0x003C) << "entered after SETB TI, which IE0 preceded";
  ASSERT_TRUE(StepTo(0x000C, 20));
  EXPECT_EQ(state.periph.inService, 3) << "a high handler inside a low one";
  EXPECT_EQ(StackedPc(), 0x0006) << "entered after the NOP at 0x0005";
  core.Step();  // the timer's RETI
  EXPECT_EQ(core.Pc(), 0x0006);
  EXPECT_EQ(state.periph.inService, 1);
  ASSERT_TRUE(StepTo(0x0023, 20));
  EXPECT_EQ(state.iram[0x30], 1) << "the INT0 handler ran on after the timer's";
  ASSERT_TRUE(StepTo(0x003C, 20));
  EXPECT_EQ(state.iram[0x31], 1);
  EXPECT_EQ(core.R(7), 2);
  EXPECT_EQ(state.periph.inService, 0);
  EXPECT_EQ(state.periph.interrupts, 3u);
}

// After RETI, and after a write to IE or IP, one more instruction runs
// before an interrupt is taken. TI stays set (the handler is only RETI), so
// the program advances one instruction per entry.
TEST_F(Peripherals, OneInstructionRunsAfterRetiAndAfterAWriteToIe) {
  // SETB TI; MOV IE,#0x90; INC A; INC A; INC A; SJMP $.
  Load({0xD2, 0x99, 0x75, 0xA8, 0x90, 0x04, 0x04, 0x04, 0x80, 0xFE});
  Load({0x32}, 0x0023);
  std::vector<uint16_t> pcs;
  for (int i = 0; i < 7; ++i) {
    core.Step();
    pcs.push_back(core.Pc());
  }
  EXPECT_EQ(pcs, (std::vector<uint16_t>{0x0002, 0x0005, 0x0023, 0x0006, 0x0023, 0x0007, 0x0023}));
  EXPECT_EQ(core.Acc(), 3);
}

// INT0 from the pin P3.2: with IT0 a falling edge sets IE0 (cleared on
// entry); without it IE0 follows the pin's level and the handler runs again
// while the pin stays low.
TEST_F(Peripherals, Int0ComesFromThePinByEdgeOrByLevel) {
  // LJMP 0x0030; MOV IE,#0x81; SETB IT0; SJMP $. INT0: INC R7; RETI.
  Load({0x02, 0x00, 0x30});
  Load({0x75, 0xA8, 0x81, 0xD2, 0x88, 0x80, 0xFE}, 0x0030);
  Load({0x0F, 0x32}, 0x0003);
  ASSERT_TRUE(StepTo(0x0035));
  core.DrivePins(3, 0xFB);  // the outside pulls P3.2 low
  EXPECT_EQ(Sfr(sfr::kP3), 0xFB) << "a port reads its pins";
  core.Run(200);
  EXPECT_EQ(core.R(7), 1) << "one edge, one entry";
  EXPECT_EQ(Sfr(sfr::kTcon) & 0x02, 0) << "IE0 cleared on entry";
  core.DrivePins(3, 0xFF);
  core.Run(200);
  EXPECT_EQ(core.R(7), 1);
  // Level-triggered: CLR IT0 by hand, then the pin held low.
  core.WriteBit(0x88, false);
  core.DrivePins(3, 0xFB);
  core.Run(100);
  EXPECT_GT(core.R(7), 10) << "entered again and again while the pin is low";
  core.DrivePins(3, 0xFF);
  core.Run(10);
  const uint8_t entries = core.R(7);
  core.Run(200);
  EXPECT_EQ(core.R(7), entries);
  EXPECT_EQ(Sfr(sfr::kTcon) & 0x02, 0) << "IE0 follows the released pin";
}

// Read-modify-write instructions read a port's latch, other reads its pins.
TEST_F(Peripherals, ReadModifyWriteReadsTheLatchAndMovReadsThePins) {
  // ORL P1,#0x00; MOV A,P1.
  Load({0x43, 0x90, 0x00, 0xE5, 0x90});
  core.DrivePins(1, 0x0F);
  core.Step();
  EXPECT_EQ(state.sfr[sfr::kP1 - kSfrBase], 0xFF) << "the latch kept its ones";
  core.Step();
  EXPECT_EQ(core.Acc(), 0x0F);
}

// ORL PCON,#1 idles the CPU: cycles pass and no instruction runs until an
// interrupt, whose RETI returns after the ORL.
TEST_F(Peripherals, IdleWaitsForAnInterrupt) {
  // LJMP 0x0030; MOV TMOD,#0x02; MOV IE,#0x82; SETB TR0; ORL PCON,#0x01;
  // INC A; SJMP $ (0x3C).
  Load({0x02, 0x00, 0x30});
  Load({0x75, 0x89, 0x02, 0x75, 0xA8, 0x82, 0xD2, 0x8C, 0x43, 0x87, 0x01, 0x04, 0x80, 0xFE},
       0x0030);
  Load({0x0F, 0x32}, 0x000B);
  const RunResult idle = core.Run(200);
  EXPECT_EQ(core.Pc(), 0x003B) << "not yet: timer 0 overflows after 256 cycles";
  EXPECT_NE(Sfr(sfr::kPcon) & 1, 0);
  EXPECT_EQ(idle.instructions, 5u);
  EXPECT_GE(idle.cycles, 200u);
  ASSERT_TRUE(StepTo(0x000B));
  EXPECT_EQ(Sfr(sfr::kPcon) & 1, 0) << "the interrupt ends idle";
  ASSERT_TRUE(StepTo(0x003C, 10));
  EXPECT_EQ(core.Acc(), 1) << "RETI returned to the instruction after the ORL";
}

// An idle CPU with nothing to wake it spends a run's whole budget, and
// wakes on the interrupt of a timer that overflows far ahead at its cycle.
TEST_F(Peripherals, IdleSpendsTheBudgetUntilSomethingWakesIt) {
  // ORL PCON,#0x01; INC A; SJMP $.
  Load({0x43, 0x87, 0x01, 0x04, 0x80, 0xFE});
  const RunResult still = core.Run(50'000'000);
  EXPECT_EQ(still.instructions, 1u);
  EXPECT_EQ(still.cycles, 50'000'000u);
  EXPECT_EQ(core.Pc(), 0x0003);
  // LJMP 0x0030; timer 0: RETI. MOV TMOD,#0x01; MOV IE,#0x82; SETB TR0;
  // ORL PCON,#0x01 (idle from cycle 7); INC A; SJMP $. TL0 and TH0 count
  // 65536 cycles to the overflow.
  state = State{};
  Load({0x02, 0x00, 0x30});
  Load({0x32}, 0x000B);
  Load({0x75, 0x89, 0x01, 0x75, 0xA8, 0x82, 0xD2, 0x8C, 0x43, 0x87, 0x01, 0x04, 0x80, 0xFE},
       0x0030);
  auto stop = std::make_unique<BreakpointSet>();
  stop->set(0x000B);
  const RunResult woken = core.Run(10'000'000, stop.get());
  EXPECT_EQ(woken.reason, StopReason::kBreakpoint);
  // SETB TR0 ends at cycle 7 and the count starts after it, so the
  // overflow comes in cycle 7 + 65536 (the CPU idles from cycle 10), the
  // poll in the next one, then the two cycles of the call.
  EXPECT_EQ(core.Cycles(), 7u + 65536 + 1 + 2);
}

// Frame times: TI is set at the end of the stop bit.
struct FrameCase {
  const char* name;
  Bytes setup;      // baud source and SCON
  uint32_t cycles;  // from the write of SBUF to TI
  uint32_t tolerance;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SerialFrame : public Peripherals, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SerialFrame, TiComesAfterTheWholeFrame) {
  const FrameCase& c = GetParam();
  Bytes program = c.setup;
  const auto write = static_cast<uint16_t>(program.size());
  // MOV SBUF,#0x48; JNB TI,$; SJMP $.
  program.insert(program.end(), {0x75, 0x99, 0x48, 0x30, 0x99, 0xFD, 0x80, 0xFE});
  Load(program);
  ASSERT_TRUE(StepTo(write));
  core.Step();
  const uint64_t start = core.Cycles();
  for (int i = 0; i < 100000 && (Sfr(sfr::kScon) & 0x02) == 0; ++i) core.Step();
  const uint64_t took = core.Cycles() - start;
  EXPECT_GE(took + c.tolerance, c.cycles);
  EXPECT_LE(took, c.cycles + c.tolerance);
  EXPECT_EQ(core.TakeSent(), std::vector<uint16_t>{0x48});
  EXPECT_TRUE(core.TakeSent().empty());
}

// 9600 baud at 11.0592 MHz: 96 machine cycles a bit, 960 for 10 bits; the
// JNB loop of 2 cycles and the baud source's phase give a few cycles either
// way.
const FrameCase kFrames[] = {
    // MOV TMOD,#0x20; MOV TH1,#0xFD; MOV TL1,#0xFD; SETB TR1; MOV SCON,#0x50.
    {"mode1_timer1_9600",
     {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFD, 0xD2, 0x8E, 0x75, 0x98, 0x50},
     960,
     5},
    // The same with SMOD: twice the rate.
    {"mode1_timer1_smod_19200",
     {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFD, 0xD2, 0x8E, 0x75, 0x98, 0x50, 0x75,
      0x87, 0x80},
     480,
     5},
    // MOV RCAP2H,#0xFF; MOV RCAP2L,#0xDC; MOV TH2,#0xFF; MOV TL2,#0xDC; MOV
    // T2CON,#0x34; MOV SCON,#0x50: timer 2 at 65536 - 36 counting states, 16
    // overflows a bit.
    {"mode1_timer2_9600",
     {0x75, 0xCB, 0xFF, 0x75, 0xCA, 0xDC, 0x75, 0xCD, 0xFF, 0x75, 0xCC, 0xDC, 0x75, 0xC8, 0x34,
      0x75, 0x98, 0x50},
     960,
     5},
    // Mode 3 has 11 bits: MOV TMOD,#0x20; MOV TH1,#0xFD; MOV TL1,#0xFD; SETB TR1; MOV SCON,#0xD0.
    {"mode3_timer1_9600",
     {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFD, 0xD2, 0x8E, 0x75, 0x98, 0xD0},
     1056,
     5},
    // Mode 2 at 1/64 of the clock: 11 bits of 64 clocks, 58.7 machine cycles.
    {"mode2_clock_64", {0x75, 0x98, 0x80}, 59, 2},
    // Mode 0 shifts 8 bits at one a machine cycle.
    {"mode0_shift_register", {0x75, 0x98, 0x00}, 8, 2},
};

INSTANTIATE_TEST_SUITE_P(Modes, SerialFrame, ::testing::ValuesIn(kFrames),
                         [](const auto& p) { return std::string(p.param.name); });

// A frame offered to the receiver arrives a frame time later with RI; with
// SM2 in mode 3 only a frame whose ninth bit is 1 does; without REN none is
// taken, and a frame while one is arriving waits.
TEST_F(Peripherals, TheReceiverTakesFramesAtTheProgrammedRate) {
  // MOV TMOD,#0x20; MOV TH1,#0xFD; MOV TL1,#0xFD; SETB TR1; MOV SCON,#0x40 (mode 1, no REN); SJMP
  // $.
  Load({0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFD, 0xD2, 0x8E, 0x75, 0x98, 0x40, 0x80,
        0xFE});
  ASSERT_TRUE(StepTo(0x000E));
  EXPECT_FALSE(core.ReceiveSerial(0x141)) << "REN is clear";
  core.WriteBit(0x9C, true);  // REN
  ASSERT_TRUE(core.ReceiveSerial(0x141));
  EXPECT_FALSE(core.ReceiveSerial(0x142)) << "one frame at a time";
  core.Run(950);
  EXPECT_EQ(Sfr(sfr::kScon) & 0x01, 0) << "not before the frame's 960 cycles";
  core.Run(20);
  EXPECT_EQ(Sfr(sfr::kScon) & 0x05, 0x05) << "RI, and RB8 the stop bit";
  EXPECT_EQ(Sfr(sfr::kSbuf), 0x41);
  // Mode 3 with SM2: an address frame (ninth bit 1) only.
  core.WriteDirect(sfr::kScon, 0xF0);
  ASSERT_TRUE(core.ReceiveSerial(0x022));
  core.Run(1100);
  EXPECT_EQ(Sfr(sfr::kScon) & 0x01, 0) << "a data frame is ignored under SM2";
  EXPECT_EQ(Sfr(sfr::kSbuf), 0x41);
  ASSERT_TRUE(core.ReceiveSerial(0x133));
  core.Run(1100);
  EXPECT_EQ(Sfr(sfr::kScon) & 0x05, 0x05);
  EXPECT_EQ(Sfr(sfr::kSbuf), 0x33);
}

}  // namespace
}  // namespace zq::isa8051

namespace zq::isa8051 {
namespace {

// A run that lets the timers count in arrears while nothing can happen ends
// in the very state that single steps reach, which look at every cycle.
TEST(PeripheralsInArrears, ARunEndsWhereSingleStepsDo) {
  Bytes program = {0x02, 0x00, 0x30};  // LJMP 0x0030
  program.resize(0x30);
  program[0x0B] = 0x0F;  // timer 0: INC R7; RETI
  program[0x0C] = 0x32;
  // MOV TMOD,#0x21; MOV TH1,#0xFD; SETB TR1; MOV RCAP2L,#0x40; MOV
  // T2CON,#0x04; MOV IE,#0x82; SETB TR0; loop: INC R0; MOV A,TL1; XRL A,TL0;
  // ADD A,TH2; MOV @R0,A; MUL AB; INC TL1; SJMP loop.
  program.insert(program.end(), {0x75, 0x89, 0x21, 0x75, 0x8D, 0xFD, 0xD2, 0x8E, 0x75, 0xCA, 0x40,
                                 0x75, 0xC8, 0x04, 0x75, 0xA8, 0x82, 0xD2, 0x8C, 0x08, 0xE5, 0x8B,
                                 0x65, 0x8A, 0x25, 0xCD, 0xF6, 0xA4, 0x05, 0x8B, 0x80, 0xF1});
  auto code = std::make_unique<std::array<uint8_t, kCodeSize>>();
  auto xdata = std::make_unique<std::array<uint8_t, kXdataSize>>();
  std::copy(program.begin(), program.end(), code->begin());
  auto steppedXdata = std::make_unique<std::array<uint8_t, kXdataSize>>();
  State run, stepped;
  Core runner(run, *code, *xdata), stepper(stepped, *code, *steppedXdata);
  const RunResult r = runner.Run(300'000);
  EXPECT_GE(run.periph.interrupts, 4u);
  while (stepper.Cycles() < runner.Cycles()) stepper.Step();
  ASSERT_EQ(stepper.Cycles(), runner.Cycles());
  EXPECT_EQ(stepped.pc, run.pc);
  EXPECT_EQ(stepped.sfr, run.sfr);
  EXPECT_EQ(stepped.iram, run.iram);
  EXPECT_EQ(stepped.periph.interrupts, run.periph.interrupts);
  EXPECT_EQ(run.periph.owed, 0u) << "a run settles the timers before it returns";
  EXPECT_GT(r.instructions, 10000u);
}

}  // namespace
}  // namespace zq::isa8051

namespace zq::isa8051 {
namespace {

// Random code over all 64 KiB reaches every SFR, the timers' and the
// interrupt system's included, in every order; a run that lets the timers
// count in arrears must still end in the state single steps reach.
TEST(PeripheralsInArrears, RandomCodeRunsAsItSteps) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    auto code = std::make_unique<std::array<uint8_t, kCodeSize>>();
    auto xdata = std::make_unique<std::array<uint8_t, kXdataSize>>();
    uint32_t x = seed * 2654435761u;
    for (auto& b : *code) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    // LJMP 0x0100, where the timers start and every source is enabled
    // (TMOD and IP from the random bytes), before the random code goes on.
    const uint8_t r0 = (*code)[0x80], r1 = (*code)[0x81];
    const Bytes prologue = {0x75, 0x89, r0,   0x75, 0xB8, r1,   0x75, 0x8C, 0xF0, 0x75, 0x8D,
                            0xF8, 0x75, 0xCB, 0xFF, 0x75, 0xCA, 0xE0, 0x75, 0x98, 0x50, 0x75,
                            0x99, 0x55, 0x75, 0xC8, 0x04, 0x75, 0x88, 0x55, 0x75, 0xA8, 0xBF};
    const Bytes jump = {0x02, 0x01, 0x00};
    std::copy(jump.begin(), jump.end(), code->begin());
    std::copy(prologue.begin(), prologue.end(), code->begin() + 0x100);
    // Each engine its own XDATA (MOVX writes it).
    auto steppedXdata = std::make_unique<std::array<uint8_t, kXdataSize>>();
    State run, stepped;
    Core runner(run, *code, *xdata), stepper(stepped, *code, *steppedXdata);
    runner.Run(20'000);
    while (stepper.Cycles() < runner.Cycles()) stepper.Step();
    ASSERT_EQ(stepper.Cycles(), runner.Cycles());
    EXPECT_EQ(stepped.pc, run.pc);
    for (std::size_t i = 0; i < kSfrSize; ++i)
      EXPECT_EQ(stepped.sfr[i], run.sfr[i]) << "SFR 0x" << std::hex << 0x80 + i;
    EXPECT_EQ(stepped.iram, run.iram);
    EXPECT_EQ(stepped.periph.interrupts, run.periph.interrupts);
    EXPECT_EQ(stepped.periph.sent, run.periph.sent);
    EXPECT_EQ(*steppedXdata, *xdata);
  }
}

}  // namespace
}  // namespace zq::isa8051
