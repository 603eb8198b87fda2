// The core's data accesses as watches see them: every access of each class
// of instruction and of an interrupt entry, in the order the instruction
// makes them; where the spaces overlap (bits in bytes, upper RAM beside the
// SFRs); and runs and steps that stop after a watched access.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/core_fixture.h"

namespace zq::isa8051 {

std::ostream& operator<<(std::ostream& out, const DataAccess& a) {
  static const char* const kSpaces[] = {"idata", "sfr", "xdata", "bit"};
  return out << kSpaces[static_cast<int>(a.space)] << (a.kind == kAccessRead ? " R " : " W ")
             << std::hex << "0x" << a.address;
}

namespace {

constexpr auto kI = AccessSpace::kIdata;
constexpr auto kS = AccessSpace::kSfr;
constexpr auto kX = AccessSpace::kXdata;
constexpr auto kB = AccessSpace::kBit;
constexpr uint8_t kR = kAccessRead;
constexpr uint8_t kW = kAccessWrite;

// Everything watched: the hits are every access.
std::unique_ptr<Watches> All() {
  auto w = std::make_unique<Watches>();
  w->Arm({.space = kI, .first = 0, .count = 0x100});
  w->Arm({.space = kS, .first = 0x80, .count = 0x80});
  w->Arm({.space = kX, .first = 0, .count = 0x10000});
  w->Arm({.space = kB, .first = 0, .count = 0x100});
  return w;
}

class WatchCore : public CoreFixture {
 protected:
  // The state every case starts from: bank 0 with R0 0x90 and R1 0x35, SP
  // 0x40, DPTR 0x1234, P2 0x12, bit 20h.3 set.
  void Prepare() {
    core.SetR(0, 0x90);
    core.SetR(1, 0x35);
    core.SetSp(0x40);
    core.SetDptr(0x1234);
    core.WriteDirect(sfr::kP2, 0x12);
    core.WriteIndirect(0x20, 0x08);
  }
};

struct Case {
  const char* what;
  std::vector<uint8_t> code;
  std::vector<DataAccess> accesses;
};

// The accesses of one instruction. R0-R7 are internal RAM 00-07 (bank 0),
// and @Ri reads its pointer register first. A, B, PSW, SP, DPTR and P2 as
// the high byte of MOVX @Ri are the instruction's own registers, not data
// accesses. A read-modify-write instruction reads and then writes; a bit
// instruction that writes reads its bit first (it reads the byte's latch).
const Case kCases[] = {
    {"MOV A,direct", {0xE5, 0x30}, {{kI, kR, 0x30}}},
    {"MOV direct,A", {0xF5, 0x30}, {{kI, kW, 0x30}}},
    {"MOV direct,#data to an SFR", {0x75, 0x90, 0x55}, {{kS, kW, 0x90}}},
    {"MOV A,SFR", {0xE5, 0xF0}, {{kS, kR, 0xF0}}},
    {"MOV A,@R0 reaches upper RAM, not the SFR", {0xE6}, {{kI, kR, 0x00}, {kI, kR, 0x90}}},
    {"MOV @R0,A", {0xF6}, {{kI, kR, 0x00}, {kI, kW, 0x90}}},
    {"MOV @R1,#data", {0x77, 0x01}, {{kI, kR, 0x01}, {kI, kW, 0x35}}},
    {"MOV R3,A", {0xFB}, {{kI, kW, 0x03}}},
    {"MOV A,R1", {0xE9}, {{kI, kR, 0x01}}},
    {"MOV direct,direct: the source first", {0x85, 0x30, 0x31}, {{kI, kR, 0x30}, {kI, kW, 0x31}}},
    {"MOV direct,@Ri", {0x87, 0x30}, {{kI, kR, 0x01}, {kI, kR, 0x35}, {kI, kW, 0x30}}},
    {"MOV @Ri,direct", {0xA7, 0x30}, {{kI, kR, 0x30}, {kI, kR, 0x01}, {kI, kW, 0x35}}},
    {"MOV Rn,direct", {0xAA, 0x90}, {{kS, kR, 0x90}, {kI, kW, 0x02}}},
    {"ADD A,@R0", {0x26}, {{kI, kR, 0x00}, {kI, kR, 0x90}}},
    {"INC direct", {0x05, 0x30}, {{kI, kR, 0x30}, {kI, kW, 0x30}}},
    {"DEC SFR", {0x15, 0x90}, {{kS, kR, 0x90}, {kS, kW, 0x90}}},
    {"INC @Ri", {0x07}, {{kI, kR, 0x01}, {kI, kR, 0x35}, {kI, kW, 0x35}}},
    {"INC Rn", {0x0A}, {{kI, kR, 0x02}, {kI, kW, 0x02}}},
    {"ANL direct,A", {0x52, 0x30}, {{kI, kR, 0x30}, {kI, kW, 0x30}}},
    {"ORL direct,#data", {0x43, 0x90, 0x01}, {{kS, kR, 0x90}, {kS, kW, 0x90}}},
    {"XRL A,direct", {0x65, 0x30}, {{kI, kR, 0x30}}},
    {"XCH A,direct", {0xC5, 0x30}, {{kI, kR, 0x30}, {kI, kW, 0x30}}},
    {"XCH A,@R1", {0xC7}, {{kI, kR, 0x01}, {kI, kR, 0x35}, {kI, kW, 0x35}}},
    {"XCHD A,@R1", {0xD7}, {{kI, kR, 0x01}, {kI, kR, 0x35}, {kI, kW, 0x35}}},
    {"DJNZ direct,rel", {0xD5, 0x30, 0xFE}, {{kI, kR, 0x30}, {kI, kW, 0x30}}},
    {"DJNZ Rn,rel", {0xDA, 0xFE}, {{kI, kR, 0x02}, {kI, kW, 0x02}}},
    {"CJNE A,direct,rel", {0xB5, 0x30, 0x00}, {{kI, kR, 0x30}}},
    {"CJNE @Ri,#data,rel", {0xB7, 0x01, 0x00}, {{kI, kR, 0x01}, {kI, kR, 0x35}}},
    {"MOVX A,@DPTR", {0xE0}, {{kX, kR, 0x1234}}},
    {"MOVX @DPTR,A", {0xF0}, {{kX, kW, 0x1234}}},
    {"MOVX A,@R1: P2 the high byte", {0xE3}, {{kI, kR, 0x01}, {kX, kR, 0x1235}}},
    {"MOVX @R1,A", {0xF3}, {{kI, kR, 0x01}, {kX, kW, 0x1235}}},
    {"PUSH direct: SP moves, then the source is read",
     {0xC0, 0x30},
     {{kI, kR, 0x30}, {kI, kW, 0x41}}},
    {"PUSH ACC", {0xC0, 0xE0}, {{kS, kR, 0xE0}, {kI, kW, 0x41}}},
    {"POP direct", {0xD0, 0x30}, {{kI, kR, 0x40}, {kI, kW, 0x30}}},
    {"LCALL: low byte first", {0x12, 0x10, 0x00}, {{kI, kW, 0x41}, {kI, kW, 0x42}}},
    {"ACALL", {0x11, 0x00}, {{kI, kW, 0x41}, {kI, kW, 0x42}}},
    {"RET: high byte first", {0x22}, {{kI, kR, 0x40}, {kI, kR, 0x3F}}},
    {"RETI", {0x32}, {{kI, kR, 0x40}, {kI, kR, 0x3F}}},
    {"SETB bit in RAM", {0xD2, 0x03}, {{kB, kR, 0x03}, {kB, kW, 0x03}}},
    {"CLR bit of an SFR", {0xC2, 0x91}, {{kB, kR, 0x91}, {kB, kW, 0x91}}},
    {"CPL bit", {0xB2, 0x03}, {{kB, kR, 0x03}, {kB, kW, 0x03}}},
    {"MOV bit,C", {0x92, 0x97}, {{kB, kR, 0x97}, {kB, kW, 0x97}}},
    {"JBC bit,rel on a set bit", {0x10, 0x03, 0x00}, {{kB, kR, 0x03}, {kB, kW, 0x03}}},
    {"JBC bit,rel on a clear bit: no write", {0x10, 0x04, 0x00}, {{kB, kR, 0x04}}},
    {"JB bit,rel", {0x20, 0x03, 0x00}, {{kB, kR, 0x03}}},
    {"MOV C,bit of an SFR", {0xA2, 0x90}, {{kB, kR, 0x90}}},
    {"ANL C,/bit", {0xB0, 0x03}, {{kB, kR, 0x03}}},
    {"MOV A,20h: a byte of bits", {0xE5, 0x20}, {{kI, kR, 0x20}}},
    {"MOV DPTR,#data16: DPTR is no data access", {0x90, 0x00, 0x10}, {}},
    {"MUL AB", {0xA4}, {}},
    {"MOVC A,@A+DPTR: code memory", {0x93}, {}},
    {"INC A", {0x04}, {}},
    {"NOP", {0x00}, {}},
};

TEST_F(WatchCore, EachInstructionClassMakesItsDocumentedAccesses) {
  const auto all = All();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    state = {};
    Load(std::vector<uint8_t>(4, 0));
    Load(c.code);
    Prepare();
    WatchHits hits;
    core.Step(*all, hits);
    EXPECT_EQ(std::vector<DataAccess>(hits.accesses.begin(), hits.accesses.begin() + hits.count),
              c.accesses);
  }
}

// Timer 0's overflow flag set, and its interrupt enabled.
void Due(Core& core) {
  core.WriteDirect(sfr::kIe, 0x82);
  core.WriteBit(0x8D, true);  // TF0
}

TEST_F(WatchCore, AnInterruptEntryWritesItsReturnAddressToTheStack) {
  const auto all = All();
  Load({0x00});
  Prepare();
  Due(core);
  WatchHits hits;
  core.Step(*all, hits);
  EXPECT_EQ(core.Pc(), 0x000B);
  const std::vector<DataAccess> pushes = {{kI, kW, 0x41}, {kI, kW, 0x42}};
  EXPECT_EQ(std::vector<DataAccess>(hits.accesses.begin(), hits.accesses.begin() + hits.count),
            pushes);
}

// A watch stop comes between the instruction and the entry due after it; the
// next step is the entry, in the same machine cycles as without the stop.
TEST_F(WatchCore, AWatchStopPutsTheEntryOffToTheNextStepOrRun) {
  Watches watches;
  watches.Arm({.space = kI, .kinds = kW, .first = 0x30});
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "run" : "step");
    state = {};
    Load({0xF5, 0x30, 0x00});  // MOV 30h,A; NOP
    Prepare();
    Due(core);
    State unwatched = state;
    Core plain(unwatched, *code, *xdata);
    plain.Step();
    WatchHits hits;
    core.Step(watches, hits);
    ASSERT_EQ(hits.count, 1u);
    EXPECT_EQ(core.Pc(), 0x0002) << "stopped after the instruction, not in the handler";
    EXPECT_NE(state.periph.entryDue, 0);
    if (run) {
      const RunResult r = core.Run(kInterruptCallCycles, nullptr, &watches);
      EXPECT_EQ(r.instructions, 0u);
    } else {
      EXPECT_EQ(core.Step(watches, hits), kInterruptCallCycles);
      EXPECT_EQ(hits.count, 0u);
    }
    EXPECT_EQ(core.Pc(), 0x000B);
    EXPECT_EQ(state.periph.entryDue, 0);
    EXPECT_EQ(state.cycles, unwatched.cycles);
    EXPECT_EQ(state.iram, unwatched.iram);
    EXPECT_EQ(state.sfr, unwatched.sfr);
  }
}

