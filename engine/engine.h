// The debug engine's run control: where a `next`, `step --line`, `until`,
// `advance` or `finish` may end, the temporary breakpoints that stop the
// target there, and whether a stop at one of them ends the motion (a stop
// in a deeper call of the same function does not). Both front ends map
// their requests onto it; neither keeps stepping logic of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "debug_info.h"

namespace zq::engine {

// What a data watch watches (besides its first address): the accesses and
// space as the watch record's head2 carries them (protocol::WatchHead2),
// and how many bytes (of bits, in the bit space) from the address.
struct Watched {
  uint8_t head2 = 0;
  uint16_t bytes = 1;
  bool operator==(const Watched&) const = default;
};

// A breakpoint in one of the probe's slots: a code address, or with
// `watch` a data watch from `address`.
struct Placed {
  uint8_t slot = 0;
  uint16_t address = 0;
  std::optional<Watched> watch;
};

// The watch that ended the probe's last run (its watch report).
struct WatchHit {
  uint8_t slot = 0;
  uint8_t access = 0;  // protocol::kWatchRead or kWatchWrite: what the instruction did
  uint8_t head2 = 0;   // the space, as in the record (the access bits clear)
  uint16_t address = 0;
};

// The selector that clears every slot; never a breakpoint's slot.
inline constexpr uint8_t kClearAll = 0xFF;
// Slots from 0 up hold the user's breakpoints, temporary ones are taken
// from here down; the two meet only when the probe is full.
inline constexpr uint8_t kTopSlot = 0xFE;

// What the engine needs of the probe: the stopped target's memories (the
// debug engine's Target), and run control.
class Probe : public debug::Target {
 public:
  // One instruction.
  virtual void Step() = 0;
  // Runs the target until it stops (at a breakpoint or by a halt) and
  // returns its pc, what was read before forgotten; a front end's limits
  // (a timeout, Ctrl-C) end it by a throw, with the target stopped.
  virtual uint16_t RunToStop() = 0;
  virtual void SetBreakpoints(std::span<const Placed> breakpoints) = 0;
  virtual void KillBreakpoint(uint8_t slot) = 0;
  // After the target ran: what was read of its RAM, SFRs and pc is stale.
  virtual void Forget() = 0;
  // After a stop: the watch that made it, if one did (asked only while a
  // watch is placed).
  virtual std::optional<WatchHit> Watch() { return std::nullopt; }
};

// The one allocator of breakpoint slots, over the breakpoints recorded for
// the port (by the tool's break set and by debug adapter sessions): neither
// takes a slot the other holds.
class Slots {
 public:
  explicit Slots(std::vector<Placed> recorded);
  // The lowest free slot, now holding a user's breakpoint at `address`
  // (which a clearing of every slot sets again); nullopt when every slot
  // is taken.
  std::optional<uint8_t> User(uint16_t address, std::optional<Watched> watch = std::nullopt);
  // The highest free slot, now taken for a while.
  std::optional<uint8_t> Temporary();
  // Gives a slot back.
  void Free(uint8_t slot);
  [[nodiscard]] const std::vector<Placed>& Recorded() const { return recorded_; }
  // Whether a data watch is among them.
  [[nodiscard]] bool Watching() const;

 private:
  std::vector<Placed> recorded_;
  std::vector<bool> taken_;
};

// Temporary breakpoints set in one call and removed however the motion
// ends (the destructor removes what Remove did not).
class Temporaries {
 public:
  Temporaries(Probe& probe, Slots& slots, const std::vector<uint16_t>& addresses);
  ~Temporaries();
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  // One more, in a free slot; false when none is left.
  bool Add(uint16_t address);
  // A few are cleared slot by slot; more by clearing every slot and
  // setting again, in one call, the recorded breakpoints.
  void Remove();

