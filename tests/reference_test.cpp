// The 8051 core against ucsim's s51: random instruction streams and short
// directed programs compared state by state (PC, machine cycles, internal RAM
// with R0-R7, every SFR) and in XDATA at the end, and SDCC-built programs
// compared where they finish. Where s51 departs from the instruction set as
// documented, the core is checked against the documentation instead.
//
// The streams' seed is printed; ZQ_RANDOM_SEED=N replays stream N alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>

#include "isa8051/core.h"
#include "isa8051/disasm.h"
#include "support/mcs51_random.h"
#include "support/mcs51_target.h"
#include "support/s51_reference.h"
#include "support/test_programs.h"

namespace zq {
namespace {

using test::Mcs51State;
using test::Program;
using test::RunS51;
using test::S51Job;
using test::S51Result;
using test::Target;

// The instruction at `pc` of `code`, for failure messages.
std::string Instruction(const std::vector<uint8_t>& code, uint16_t pc) {
  std::vector<uint8_t> bytes(3, 0xFF);
  for (std::size_t i = 0; i < 3 && pc + i < code.size(); ++i) bytes[i] = code[pc + i];
  char where[16];
  std::snprintf(where, sizeof where, "0x%04X ", pc);
  return where + isa8051::Disassemble(pc, bytes).text;
}

// ---- Step by step -----------------------------------------------------------

// Our core's run from reset: the state after every step.
struct OurRun {
  std::vector<Mcs51State> states;
  std::vector<uint16_t> pcsBefore;  // the PC of each step's instruction
  std::set<uint8_t> executed;       // the opcodes executed
  std::vector<uint8_t> xdata;       // all of it, at the end
};

// What a program starts from: its code from address 0, internal RAM from 0
// (zero beyond), XDATA placed (zero elsewhere).
struct Start {
  std::vector<uint8_t> code;
  std::vector<uint8_t> iram;
  std::vector<test::Fill> xdata;
};

// Runs the program for `steps` steps, or until the PC reaches `end` when it
// is given.
OurRun RunOurs(const Start& start, std::size_t steps, std::optional<uint16_t> end = std::nullopt) {
  auto target = std::make_unique<Target>();
  target->LoadCode(start.code);
  std::copy(start.iram.begin(), start.iram.end(), target->state.iram.begin());
  for (const test::Fill& f : start.xdata) {
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      target->xdata[static_cast<uint16_t>(f.address + i)] = f.bytes[i];
    }
  }
  OurRun run;
  while (run.states.size() < steps && (!end || target->core.Pc() != *end)) {
    run.pcsBefore.push_back(target->core.Pc());
    run.executed.insert(target->code[target->core.Pc()]);
    target->core.Step();
    run.states.push_back(target->Snapshot());
  }
  run.xdata.assign(target->xdata.begin(), target->xdata.end());
  return run;
}

// The same steps in s51, compared after each one and in XDATA at the end.
void ExpectSameSteps(const Start& start, const OurRun& ours) {
  S51Job job;
  job.code = start.code;
  if (!start.iram.empty()) job.iram = {{0, start.iram}};
  job.xdata = start.xdata;
  job.steps = static_cast<uint32_t>(ours.states.size());
  job.everyStep = true;
  job.xdataRanges = {{0, 0x10000}};
  const S51Result reference = RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error << "\n" << reference.transcript.substr(0, 4000);
  ASSERT_EQ(reference.states.size(), ours.states.size());
  for (std::size_t i = 0; i < ours.states.size(); ++i) {
    ASSERT_EQ(test::Differences(ours.states[i], reference.states[i], test::kIgnoredSfrBits), "")
        << "after step " << i + 1 << ", " << Instruction(start.code, ours.pcsBefore[i]);
  }
  EXPECT_EQ(test::XdataDifferences(0, ours.xdata, reference.xdata[0]), "");
}

// ---- Random streams --------------------------------------------------------

constexpr unsigned kStreams = 6;

uint64_t BaseSeed() {
  static const uint64_t base = [] {
    const uint64_t clock = static_cast<uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count() / 1000000 % 1000000);
    return test::SeedFromEnvironment(clock * kStreams);
  }();
  return base;
}