TEST_F(WatchCore, ARunStopsAfterTheInstructionThatMetAWatch) {
  // MOV R7,#3; L: INC 31h; DJNZ R7,L; MOV 30h,#1; SJMP $
  Load({0x7F, 0x03, 0x05, 0x31, 0xDF, 0xFC, 0x75, 0x30, 0x01, 0x80, 0xFE});
  Watches watches;
  watches.Arm({.space = kI, .kinds = kW, .first = 0x30});
  watches.Arm({.space = kX, .first = 0x0031});  // same number, other space: never met
  RunResult r = core.Run(1000, nullptr, &watches);
  EXPECT_EQ(r.reason, StopReason::kWatch);
  EXPECT_EQ(core.Pc(), 0x0009);
  EXPECT_EQ(r.instructions, 1u + 3 * 2 + 1);
  ASSERT_EQ(r.watched.count, 1u);
  EXPECT_EQ(r.watched.accesses[0], (DataAccess{kI, kW, 0x30}));
  // Then on: the loop at the end meets nothing.
  r = core.Run(1000, nullptr, &watches);
  EXPECT_EQ(r.reason, StopReason::kBudget);
  // Watches that the accesses do not meet, and none at all, run alike.
  state = {};
  State unwatched = state;
  Core plain(unwatched, *code, *xdata);
  Watches reads;
  reads.Arm({.space = kI, .kinds = kR, .first = 0x30});
  r = core.Run(1000, nullptr, &reads);
  EXPECT_EQ(r.reason, StopReason::kBudget);
  EXPECT_EQ(r.instructions, plain.Run(1000).instructions);
  EXPECT_EQ(state.pc, unwatched.pc);
  EXPECT_EQ(state.iram, unwatched.iram);
}

