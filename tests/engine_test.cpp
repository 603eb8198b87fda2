// The debug engine's run control in-process, over a fake probe that runs
// the isa8051 core on SDCC's --debug builds: where each motion ends (the
// table of step cases), and the one allocator of breakpoint slots.
#include "engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "debug_programs.h"
#include "protocol/protocol.h"

namespace zq::test {
namespace {

using engine::Motion;

// The probe over the core: breakpoints by slot, a run that starts with
// one instruction (a go from a breakpoint leaves it) and stops before the
// first instruction at a breakpoint.
class CoreProbe : public engine::Probe {
 public:
  explicit CoreProbe(const std::string& hex) { EXPECT_TRUE(t_.LoadHexFile(hex)) << hex; }
  std::vector<uint8_t> Read(MemorySpace space, uint16_t address, std::size_t length) override {
    ++reads;
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < length; ++i) {
      const auto a = static_cast<uint16_t>(address + i);
      switch (space) {
        case MemorySpace::kCode:
          out.push_back(t_.code[a]);
          break;
        case MemorySpace::kIdata:
          out.push_back(t_.state.iram.at(a & 0xFF));
          break;
        case MemorySpace::kSfr:
          out.push_back(t_.state.sfr.at((a - 0x80) & 0x7F));
          break;
        case MemorySpace::kXdata:
          out.push_back(t_.xdata[a]);
          break;
      }
    }
    return out;
  }
  void Write(MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto a = static_cast<uint16_t>(address + i);
      if (space == MemorySpace::kIdata) t_.state.iram.at(a & 0xFF) = bytes[i];
      if (space == MemorySpace::kXdata) t_.xdata[a] = bytes[i];
    }
  }
  uint16_t Pc() override { return t_.state.pc; }
  void Step() override { t_.core.Step(); }
  uint16_t RunToStop() override {
    isa8051::BreakpointSet set;
    for (const auto& [slot, address] : slots) set.set(address);
    hit_.reset();
    if (!watches.empty()) return RunWatching(set);
    t_.core.Step();
    const auto r = t_.core.Run(kBudget, &set);
    EXPECT_EQ(r.reason, isa8051::StopReason::kBreakpoint) << "the run did not stop";
    return t_.state.pc;
  }
  void SetBreakpoints(std::span<const engine::Placed> breakpoints) override {
    for (const auto& b : breakpoints) {
      EXPECT_FALSE(slots.count(b.slot) || watches.count(b.slot))
          << "slot " << int{b.slot} << " is taken";
      if (b.watch) {
        watches[b.slot] = b;
      } else {
        slots[b.slot] = b.address;
      }
    }
  }
  void KillBreakpoint(uint8_t slot) override {
    if (slot == engine::kClearAll) {
      slots.clear();
      watches.clear();
    } else {
      slots.erase(slot);
      watches.erase(slot);
    }
  }
  void Forget() override {}
  std::optional<engine::WatchHit> Watch() override {
    ++reports;
    return hit_;
  }

  // From where the target is to `address` (its `hit`th arrival).
  void RunTo(uint16_t address, int hit = 1) {
    isa8051::BreakpointSet set;
    set.set(address);
    for (int i = 0; i < hit; ++i) {
      if (i > 0) t_.core.Step();
      ASSERT_EQ(t_.core.Run(kBudget, &set).reason, isa8051::StopReason::kBreakpoint);
    }
  }
  uint8_t Sp() const { return t_.state.sfr[isa8051::sfr::kSp - 0x80]; }

  std::map<uint8_t, uint16_t> slots;
  std::map<uint8_t, engine::Placed> watches;
  int reads = 0;
  int reports = 0;

 private:
  static constexpr uint64_t kBudget = 20'000'000;
  static constexpr uint64_t kStepBudget = 2'000'000;