class RandomStream : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomStream, EveryStepAgreesWithS51) {
  // With ZQ_RANDOM_SEED set only the first stream runs, with that seed.
  if (std::getenv("ZQ_RANDOM_SEED") != nullptr && GetParam() != 0) GTEST_SKIP();
  const uint64_t seed = BaseSeed() + GetParam();
  std::printf("random stream seed %llu (replay: ZQ_RANDOM_SEED=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  SCOPED_TRACE("ZQ_RANDOM_SEED=" + std::to_string(seed));
  const test::RandomProgram program = test::GenerateRandomProgram(seed);

  // Our core first: it says how many steps reach the spin loop.
  const Start start{program.code, program.iram, program.xdata};
  const OurRun ours = RunOurs(start, 6000, program.end);
  ASSERT_FALSE(ours.states.empty());
  // Compared with s51 even when the core never reached the end: the first
  // step that differs says where it left the stream.
  ExpectSameSteps(start, ours);
  ASSERT_EQ(ours.states.back().pc, program.end) << "the stream does not end";
  EXPECT_EQ(ours.executed.size(), 256u) << "every opcode executes";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStream, ::testing::Range(0u, kStreams));

// ---- Directed cases ----------------------------------------------------------

// Short programs for corners that random streams reach seldom, compared with
// s51 step by step (internal RAM starts zeroed).
struct Directed {
  const char* name;
  std::vector<uint8_t> code;
  std::size_t steps;
};

const Directed kDirected[] = {
    // MOV SP,#0x75; MOV 0x76,#0x04; PUSH 0x76: the byte above SP pushed onto
    // itself. PUSH increments SP, then copies the direct byte to @SP; the
    // increment does not change 0x76, so 0x04 stays there (s51 agrees).
    {"push_byte_above_sp", {0x75, 0x81, 0x75, 0x75, 0x76, 0x04, 0xC0, 0x76}, 3},
    // MOV SP,#0x30; PUSH SP; PUSH SP; POP SP; POP SP.
    {"push_pop_sp", {0x75, 0x81, 0x30, 0xC0, 0x81, 0xC0, 0x81, 0xD0, 0x81, 0xD0, 0x81}, 5},
    // MOV SP,#0xFE; LCALL 0x0008; 0006: SJMP $; 0008: PUSH ACC; POP ACC; RET.
    {"stack_wraps_past_ff",
     {0x75, 0x81, 0xFE, 0x12, 0x00, 0x08, 0x80, 0xFE, 0xC0, 0xE0, 0xD0, 0xE0, 0x22},
     6},
    // MOV A,#0x7B; MOV B,#0; DIV AB; MOV B,#3; DIV AB.
    {"divide_by_zero", {0x74, 0x7B, 0x75, 0xF0, 0x00, 0x84, 0x75, 0xF0, 0x03, 0x84}, 5},
    // MOV A,#0xFF; MOV B,#0xFF; MUL AB; MOV B,#1; MUL AB.
    {"multiply", {0x74, 0xFF, 0x75, 0xF0, 0xFF, 0xA4, 0x75, 0xF0, 0x01, 0xA4}, 5},
    // MOV P2,#0x12; MOV R0,#0x34; MOV R1,#0x56; MOV A,#0x77; MOVX @R0,A; INC A;
    // MOVX @R1,A; MOVX A,@R0; MOVX A,@R1: P2 is the high address byte.
    {"movx_ri_pages_by_p2",
     {0x75, 0xA0, 0x12, 0x78, 0x34, 0x79, 0x56, 0x74, 0x77, 0xF2, 0x04, 0xF3, 0xE2, 0xE3},
     9},
    // MOV A,#0x11; MOV DPTR,#0xFFF5; JMP @A+DPTR (to 0x0006, the sum wraps); NOP.
    {"jmp_a_dptr_wraps", {0x74, 0x11, 0x90, 0xFF, 0xF5, 0x73, 0x00}, 4},
    // MOV A,#0x02; MOVC A,@A+PC (reads 0x0005); NOP; NOP; DB 0x5A.
    {"movc_a_pc", {0x74, 0x02, 0x83, 0x00, 0x00, 0x5A}, 2},
    // DB 0xA5; DB 0xA5; INC A: the undefined opcode is a one-byte no-op.
    {"undefined_a5", {0xA5, 0xA5, 0x04}, 3},
    // MOV A,#0x99; ADD A,#0x01; DA A; MOV A,#0x0F; ADD A,#0x0F; DA A; MOV A,#0xA0;
    // ADD A,#0xA0; DA A.
    {"decimal_adjust",
     {0x74, 0x99, 0x24, 0x01, 0xD4, 0x74, 0x0F, 0x24, 0x0F, 0xD4, 0x74, 0xA0, 0x24, 0xA0, 0xD4},
     9},
    // MOV R0,#0x90; MOV @R0,#0x5C; MOV A,#0xA3; XCHD A,@R0; SWAP A; XCH A,@R0: upper RAM.
    {"upper_ram_exchanges", {0x78, 0x90, 0x76, 0x5C, 0x74, 0xA3, 0xD6, 0xC4, 0xC6}, 6},

    // Timers, compared with their registers and flags after every step. A
    // timer counts from the first machine cycle of the instruction after the
    // one that sets TR, and still in the one that clears it.
    // MOV TMOD,#0x01; MOV TH0,#0xFF; MOV TL0,#0xFC; SETB TR0; NOP x6; CLR TR0; NOP.
    {"timer0_mode1_overflows",
     {0x75, 0x89, 0x01, 0x75, 0x8C, 0xFF, 0x75, 0x8A, 0xFC, 0xD2,
      0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x8C, 0x00},
     12},
    // MOV TMOD,#0x00; MOV TH0,#0xFF; MOV TL0,#0xFC; SETB TR0; NOP x6: 13 bits.
    {"timer0_mode0_13_bits",
     {0x75, 0x89, 0x00, 0x75, 0x8C, 0xFF, 0x75, 0x8A, 0x1C, 0xD2, 0x8C, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00},
     10},
    // MOV TMOD,#0x20; MOV TH1,#0xFD; MOV TL1,#0xFE; SETB TR1; INC A x4; MUL AB;
    // MOV TL1,#0x80: timer 1 reloads from TH1, a 4-cycle instruction counts 4.
    {"timer1_mode2_reloads",
     {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFE, 0xD2,
      0x8E, 0x04, 0x04, 0x04, 0x04, 0xA4, 0x75, 0x8B, 0x80, 0x00},
     11},
    // MOV TMOD,#0x03; MOV TL0,#0xFE; MOV TH0,#0xFD; SETB TR0; SETB TR1; NOP x5:
    // TL0 under TR0 sets TF0, TH0 under TR1 sets TF1.
    {"timer0_mode3_splits",
     {0x75, 0x89, 0x03, 0x75, 0x8A, 0xFE, 0x75, 0x8C, 0xFD, 0xD2, 0x8C, 0xD2, 0x8E, 0x00, 0x00,
      0x00, 0x00, 0x00},
     10},
    // MOV TMOD,#0x90 (GATE, mode 1 of timer 1); SETB TR1; NOP; CLR P3.3; NOP;
    // NOP; SETB P3.3; NOP: the count waits while INT1 is low.
    {"timer1_gate_follows_int1",
     {0x75, 0x89, 0x90, 0xD2, 0x8E, 0x00, 0xC2, 0xB3, 0x00, 0x00, 0xD2, 0xB3, 0x00},
     8},
    // MOV TMOD,#0x05 (counter, mode 1); SETB TR0; CLR P3.4; SETB P3.4; CLR
    // P3.4; SETB P3.4; CLR P3.4: falling edges on T0.
    {"timer0_counts_t0_edges",
     {0x75, 0x89, 0x05, 0xD2, 0x8C, 0xC2, 0xB4, 0xD2, 0xB4, 0xC2, 0xB4, 0xD2, 0xB4, 0xC2, 0xB4},
     7},
    // MOV RCAP2H,#0xFF; MOV RCAP2L,#0xFC; MOV TH2,#0xFF; MOV TL2,#0xFE; SETB
    // TR2; NOP x8: timer 2 reloads from RCAP2 and sets TF2.
    {"timer2_auto_reload",
     {0x75, 0xCB, 0xFF, 0x75, 0xCA, 0xFC, 0x75, 0xCD, 0xFF, 0x75, 0xCC,
      0xFE, 0xD2, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     13},
};

void PrintTo(const Directed& c, std::ostream* os) { *os << c.name; }

class DirectedCase : public ::testing::TestWithParam<Directed> {};

TEST_P(DirectedCase, AgreesWithS51) {
  const Directed& c = GetParam();
  const Start start{c.code, {}, {}};
  ExpectSameSteps(start, RunOurs(start, c.steps));
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectedCase, ::testing::ValuesIn(kDirected),
                         [](const auto& p) { return std::string(p.param.name); });

// Where s51 departs from the 8051's documented behaviour (the instruction set
// and the hardware description of the 8051 family), the core is checked
// against the documentation; s51's answer is only shown.
struct Documented {
  const char* name;
  std::vector<uint8_t> code;
  std::size_t steps;
  uint8_t address;  // the direct address to check after the steps
  uint8_t expected;
};

const Documented kDocumented[] = {
    // PSW's parity bit is set by hardware from ACC every cycle; a write does
    // not change it. MOV A,#0x00; MOV PSW,#0x01: P stays 0.
    {"psw_write_keeps_parity_of_acc", {0x74, 0x00, 0x75, 0xD0, 0x01}, 2, 0xD0, 0x00},
    // MOV A,#0x01; MOV PSW,#0x00: P stays 1.
    {"psw_write_keeps_odd_parity", {0x74, 0x01, 0x75, 0xD0, 0x00}, 2, 0xD0, 0x01},
    // RS0 and RS1 select the register bank however PSW is written. MOV 0x0B,#0x1F
    // (R3 of bank 1); MOV 0x03,#0x30 (R3 of bank 0); MOV PSW,#0x08; CLR PSW.3;
    // MOV A,R3: bank 0's R3.
    {"bank_follows_bit_write_of_rs0",
     {0x75, 0x0B, 0x1F, 0x75, 0x03, 0x30, 0x75, 0xD0, 0x08, 0xC2, 0xD3, 0xEB},
     5,
     0xE0,
     0x30},
    // The code address of MOVC is 16 bits wide: A + DPTR wraps past 0xFFFF as
    // JMP @A+DPTR's does. MOV A,#0x02; MOV DPTR,#0xFFFF; MOVC A,@A+DPTR reads
    // code address 0x0001, the 0x02 of the first instruction.
    {"movc_a_dptr_wraps", {0x74, 0x02, 0x90, 0xFF, 0xFF, 0x93}, 3, 0xE0, 0x02},
    // A counter input's falling edge is seen in the machine cycle after the
    // write that makes it and counted in the one after that; s51 counts the
    // rising edge instead. MOV TMOD,#0x05; SETB TR0; CLR P3.4; NOP; NOP: TL0 1.
    {"t0_counts_the_falling_edge_two_cycles_on",
     {0x75, 0x89, 0x05, 0xD2, 0x8C, 0xC2, 0xB4, 0x00, 0x00},
     5,
     0x8A,
     0x01},
    // The same for T2EX's capture: MOV TH2,#0x12; MOV TL2,#0x30; MOV
    // T2CON,#0x0D (EXEN2, TR2, capture); NOP; CLR P1.1; NOP: not yet (T2CON
    // 0x0D; s51 captures at once); one NOP more: captured, EXF2 set.
    {"t2ex_capture_not_in_the_next_cycle",
     {0x75, 0xCD, 0x12, 0x75, 0xCC, 0x30, 0x75, 0xC8, 0x0D, 0x00, 0xC2, 0x91, 0x00, 0x00},
     6,
     0xC8,
     0x0D},
    {"t2ex_captures_in_the_second_cycle",
     {0x75, 0xCD, 0x12, 0x75, 0xCC, 0x30, 0x75, 0xC8, 0x0D, 0x00, 0xC2, 0x91, 0x00, 0x00},
     7,
     0xCA,
     0x34},
};

void PrintTo(const Documented& c, std::ostream* os) { *os << c.name; }

class DocumentedCase : public ::testing::TestWithParam<Documented> {};

TEST_P(DocumentedCase, CoreFollowsTheInstructionSet) {
  const Documented& c = GetParam();
  const OurRun ours = RunOurs({c.code, {}, {}}, c.steps);
  S51Job job;
  job.code = c.code;
  job.steps = static_cast<uint32_t>(c.steps);
  const S51Result reference = RunS51(job);
  const auto direct = [&](const Mcs51State& s) {
    return c.address < 0x80 ? s.iram[c.address] : s.Sfr(c.address);
  };
  EXPECT_EQ(direct(ours.states.back()), c.expected)
      << "s51 gives 0x" << std::hex << (reference.Ok() ? int(direct(reference.Final())) : -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentedCase, ::testing::ValuesIn(kDocumented),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Data watches ------------------------------------------------------------

// Where a run stops on a data watch, against s51's event breakpoints
// (`break MEM r|w ADDR`), which stop after the instruction too. Each program
// ends in SJMP $ at `end`, where both runs stop when no watch is met.
struct WatchStopCase {
  const char* name;
  std::vector<uint8_t> code;
  uint16_t end;
  const char* s51Event;
  isa8051::WatchRange range;
  uint16_t stop;  // the PC after the stop, as the instruction set documents it
  // s51 agrees; where it does not, the comment says what the documentation
  // has instead.
  bool s51Agrees = true;
};

const WatchStopCase kWatchStops[] = {
    // MOV 30h,#5; NOP; SJMP $
    {"direct_write",
     {0x75, 0x30, 0x05, 0x00, 0x80, 0xFE},
     4,
     "iram w 0x30",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessWrite, .first = 0x30},
     3},
    // NOP; MOV R0,#30h; MOV A,@R0; NOP; SJMP $
    {"indirect_read",
     {0x00, 0x78, 0x30, 0xE6, 0x00, 0x80, 0xFE},
     5,
     "iram r 0x30",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessRead, .first = 0x30},
     4},
    // MOV DPTR,#1234h; MOVX @DPTR,A; NOP; SJMP $
    {"movx_write",
     {0x90, 0x12, 0x34, 0xF0, 0x00, 0x80, 0xFE},
     5,
     "xram w 0x1234",
     {.space = isa8051::AccessSpace::kXdata, .kinds = isa8051::kAccessWrite, .first = 0x1234},
     4},
    // MOV DPTR,#1234h; MOVX A,@DPTR; NOP; SJMP $
    {"movx_read",
     {0x90, 0x12, 0x34, 0xE0, 0x00, 0x80, 0xFE},
     5,
     "xram r 0x1234",
     {.space = isa8051::AccessSpace::kXdata, .kinds = isa8051::kAccessRead, .first = 0x1234},
     4},
    // LCALL 0008h (its return address goes to RAM 08, 09); 0008: NOP; SJMP $
    {"call_pushes",
     {0x12, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFE},
     9,
     "iram w 0x09",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessWrite, .first = 0x09},
     8},
    // NOP; PUSH ACC; NOP; SJMP $
    {"push",
     {0x00, 0xC0, 0xE0, 0x00, 0x80, 0xFE},
     4,
     "iram w 0x08",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessWrite, .first = 0x08},
     3},
    // INC 30h; NOP; SJMP $: read and write.
    {"increment_reads",
     {0x05, 0x30, 0x00, 0x80, 0xFE},
     3,
     "iram r 0x30",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessRead, .first = 0x30},
     2},
    {"increment_writes",
     {0x05, 0x30, 0x00, 0x80, 0xFE},
     3,
     "iram w 0x30",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessWrite, .first = 0x30},
     2},
    // MOV A,90h; NOP; SJMP $: direct 90h is P1, not RAM 90h, and no watch of
    // RAM 90h meets it.
    {"direct_sfr_is_not_upper_ram",
     {0xE5, 0x90, 0x00, 0x80, 0xFE},
     3,
     "iram r 0x90",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessRead, .first = 0x90},
     3},
    // MOV R0,#90h; MOV A,@R0; NOP; SJMP $: @R0 reaches RAM 90h.
    {"indirect_upper_ram",
     {0x78, 0x90, 0xE6, 0x00, 0x80, 0xFE},
     4,
     "iram r 0x90",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessRead, .first = 0x90},
     3},
    // NOP; SETB 20h.0; NOP; SJMP $. Bit address 00 is bit 0 of RAM byte 20h,
    // and SETB reads that byte and writes it back (Intel's MCS-51 User's
    // Manual, "Bit Addressable" RAM 20h-2Fh and its read-modify-write
    // instructions): a write of RAM 20h. s51's iram event misses bit
    // instructions altogether and runs on to the end.
    {"bit_write_writes_its_byte",
     {0x00, 0xD2, 0x00, 0x00, 0x80, 0xFE},
     4,
     "iram w 0x20",
     {.space = isa8051::AccessSpace::kIdata, .kinds = isa8051::kAccessWrite, .first = 0x20},
     3,
     false},
};