struct Reach {
  const char* what;
  WatchRange range;
  DataAccess access;
  std::optional<uint16_t> reached;
};

const Reach kReaches[] = {
    {"a byte in its range", {.space = kI, .first = 0x30, .count = 2}, {kI, kW, 0x31}, 0x31},
    {"a byte past its range", {.space = kI, .first = 0x30, .count = 2}, {kI, kW, 0x32}, {}},
    {"a write, by a read watch", {.space = kI, .kinds = kR, .first = 0x30}, {kI, kW, 0x30}, {}},
    {"upper RAM is not the SFR", {.space = kI, .first = 0x90}, {kS, kW, 0x90}, {}},
    {"the SFR is not upper RAM", {.space = kS, .first = 0x90}, {kI, kR, 0x90}, {}},
    {"nor its bits", {.space = kI, .first = 0x90}, {kB, kW, 0x91}, {}},
    {"a bit, by its bit instruction", {.space = kB, .first = 0x03}, {kB, kW, 0x03}, 0x03},
    {"a bit, by the write of its byte", {.space = kB, .first = 0x03}, {kI, kW, 0x20}, 0x03},
    {"a bit, not by another byte", {.space = kB, .first = 0x03}, {kI, kW, 0x21}, {}},
    {"a bit, not by another bit of its byte", {.space = kB, .first = 0x03}, {kB, kW, 0x04}, {}},
    {"SFR bits, by their byte: the lowest watched",
     {.space = kB, .first = 0x92, .count = 2},
     {kS, kR, 0x90},
     0x92},
    {"a byte of bits, by a bit instruction", {.space = kI, .first = 0x20}, {kB, kW, 0x05}, 0x20},
    {"an SFR, by a bit instruction", {.space = kS, .first = 0x90}, {kB, kR, 0x91}, 0x90},
    {"an SFR that holds no bits", {.space = kS, .first = 0x91}, {kB, kR, 0x91}, {}},
    {"XDATA", {.space = kX, .first = 0xFFFF}, {kX, kR, 0xFFFF}, 0xFFFF},
    {"XDATA is not idata", {.space = kX, .first = 0x30}, {kI, kR, 0x30}, {}},
};