  // A write watch as the fake has them: a stop after the instruction that
  // changed the watched bytes, one instruction at a time.
  std::vector<uint8_t> Watched(const engine::Placed& w) {
    const auto space = protocol::WatchSpaceOf(w.watch->head2);
    const MemorySpace m = space == protocol::WatchSpace::kXdata ? MemorySpace::kXdata
                          : space == protocol::WatchSpace::kSfr ? MemorySpace::kSfr
                                                                : MemorySpace::kIdata;
    return Read(m, w.address, w.watch->bytes);
  }
  uint16_t RunWatching(const isa8051::BreakpointSet& set) {
    for (uint64_t n = 0; n < kStepBudget; ++n) {
      std::map<uint8_t, std::vector<uint8_t>> before;
      for (const auto& [slot, w] : watches) before[slot] = Watched(w);
      t_.core.Step();
      for (const auto& [slot, w] : watches) {
        if (Watched(w) != before[slot]) {
          hit_ = engine::WatchHit{slot, protocol::kWatchWrite,
                                  static_cast<uint8_t>(w.watch->head2 & 0xF0), w.address};
          return t_.state.pc;
        }
      }
      if (set.test(t_.state.pc)) return t_.state.pc;
    }
    ADD_FAILURE() << "the run did not stop";
    return t_.state.pc;
  }

  test::Target t_;
  std::optional<engine::WatchHit> hit_;
};

// Where a motion ends: the line of a marker, or the line after it.
struct Case {
  const char* name;
  const char* program;  // in small/
  const char* file;     // of the start's marker
  const char* start;    // the marker where the target stops first
  int startOffset;      // lines after it
  int hit;              // its arrival that is the start
  Motion motion;
  const char* endFile;
  const char* end;  // the marker of the line where it ends
  int endOffset;    // lines after the marker
  bool intoInterrupts = false;
};