 private:
  static constexpr std::size_t kClearOneByOne = 2;
  Probe& probe_;
  Slots& slots_;
  std::vector<uint8_t> taken_;
};

enum class Motion {
  kNext,      // to the next line of this function, over calls, or out of it
  kStepLine,  // the same, and into called functions that have line records
  kUntil,     // next, never back to an earlier line (out of a loop)
  kFinish,    // out of this function, to its caller
  kAdvance,   // to a place, or out of this function
  kTo,        // to a place, nowhere else (a run to main; over one call)
};

struct Request {
  Motion motion = Motion::kNext;
  uint16_t to = 0;              // where kAdvance and kTo go
  std::optional<uint8_t> toSp;  // kTo: only with SP at most this
  // Interrupt handlers with line records are stepped into (their body's
  // first line ends the motion); otherwise one taken during the motion
  // runs to its RETI unseen, unless a breakpoint in it is hit.
  bool intoInterrupts = false;
};

// Where a motion may end, and how to tell it has.
struct Plan {
  enum class Guard {
    kAlways,    // any stop here ends it
    kFrame,     // a line of the starting function, in its invocation or an outer one
    kSp,        // only with SP at most `sp`
    kIndirect,  // the jump of a call through a function pointer: Follow it
  };
  struct Place {
    Guard guard = Guard::kAlways;
    uint8_t sp = 0;
  };
  std::map<uint16_t, Place> places;
  const debug::Function* function = nullptr;  // where the motion started
  std::optional<int> entrySp;                 // its invocation's entry SP
  uint8_t startSp = 0;
  std::optional<uint16_t> back;  // the return address, in the caller
  [[nodiscard]] std::vector<uint16_t> Addresses() const;
};

enum class Verdict {
  kArrived,    // at one of the plan's places: the motion is done
  kDeeper,     // at one, in a deeper call: resume
  kElsewhere,  // a stop of another cause (a user's breakpoint, a halt)
  kIndirect,   // at the jump of a call through a pointer: Follow says
};

class Engine {
 public:
  // `program` may be null: then only kTo is planned.
  Engine(const debug::Program* program, Probe& probe) : program_(program), probe_(probe) {}

  // The plan of a motion from the stopped target's pc; a usage-like
  // refusal (no line here, no caller known) throws Refused.
  Plan Prepare(const Request& request);
  // What a stop at `pc` means for `plan` (reads SP, and the function's code).
  Verdict Judge(const Plan& plan, uint16_t pc);
  // At a kIndirect place (the RET of SDCC's PUSH, PUSH, RET, or a JMP
  // @A+DPTR, that a call through a function pointer goes by): steps it; at
  // the entry of a function with line records the motion ends at its
  // body's start: there now (its pc returned), or at a temporary
  // breakpoint added to `plan` and `temporaries` (nullopt: resume). Code
  // without line records is run over (nullopt).
  std::optional<uint16_t> Follow(Plan& plan, Temporaries& temporaries);
  // The whole motion: temporaries set in free slots, the target resumed
  // until the plan is done or it stops elsewhere, the temporaries removed.
  // A stop elsewhere for which `passes` is true (a user's breakpoint whose
  // ignore count or condition says go on) resumes too. A stop made by a
  // data watch is a stop of its own wherever the pc is: `passes` (given
  // the watch) says whether it goes on. Returns the pc where it ended.
  using Passes = std::function<bool(uint16_t pc, const WatchHit* watch)>;
  uint16_t Run(const Plan& plan, Slots& slots, const Passes& passes = {});
  // The watch that ended the last Run, if one did.
  [[nodiscard]] const std::optional<WatchHit>& LastWatch() const { return watched_; }

 private:
  std::optional<int> EntrySp(const debug::Function& f, uint16_t pc, uint8_t sp);
  std::optional<uint16_t> IndirectJump(uint16_t callee);
  uint8_t Sp();

  const debug::Program* program_;
  Probe& probe_;
  std::optional<WatchHit> watched_;
};

// A motion that cannot start where the target is, with the reason.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a call instruction at `at` (its bytes from `code`) goes, from the
// instruction table: LCALL's and ACALL's target; nullopt for any other.
std::optional<uint16_t> CallTarget(uint16_t at, std::span<const uint8_t> code);
// Where a stop in `function` shows its parameters in their homes (a step
// into it, a breakpoint on its name or on the line of its opening): past
// SDCC's prologue at its entry (an interrupt handler's saves, a reentrant
// function's frame, the moves of the register parameters to their homes),
// at the first line record after it or, where a move runs into the first
// line's code, right after the move; the code is read from `target`.
// nullopt for a function without line records.
std::optional<uint16_t> BodyStart(const debug::Program& program, const debug::Function& function,
                                  debug::Target& target);
// `at` past the prologue (BodyStart) where it is a function's entry; any
// other address as it is.
uint16_t PastPrologue(const debug::Program& program, uint16_t at, debug::Target& target);

}  // namespace zq::engine

namespace zq::engine {

// A breakpoint's condition, evaluated by the host at the stop: a C
// expression of the debug engine (expression.h), true where its value is
// not 0. nullopt with `error` set where it cannot be evaluated ("error at
// column 3: ..."; the stop then stands, with the reason).
std::optional<bool> Condition(const debug::Program& program, debug::Target& target,
                              std::string_view condition, std::string& error);

// What an arrival at a user's breakpoint does: passed where its condition
// is false; otherwise a hit, counted, and passed while its ignore count
// lasts (as gdb counts). A condition that cannot be evaluated stops.
struct Hit {
  bool stop = true;
  std::string error;  // the condition could not be evaluated
};
Hit Judge(const debug::Program* program, debug::Target& target, const std::string& condition,
          uint32_t ignore, uint32_t& hits);

}  // namespace zq::engine