// WatchRange::Reached tells where an access meets a range, and the table a
// run tests is armed wherever some access meets one.
TEST(WatchRanges, AccessesReachRangesAcrossTheSpacesThatOverlap) {
  for (const Reach& c : kReaches) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.range.Reached(c.access), c.reached);
    Watches w;
    w.Arm(c.range);
    EXPECT_EQ(w.Test(c.access.space, c.access.kind, c.access.address), c.reached.has_value());
  }
  // Every access, against ranges of every space.
  const WatchRange ranges[] = {{.space = kI, .first = 0x1E, .count = 4},
                               {.space = kS, .kinds = kW, .first = 0xE0, .count = 9},
                               {.space = kX, .kinds = kR, .first = 0x0100, .count = 0x300},
                               {.space = kB, .first = 0x7D, .count = 5}};
  for (const WatchRange& range : ranges) {
    Watches w;
    w.Arm(range);
    for (const AccessSpace space : {kI, kS, kX, kB}) {
      const uint32_t end = space == kX ? 0x10000 : 0x100;
      for (const uint8_t kind : {kR, kW}) {
        for (uint32_t a = space == kS ? 0x80 : 0; a < end; ++a) {
          const DataAccess access{space, kind, static_cast<uint16_t>(a)};
          ASSERT_EQ(w.Test(space, kind, access.address), range.Reached(access).has_value())
              << access;
        }
      }
    }
  }
}

TEST(WatchRanges, ARangeNamesSomeAccessAndAddressesOfItsSpace) {
  struct Valid {
    WatchRange range;
    bool valid;
  };
  const Valid cases[] = {
      {{.space = kI, .first = 0xFF}, true},
      {{.space = kI, .first = 0xFF, .count = 2}, false},
      {{.space = kI, .first = 0, .count = 0}, false},
      {{.space = kI, .kinds = 0}, false},
      {{.space = kI, .kinds = 4}, false},
      {{.space = kS, .first = 0x80, .count = 0x80}, true},
      {{.space = kS, .first = 0x7F}, false},
      {{.space = kX, .first = 0xFFFF}, true},
      {{.space = kX, .first = 0xFFFF, .count = 2}, false},
      {{.space = kB, .first = 0, .count = 0x100}, true},
      {{.space = static_cast<AccessSpace>(4)}, false},
  };
  for (const Valid& c : cases) {
    EXPECT_EQ(c.range.Valid(), c.valid) << static_cast<int>(c.range.space) << " " << c.range.first;
    Watches w;
    w.Arm(c.range);
    EXPECT_EQ(w.Empty(), !c.valid);
  }
}

}  // namespace
}  // namespace zq::isa8051