// clang-format off
const Case kCases[] = {
    {"next over a call", "shapes", "shapes.c", "call_fill", 0, 1, Motion::kNext,
     "shapes.c", "call_scale", 0},
    {"step into a call", "shapes", "shapes.c", "call_fill", 0, 1, Motion::kStepLine,
     "shapes.c", "fill_loop", 0},
    {"step over code without line records", "shapes", "shapes_util.c", "in_scale", -1, 1,
     Motion::kStepLine, "shapes_util.c", "in_scale", 0},
    // SDCC calls through a pointer by a local call to PUSH, PUSH, RET.
    {"step into a call through a function pointer", "calls", "calls.c", "call_pointer", 0, 1,
     Motion::kStepLine, "calls.c", "twice", 0},
    {"next over a call through a function pointer", "calls", "calls.c", "call_pointer", 0, 1,
     Motion::kNext, "calls.c", "call_element", 0},
    {"finish back to the caller", "shapes", "shapes_util.c", "in_scale", 0, 1, Motion::kFinish,
     "shapes.c", "call_scale", 1},
    {"next in the recursion stays in its invocation", "recurse", "recurse.c", "recurse", 0, 1,
     Motion::kNext, "recurse.c", "recurse", 2},
    {"finish from the recursion's base", "recurse", "recurse.c", "base", 0, 1, Motion::kFinish,
     "recurse.c", "recurse", 0},
    // The loop's one line is left when the timer's handler (which has line
    // records) has counted enough: it ran unseen meanwhile.
    {"next over a busy wait while interrupts fire", "recurse", "recurse.c", "wait", 1, 1,
     Motion::kNext, "recurse.c", "wait", 3},
    {"until leaves the busy wait", "recurse", "recurse.c", "wait", 1, 1, Motion::kUntil,
     "recurse.c", "wait", 3},
    {"into an interrupt when asked", "irq", "irq.c", "spin", 0, 1, Motion::kUntil,
     "irq.c", "isr_call", 0, true},
    // Lines 12 and 13 start at the same address: 13 is the one shown.
    {"next in a function the handler calls", "irq", "irq.c", "in_count", 0, 1, Motion::kNext,
     "irq.c", "in_count", 2},
    {"finish to the handler", "irq", "irq.c", "in_count", 0, 1, Motion::kFinish,
     "irq.c", "isr_call", 0},
    {"next in the handler", "irq", "irq.c", "isr_call", 0, 1, Motion::kNext,
     "irq.c", "isr_after", 0},
    {"finish from the handler", "irq", "irq.c", "isr_after", 0, 1, Motion::kFinish,
     "irq.c", "spin", 0},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StepCases : public ::testing::TestWithParam<Case> {};

TEST_P(StepCases, EndWhereAUserOfGdbExpects) {
  const Case& c = GetParam();
  const Program program = Load("small", c.program);
  CoreProbe probe(Built("small", std::string(c.program) + ".ihx"));
  const auto start =
      program.ResolveLine(c.file, LineOf(c.file, c.start) + static_cast<uint32_t>(c.startOffset));
  ASSERT_TRUE(start && start->exact) << c.name;
  probe.RunTo(start->address, c.hit);
  const uint8_t startSp = probe.Sp();
  const debug::Function* startFunction = program.FunctionAt(probe.Pc());
  engine::Engine e(&program, probe);
  const uint32_t endLine = LineOf(c.endFile, c.end) + static_cast<uint32_t>(c.endOffset);
  // A breakpoint of the user's (at the reset vector, not reached again)
  // keeps its slot.
  const engine::Placed user{0, 0x0000};
  probe.SetBreakpoints(std::span(&user, 1));
  engine::Slots slots({user});
  const auto plan = e.Prepare({.motion = c.motion, .intoInterrupts = c.intoInterrupts});
  const uint16_t pc = e.Run(plan, slots);
  const auto* line = program.LineAt(pc);
  ASSERT_NE(line, nullptr) << c.name << ": stopped at " << pc << " without a line";
  EXPECT_EQ(std::filesystem::path(line->file).filename(), c.endFile) << c.name;
  EXPECT_EQ(line->line, endLine) << c.name;
  EXPECT_EQ(probe.slots, (std::map<uint8_t, uint16_t>{{0, 0x0000}}))
      << c.name << ": temporary breakpoints left";
  if (c.motion == Motion::kNext && !c.intoInterrupts &&
      program.FunctionAt(probe.Pc()) == startFunction) {
    EXPECT_EQ(probe.Sp(), startSp) << c.name << ": not the invocation it started in";
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, StepCases, ::testing::ValuesIn(kCases), [](const auto& p) {
  std::string name;
  for (const char ch : std::string(p.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
});

// An interrupt taken during a next runs unseen unless a breakpoint in its
// handler is hit: then the next ends there, its temporaries removed.
TEST(EngineInterrupts, ABreakpointInTheHandlerEndsTheNextThere) {
  const Program program = Load("small", "recurse");
  CoreProbe probe(Built("small", "recurse.ihx"));
  probe.RunTo(program.ResolveLine("recurse.c", LineOf("recurse.c", "wait") + 1)->address);
  const engine::Placed user{1, AddressOf(program, "recurse.c", "isr")};
  probe.SetBreakpoints(std::span(&user, 1));
  engine::Engine e(&program, probe);
  engine::Slots slots({user});
  const uint16_t pc = e.Run(e.Prepare({.motion = Motion::kNext}), slots);
  EXPECT_EQ(pc, user.address);
  EXPECT_EQ(probe.slots, (std::map<uint8_t, uint16_t>{{1, user.address}}));
  // A condition on the handler's count passes the arrivals where it is false.
  uint32_t hits = 0;
  EXPECT_TRUE(engine::Judge(&program, probe, "ticks == 0", 0, hits).stop);
  EXPECT_FALSE(engine::Judge(&program, probe, "ticks != 0", 0, hits).stop);
  EXPECT_FALSE(engine::Judge(&program, probe, "", 2, hits).stop);  // ignored: hit 2 of 2
  EXPECT_TRUE(engine::Judge(&program, probe, "!ticks", 1, hits).stop);
  EXPECT_EQ(hits, 3u);
  EXPECT_TRUE(engine::Judge(&program, probe, "nosuch > 1", 0, hits).stop);
}

// A stop at a function's body start (where its breakpoint goes) shows the
// caller's arguments in their homes, in each memory model: SDCC's prologue
// has moved the register parameters there.
struct ParameterCase {
  const char* model;
  const char* program;
  const char* function;
  const char* expression;
  int64_t value;
};

// clang-format off
const ParameterCase kParameterCases[] = {
    {"small", "recurse", "fact", "n", 5},
    {"stackauto", "recurse", "fact", "n", 5},
    {"large", "recurse", "fact", "n", 5},
    {"small", "recurse", "depth_sum", "level", 3},
    {"small", "recurse", "depth_sum", "acc", 100},
    {"stackauto", "recurse", "depth_sum", "acc", 100},
    {"large", "recurse", "depth_sum", "level", 3},
    {"small", "shapes", "scale", "k", 3},
    {"large", "shapes", "scale", "v", 10},
    {"small", "shapes", "area_of", "r->b.x", 30},
    {"large", "shapes", "area_of", "r->b.y", 40},
    {"large", "calls", "twice", "v", 3},
    {"large", "calls", "addr_taken", "v", 4},
    {"stackauto", "calls", "addr_taken", "v", 4},
    {"large", "calls", "wide", "a", 100000},
    {"stackauto", "calls", "wide", "a", 100000},
    {"stackauto", "calls", "wide", "b", 7},
    {"large", "calls", "loopy", "n", 3},
    {"small", "calls", "many_locals", "a", 5},
    {"large", "calls", "many_locals", "a", 5},
    {"stackauto", "calls", "many_locals", "a", 5},
};
// clang-format on

TEST(EngineBodyStart, ParametersAreInTheirHomesThere) {
  for (const auto& c : kParameterCases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.program + " " + c.function + ": " + c.expression);
    const Program program = Load(c.model, c.program);
    CoreProbe probe(Built(c.model, std::string(c.program) + ".ihx"));
    const auto* f = program.FindFunction(c.function);
    const auto body = f != nullptr ? engine::BodyStart(program, *f, probe) : std::nullopt;
    if (!body) {
      ADD_FAILURE() << "no body start";
      continue;
    }
    EXPECT_TRUE(f->Contains(*body));
    probe.RunTo(*body);
    const auto r = program.Evaluate(c.expression, probe, program.CurrentFrame(probe));
    EXPECT_TRUE(r.value) << r.error;
    if (r.value) {
      EXPECT_EQ(r.value->integer, c.value);
    }
  }
}

// Where the prologue ends at a loop's head (small loopy's `while (n)`), a
// stop there would come at every round: a function's breakpoint comes
// once a call, in each model.
TEST(EngineBodyStart, AFunctionsBreakpointStopsOnceACallWhereItsBodyIsALoop) {
  for (const char* model : {"small", "large", "stackauto"}) {
    SCOPED_TRACE(model);
    const Program program = Load(model, "calls");
    CoreProbe probe(Built(model, "calls.ihx"));
    const auto* f = program.FindFunction("loopy");
    ASSERT_TRUE(f != nullptr && f->entry);
    const uint16_t at = engine::PastPrologue(program, *f->entry, probe);
    const std::vector<engine::Placed> set = {{0, at},
                                             {1, AddressOf(program, "calls.c", "after_loopy")}};
    probe.SetBreakpoints(set);
    int arrivals = 0;
    while (probe.RunToStop() == at) ++arrivals;
    EXPECT_EQ(arrivals, 1);
  }
}

// A watch during a motion: a write it sees ends the motion there, in a
// deeper call or a handler too, unless its condition (the host's) is
// false; one that sees no write leaves the motion as it was.
struct WatchCase {
  const char* name;
  const char* program;
  const char* start;  // the marker where the target stops first
  int startOffset;
  Motion motion;
  const char* watched;    // a global
  const char* condition;  // evaluated after the write
  const char* endFunction;
  int64_t value;  // of `watched` where it ended
  bool byWatch;   // the watch ended it
};

// clang-format off
const WatchCase kWatchCases[] = {
    {"a write in a called function ends the next there", "shapes", "call_fill", 0, Motion::kNext,
     "table[2]", "", "fill", 2, true},
    {"a false condition passes the writes", "recurse", "wait", 1, Motion::kNext,
     "ticks", "ticks == 2", "timer0_isr", 2, true},
    {"a condition never true leaves the next as it was", "shapes", "call_fill", 0, Motion::kNext,
     "table[2]", "table[2] == 99", "main", 2, false},
    {"no write: the motion ends where it would", "recurse", "call_fact", 0, Motion::kNext,
     "ticks", "", "main", 0, false},
    {"a write ends a finish", "irq", "in_count", 0, Motion::kFinish, "calls", "", "count_tick", 1,
     true},
};
// clang-format on

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class WatchCases : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchCases, StopAfterTheWriteUnlessTheConditionSaysGoOn) {
  const WatchCase& c = GetParam();
  const Program program = Load("small", c.program);
  CoreProbe probe(Built("small", std::string(c.program) + ".ihx"));
  const std::string file = std::string(c.program) + ".c";
  probe.RunTo(
      program.ResolveLine(file, LineOf(file, c.start) + static_cast<uint32_t>(c.startOffset))
          ->address);
  const auto where = program.Evaluate(c.watched, probe, program.CurrentFrame(probe));
  ASSERT_TRUE(where.value) << where.error;
  const auto& l = where.value->location;
  const auto space =
      l.space == MemorySpace::kXdata ? protocol::WatchSpace::kXdata : protocol::WatchSpace::kIdata;
  engine::Slots slots({});
  const engine::Watched watched{protocol::WatchHead2(protocol::kWatchWrite, space),
                                static_cast<uint16_t>(where.value->type.size)};
  const auto slot = slots.User(l.address, watched);
  ASSERT_EQ(slot, 0);
  probe.SetBreakpoints(slots.Recorded());
  engine::Engine e(&program, probe);
  uint32_t hits = 0;
  const uint16_t pc =
      e.Run(e.Prepare({.motion = c.motion}), slots, [&](uint16_t, const engine::WatchHit* w) {
        return w != nullptr && !engine::Judge(&program, probe, c.condition, 0, hits).stop;
      });
  const auto* f = program.FunctionAt(pc);
  ASSERT_NE(f, nullptr) << c.name;
  EXPECT_EQ(f->name, c.endFunction) << c.name;
  EXPECT_EQ(program.Evaluate(c.watched, probe, program.CurrentFrame(probe)).value->integer, c.value)
      << c.name;
  EXPECT_EQ(e.LastWatch().has_value(), c.byWatch) << c.name;
  if (c.byWatch) {
    EXPECT_EQ(e.LastWatch()->slot, *slot);
  }
  // The watch stays; the temporaries are gone.
  EXPECT_TRUE(probe.slots.empty()) << c.name;
  EXPECT_EQ(probe.watches.size(), 1u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Engine, WatchCases, ::testing::ValuesIn(kWatchCases), [](const auto& p) {
  std::string name;
  for (const char ch : std::string(p.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
});

// Without a watch placed, no stop asks the probe for its watch report.
TEST(EngineWatches, NoReportIsAskedForWithoutAWatch) {
  const Program program = Load("small", "shapes");
  CoreProbe probe(Built("small", "shapes.ihx"));
  probe.RunTo(AddressOf(program, "shapes.c", "call_fill"));
  engine::Engine e(&program, probe);
  engine::Slots slots({});
  (void)e.Run(e.Prepare({.motion = Motion::kNext}), slots);
  EXPECT_EQ(probe.reports, 0);
}

TEST(EngineSlots, UserSlotsFromTheBottomTemporariesFromTheTopNeverARecordedOne) {
  engine::Slots slots({{0, 0x10}, {1, 0x20}, {engine::kTopSlot, 0x30}});
  EXPECT_EQ(slots.User(0x40), 2);
  EXPECT_EQ(slots.Temporary(), engine::kTopSlot - 1);
  slots.Free(1);
  EXPECT_EQ(slots.User(0x50), 1);
  EXPECT_EQ(slots.Recorded().size(), 4u);
  // Every slot but 0xFF can be taken, and then none is left.
  int more = 0;
  while (slots.User(0)) ++more;
  EXPECT_EQ(more, int{engine::kTopSlot} + 1 - 5);
  EXPECT_FALSE(slots.Temporary());
}

TEST(EngineSlots, ManyTemporariesAreClearedAtOnceAndTheRecordedOnesSetAgain) {
  const Program program = Load("small", "shapes");
  CoreProbe probe(Built("small", "shapes.ihx"));
  engine::Slots slots({{0, 0x0100}, {3, 0x0200}});
  probe.SetBreakpoints(slots.Recorded());
  {
    engine::Temporaries few(probe, slots, {0x10, 0x20});
    EXPECT_EQ(probe.slots.size(), 4u);
  }
  EXPECT_EQ(probe.slots, (std::map<uint8_t, uint16_t>{{0, 0x0100}, {3, 0x0200}}));
  {
    engine::Temporaries many(probe, slots, {0x10, 0x20, 0x30, 0x40});
    EXPECT_EQ(probe.slots.size(), 6u);
  }
  EXPECT_EQ(probe.slots, (std::map<uint8_t, uint16_t>{{0, 0x0100}, {3, 0x0200}}));
  // A watch among the recorded ones is set again as a watch.
  const engine::Watched w{protocol::WatchHead2(protocol::kWatchWrite, protocol::WatchSpace::kIdata),
                          2};
  ASSERT_EQ(slots.User(0x30, w), 1);
  probe.SetBreakpoints(std::span(&slots.Recorded().back(), 1));
  { engine::Temporaries many(probe, slots, {0x10, 0x20, 0x30, 0x40}); }
  ASSERT_EQ(probe.watches.count(1), 1u);
  EXPECT_EQ(probe.watches[1].watch, w);
  EXPECT_EQ(probe.watches[1].address, 0x30);
  slots.Free(1);
  probe.KillBreakpoint(1);
  // More than the free slots: refused, and nothing is left set.
  std::vector<uint16_t> all(engine::kTopSlot, 0x50);
  EXPECT_THROW(engine::Temporaries(probe, slots, all), engine::Refused);
  EXPECT_EQ(probe.slots.size(), 2u);
}

TEST(EngineCalls, CallTargetsComeFromTheInstructionTable) {
  const uint8_t lcall[] = {0x12, 0x12, 0x34};
  const uint8_t acall[] = {0x31, 0x56};  // ACALL page 1
  const uint8_t ljmp[] = {0x02, 0x12, 0x34};
  EXPECT_EQ(engine::CallTarget(0x0800, lcall), 0x1234);
  // The page is the next instruction's.
  EXPECT_EQ(engine::CallTarget(0x0FFE, acall), 0x1156);
  EXPECT_EQ(engine::CallTarget(0x07FD, acall), 0x0156);
  EXPECT_FALSE(engine::CallTarget(0, ljmp));
  EXPECT_FALSE(engine::CallTarget(0, std::span(lcall).first(2)));  // cut short
}

}  // namespace
}  // namespace zq::test