class WatchStop : public ::testing::TestWithParam<WatchStopCase> {};

TEST_P(WatchStop, StopsAfterTheInstructionAsS51Does) {
  const WatchStopCase& c = GetParam();
  auto target = std::make_unique<Target>();
  target->LoadCode(c.code);
  isa8051::Core& core = target->core;
  isa8051::BreakpointSet stops;
  stops.set(c.end);
  isa8051::Watches watches;
  watches.Arm(c.range);
  const isa8051::RunResult r = core.Run(1000, &stops, &watches);
  EXPECT_EQ(core.Pc(), c.stop);
  EXPECT_EQ(r.reason,
            c.stop == c.end ? isa8051::StopReason::kBreakpoint : isa8051::StopReason::kWatch);
  S51Job job;
  job.code = c.code;
  job.breakpoint = c.end;
  job.events = {c.s51Event};
  const S51Result reference = RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  if (c.s51Agrees) {
    EXPECT_EQ(reference.Final().pc, c.stop) << reference.transcript;
  } else {
    EXPECT_NE(reference.Final().pc, c.stop) << "s51 agrees now: the case's note is out of date";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchStop, ::testing::ValuesIn(kWatchStops),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- SDCC-built programs ---------------------------------------------------

struct ProgramCase {
  const char* name;
  // Checks of the program's own results (XDATA from 0), beyond agreeing with
  // s51: a few values known without any 8051.
  void (*check)(const std::vector<uint8_t>& results);
};

uint16_t Word(const std::vector<uint8_t>& x, std::size_t at) {
  return static_cast<uint16_t>(x[at] | x[at + 1] << 8);
}

const ProgramCase kPrograms[] = {
    {"arith", nullptr},
    {"table",
     [](const std::vector<uint8_t>& x) {
       // The chain of indices from 0: 7, 4, 14, 10, 11, 6, 1, 3, 0, 7, ...
       const uint8_t chain[16] = {7, 3, 12, 0, 9, 15, 1, 4, 14, 2, 11, 6, 5, 13, 10, 8};
       uint8_t at = 0;
       for (std::size_t i = 0; i < 32; ++i) {
         at = chain[at];
         EXPECT_EQ(x[1 + i], at) << "path[" << i << "]";
       }
       EXPECT_EQ(std::string(reinterpret_cast<const char*>(&x[35])),
                 "The quick brown fox jumps over the lazy dog");
     }},
    {"recursion",
     [](const std::vector<uint8_t>& x) {
       uint16_t a = 0, b = 1;
       for (std::size_t i = 0; i < 16; ++i) {
         EXPECT_EQ(Word(x, 2 * i), a) << "fib(" << i << ")";
         const uint16_t next = static_cast<uint16_t>(a + b);
         a = b;
         b = next;
       }
       EXPECT_EQ(Word(x, 32), 9) << "ackermann(2, 3)";
       EXPECT_EQ(Word(x, 34), 127) << "moves of 7 discs";
     }},
    {"sort",
     [](const std::vector<uint8_t>& x) {
       for (std::size_t i = 1; i < 48; ++i) EXPECT_LE(Word(x, 2 * i - 2), Word(x, 2 * i));
       for (std::size_t i = 1; i < 40; ++i) EXPECT_LE(x[96 + i - 1], x[96 + i]);
     }},
    {"bcd",
     [](const std::vector<uint8_t>& x) {
       // 12345678 + 87654329 = 1 00000007; 1234 counted in BCD.
       EXPECT_EQ(std::vector<uint8_t>(x.begin(), x.begin() + 7),
                 (std::vector<uint8_t>{0x07, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00}));
     }},
    {"bits", nullptr},
    {"float", nullptr},
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class SdccProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(SdccProgram, FinishesAsInS51) {
  const ProgramCase& c = GetParam();
  const std::string hex = Program(c.name, ".ihx");
  const auto done = test::ProgramSymbol(c.name, "_done");
  ASSERT_TRUE(done.has_value()) << "no _done in " << Program(c.name, ".map");

  auto ours = std::make_unique<Target>();
  ASSERT_TRUE(ours->LoadHexFile(hex)) << hex;
  isa8051::BreakpointSet stops;
  stops.set(*done);
  const isa8051::RunResult run = ours->core.Run(100'000'000, &stops);
  ASSERT_EQ(run.reason, isa8051::StopReason::kBreakpoint) << "the program does not reach done";

  S51Job job;
  job.hexFile = hex;
  job.breakpoint = *done;
  job.xdataRanges = {{0, 0x1000}};
  const S51Result reference = RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error << "\n" << reference.transcript.substr(0, 4000);

  EXPECT_EQ(run.instructions, reference.instructions);
  EXPECT_EQ(test::Differences(ours->Snapshot(), reference.Final(), test::kIgnoredSfrBits), "");
  const std::vector<uint8_t> results(ours->xdata.begin(), ours->xdata.begin() + 0x1000);
  EXPECT_EQ(test::XdataDifferences(0, results, reference.xdata[0]), "");
  if (c.check != nullptr) c.check(results);

  // The PCs of the first steps, from s51's execution history: where a
  // difference above comes from.
  auto traced = std::make_unique<Target>();
  ASSERT_TRUE(traced->LoadHexFile(hex));
  S51Job trace;
  trace.hexFile = hex;
  trace.steps = static_cast<uint32_t>(std::min<uint64_t>(10000, run.instructions));
  trace.pcTrace = true;
  const S51Result pcs = RunS51(trace);
  ASSERT_TRUE(pcs.Ok()) << pcs.error;
  ASSERT_EQ(pcs.pcs.size(), trace.steps);
  for (std::size_t i = 0; i < pcs.pcs.size(); ++i) {
    const uint16_t before = traced->core.Pc();
    traced->core.Step();
    ASSERT_EQ(traced->core.Pc(), pcs.pcs[i])
        << "after step " << i + 1 << ", "
        << Instruction(std::vector<uint8_t>(traced->code.begin(), traced->code.end()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SdccProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// SDCC program `name` run in the core from reset to its `done` (within 10 M
// cycles), with its s51 job to the same breakpoint (bytes sent collected);
// `ours` is null if it could not be loaded or did not get there.
struct PeripheralRun {
  std::unique_ptr<Target> ours;
  S51Job job;
};

PeripheralRun RunToDone(const std::string& name) {
  PeripheralRun r;
  const std::string hex = Program(name, ".ihx");
  const auto done = test::ProgramSymbol(name, "_done");
  EXPECT_TRUE(done.has_value()) << "no _done in " << name;
  auto ours = std::make_unique<Target>();
  if (!done || !ours->LoadHexFile(hex)) return r;
  isa8051::BreakpointSet stops;
  stops.set(*done);
  const isa8051::RunResult run = ours->core.Run(10'000'000, &stops);
  EXPECT_EQ(run.reason, isa8051::StopReason::kBreakpoint) << name << " does not reach done";
  if (run.reason != isa8051::StopReason::kBreakpoint) return r;
  r.ours = std::move(ours);
  r.job.hexFile = hex;
  r.job.breakpoint = *done;
  r.job.serialOut = true;
  return r;
}

// An SDCC program with interrupts of both levels, INT0 by edge and INT1 by
// level from its own port writes, and a putchar that waits on TI, against
// s51: the same results and the same bytes sent (s51 -S out=FILE). The cycle
// counts differ by design: the core's hardware call takes the documented two
// machine cycles after the polling cycle, s51's one cycle at once, so only
// results that do not hang on the latency are compared, and the control
// registers.
TEST(SdccPeripherals, InterruptsAndTheSerialPortGiveS51sResults) {
  PeripheralRun r = RunToDone("interrupts");
  ASSERT_TRUE(r.ours);
  const auto& ours = r.ours;
  std::string sent;
  for (uint16_t frame : ours->core.TakeSent()) sent += static_cast<char>(frame & 0xFF);

  r.job.xdataRanges = {{0, 0x20}};
  const S51Result reference = RunS51(r.job);
  ASSERT_TRUE(reference.Ok()) << reference.error << "\n" << reference.transcript.substr(0, 4000);

  const std::vector<uint8_t> results(ours->xdata.begin(), ours->xdata.begin() + 0x20);
  EXPECT_EQ(test::XdataDifferences(0, results, reference.xdata[0]), "");
  EXPECT_EQ(sent, "Hi!\n");
  EXPECT_EQ(reference.serial, sent);
  // t0, t1, nested, int0, int1 entries; the order; the bytes sent.
  EXPECT_EQ(std::vector<uint8_t>(results.begin(), results.begin() + 5),
            (std::vector<uint8_t>{4, 1, 1, 1, 1}));
  EXPECT_EQ(std::vector<uint8_t>(results.begin() + 5, results.begin() + 12),
            (std::vector<uint8_t>{0x10, 0x10, 0x30, 0x10, 0x10, 0x00, 0x20}));
  EXPECT_EQ(results[22], 4);
  const Mcs51State mine = ours->Snapshot();
  for (uint8_t control :
       {isa8051::sfr::kTcon, isa8051::sfr::kTmod, isa8051::sfr::kIe, isa8051::sfr::kIp,
        isa8051::sfr::kScon, isa8051::sfr::kT2con, isa8051::sfr::kRcap2l, isa8051::sfr::kRcap2h}) {
    // TCON's IE0/IE1 as in every comparison (s51 keeps IE1 set after the
    // level-triggered INT1 pin was released).
    const uint8_t compared = control == isa8051::sfr::kTcon ? 0xF5 : 0xFF;
    EXPECT_EQ(mine.Sfr(control) & compared, reference.Final().Sfr(control) & compared)
        << "SFR 0x" << std::hex << int(control);
  }
  std::printf("cycles to done: %llu here, %llu in s51, %llu interrupts\n",
              static_cast<unsigned long long>(ours->core.Cycles()),
              static_cast<unsigned long long>(reference.Final().cycles),
              static_cast<unsigned long long>(ours->state.periph.interrupts));
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// The transmitter in modes 1, 2 and 3 with every baud source sends what s51
// sends.
TEST(SdccPeripherals, EverySerialModeSendsS51sBytes) {
  PeripheralRun r = RunToDone("serial_modes");
  ASSERT_TRUE(r.ours);
  const auto& ours = r.ours;
  std::string sent;
  std::vector<bool> ninth;
  for (uint16_t frame : ours->core.TakeSent()) {
    sent += static_cast<char>(frame & 0xFF);
    ninth.push_back((frame & 0x100) != 0);
  }
  EXPECT_EQ(sent, "abcdefg\n");
  EXPECT_EQ(ninth, (std::vector<bool>{false, false, true, false, false, false, false, false}))
      << "TB8 goes out as the ninth bit of mode 3's first frame";
  EXPECT_EQ(std::vector<uint8_t>(ours->xdata.begin(), ours->xdata.begin() + 4),
            (std::vector<uint8_t>{2, 2, 2, 2}));

  const S51Result reference = RunS51(r.job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  EXPECT_EQ(reference.serial, sent);
}

// TI comes at the end of the frame's stop bit: at 9600 baud from timer 1 at
// 11.0592 MHz a 10-bit frame is 960 machine cycles. s51 sets TI after about
// half of that (480 cycles in 0.6.4); its figure is only shown.
TEST(SerialTiming, TiComesAFrameTimeAfterTheWriteNotAsInS51) {
  // MOV TMOD,#0x20; MOV TH1,#0xFD; MOV TL1,#0xFD; SETB TR1; MOV SCON,#0x50;
  // MOV SBUF,#0x48 (11 cycles so far); JNB TI,$; SJMP $ (0x0014).
  const std::vector<uint8_t> code = {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B,
                                     0xFD, 0xD2, 0x8E, 0x75, 0x98, 0x50, 0x75, 0x99,
                                     0x48, 0x30, 0x99, 0xFD, 0x80, 0xFE};
  auto ours = std::make_unique<Target>();
  ours->LoadCode(code);
  isa8051::BreakpointSet stops;
  stops.set(0x0014);
  ASSERT_EQ(ours->core.Run(100'000, &stops).reason, isa8051::StopReason::kBreakpoint);
  const uint64_t frame = ours->core.Cycles() - 11;
  EXPECT_GE(frame, 960u);
  EXPECT_LE(frame, 960u + 5) << "the JNB loop and timer 1's phase add a few cycles";

  S51Job job;
  job.code = code;
  job.breakpoint = 0x0014;
  job.serialOut = true;
  const S51Result reference = RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  EXPECT_EQ(reference.serial, "H");
  std::printf("TI %llu machine cycles after the write here, %lld in s51\n",
              static_cast<unsigned long long>(frame),
              static_cast<long long>(reference.Final().cycles) - 11);
}

// Timer 2's overflow flag is polled in the very cycle that sets it, timer
// 0's in the next: the 8052's hardware description (its Interrupts section)
// has TF0 and TF1 set at S5P2 of the cycle in which the timers overflow and
// polled in the next cycle, but TF2 set at S2P2 and polled in the same cycle
// in which the timer overflows. A timer counts up to its reload (0x00) in a
// run of NOPs and the handler reads its low byte first: after an overflow in
// a NOP, timer 2's two-cycle hardware call follows that NOP, timer 0's the
// NOP after it, so the reads are one cycle apart: the reload + 3 (the call
// and the read's own cycle) and + 4. s51 polls both flags in the overflow
// cycle and takes one cycle for the call; its figures are only shown.
struct HandlerRead {
  const char* name;
  uint16_t vector;
  std::vector<uint8_t> handler;  // reads the timer's low byte into A first
  std::vector<uint8_t> setup;    // starts the timer 8 counts before its reload
  uint8_t expected;              // A after the read: counts since the reload
};

const HandlerRead kHandlerReads[] = {
    // MOV A,TL2; CLR TF2; RETI. MOV RCAP2H,#0xFF; MOV RCAP2L,#0x00; MOV
    // TH2,#0xFF; MOV TL2,#0xF8; MOV IE,#0xA0 (EA, ET2); SETB TR2.
    {"timer2_polled_in_its_overflow_cycle",
     0x2B,
     {0xE5, 0xCC, 0xC2, 0xCF, 0x32},
     {0x75, 0xCB, 0xFF, 0x75, 0xCA, 0x00, 0x75, 0xCD, 0xFF, 0x75, 0xCC, 0xF8, 0x75, 0xA8, 0xA0,
      0xD2, 0xCA},
     3},
    // MOV A,TL0; RETI. MOV TMOD,#0x02; MOV TH0,#0x00; MOV TL0,#0xF8; MOV
    // IE,#0x82 (EA, ET0); SETB TR0.
    {"timer0_polled_in_the_next_cycle",
     0x0B,
     {0xE5, 0x8A, 0x32},
     {0x75, 0x89, 0x02, 0x75, 0x8C, 0x00, 0x75, 0x8A, 0xF8, 0x75, 0xA8, 0x82, 0xD2, 0x8C},
     4},
};

void PrintTo(const HandlerRead& c, std::ostream* os) { *os << c.name; }

class TimerHandler : public ::testing::TestWithParam<HandlerRead> {};

TEST_P(TimerHandler, ReadsItsTimerAsTheDocumentedPollingGives) {
  const HandlerRead& c = GetParam();
  // LJMP 0x0030; the handler at its vector; the set-up at 0x0030, then NOPs.
  std::vector<uint8_t> code(0x30, 0x00);
  code[0] = 0x02;
  code[2] = 0x30;
  std::copy(c.handler.begin(), c.handler.end(), code.begin() + c.vector);
  code.insert(code.end(), c.setup.begin(), c.setup.end());
  code.resize(code.size() + 32, 0x00);
  const auto afterRead = static_cast<uint16_t>(c.vector + 2);
  const OurRun ours = RunOurs({code, {}, {}}, 200, afterRead);
  ASSERT_EQ(ours.pcsBefore.back(), c.vector) << "the handler was entered";
  EXPECT_EQ(ours.states.back().Acc(), c.expected);

  S51Job job;
  job.code = code;
  job.steps = static_cast<uint32_t>(ours.states.size());
  job.everyStep = true;
  const S51Result reference = RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  const auto read = std::find_if(reference.states.begin(), reference.states.end(),
                                 [&](const Mcs51State& s) { return s.pc == afterRead; });
  ASSERT_NE(read, reference.states.end()) << "s51 enters the handler too";
  std::printf("%s: the handler reads the reload + %d here, + %d in s51\n", c.name,
              ours.states.back().Acc(), read->Acc());
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerHandler, ::testing::ValuesIn(kHandlerReads),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zq
