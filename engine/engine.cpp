#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "isa8051/core.h"
#include "isa8051/opcodes.h"

namespace zq::engine {
namespace {

constexpr std::size_t kSlotCount = std::size_t{kTopSlot} + 1;
// More than the longest prologue SDCC writes (an interrupt handler's
// fourteen saves and its bank).
constexpr std::size_t kPrologueBytes = 64;

bool IsCall(const isa8051::Opcode& op) { return op.mnemonic == "LCALL" || op.mnemonic == "ACALL"; }

// A jump, branch, call or return: where straight code ends.
bool Transfers(const isa8051::Opcode& op) {
  const std::string_view m = op.mnemonic;
  return m.starts_with('J') || m.ends_with("JMP") || m.ends_with("CALL") || m.starts_with("RET") ||
         m == "CJNE" || m == "DJNZ";
}

}  // namespace

std::optional<uint16_t> CallTarget(uint16_t at, std::span<const uint8_t> code) {
  if (code.empty()) return std::nullopt;
  const isa8051::Opcode& op = isa8051::kOpcodes[code[0]];
  if (!IsCall(op) || code.size() < op.length) return std::nullopt;
  const auto next = static_cast<uint16_t>(at + op.length);
  if (op.operands[0] == isa8051::Operand::kAddr16) {
    return static_cast<uint16_t>(code[1] << 8 | code[2]);
  }
  // 11 bits within the 2 KiB page of the next instruction: the high three
  // in the opcode's top bits.
  return static_cast<uint16_t>((next & 0xF800) | (code[0] & 0xE0) << 3 | code[1]);
}

namespace {

// What SDCC's prologue does before the body's first statement, read from
// the code at a function's entry: an interrupt handler's saves (PUSH,
// MOV PSW,#bank), a reentrant function's frame (PUSH _bp, MOV _bp,SP, its
// locals by ADD to SP or INC SP) and the moves of the register parameters
// (DPL, DPH, B, A) to their homes: registers, internal RAM, the stack (by
// PUSH), external RAM (by MOV DPTR,#home and MOVX). Returns the offset
// after the last of them that left no parameter byte on its way in A; the
// scan ends at the first other instruction, or at a line record when no
// move is under way.
std::size_t PrologueLength(std::span<const uint8_t> code, uint16_t entry,
                           const std::set<uint16_t>& lineStarts) {
  namespace sfr = isa8051::sfr;
  // Which of A, B, DPL, DPH and R0-R7 hold a parameter's byte.
  std::set<uint8_t> holding = {sfr::kAcc, sfr::kB, sfr::kDpl, sfr::kDph};
  const auto holds = [&](uint8_t direct) { return holding.count(direct) != 0; };
  enum class InA { kParameter, kSp, kSpPlus } a = InA::kParameter;
  bool pending = false;  // A holds a parameter's byte not yet stored
  bool home = false;     // DPTR is a home in external RAM
  std::size_t done = 0;
  for (std::size_t at = 0; at < code.size();) {
    if (at > 0 && !pending && lineStarts.count(static_cast<uint16_t>(entry + at))) break;
    const uint8_t op = code[at];
    const std::size_t length = isa8051::kOpcodes[op].length;
    if (at + length > code.size()) break;
    const uint8_t b1 = length > 1 ? code[at + 1] : 0;
    const uint8_t b2 = length > 2 ? code[at + 2] : 0;
    const auto reg = [&] { return static_cast<uint8_t>(op & 7); };
    const bool inA = a == InA::kParameter;
    if (op == 0xC0) {                                          // PUSH direct
    } else if (op == 0x75 && b1 == sfr::kPsw) {                // MOV PSW,#bank
    } else if (op == 0x85 && (b1 == sfr::kSp || holds(b1))) {  // MOV direct,SP|parameter
      if (b1 != sfr::kSp) holding.insert(b2);
    } else if (op >= 0xA8 && op <= 0xAF && holds(b1)) {  // MOV Rn,parameter
      holding.insert(reg());
    } else if (op == 0xE5 && (b1 == sfr::kSp || holds(b1))) {  // MOV A,SP|parameter
      a = b1 == sfr::kSp ? InA::kSp : InA::kParameter;
      pending = b1 != sfr::kSp;
    } else if (op >= 0xE8 && op <= 0xEF && holds(reg())) {  // MOV A,Rn
      a = InA::kParameter;
      pending = true;
    } else if (op >= 0xF8 && inA) {  // MOV Rn,A
      holding.insert(reg());
      pending = false;
    } else if (op == 0xF5 && (inA || a == InA::kSp || (a == InA::kSpPlus && b1 == sfr::kSp))) {
      pending = false;                         // MOV direct,A: a home, _bp or SP
    } else if (op == 0x24 && a == InA::kSp) {  // ADD A,#locals
      a = InA::kSpPlus;
    } else if (op == 0x05 && b1 == sfr::kSp) {  // INC SP
    } else if (op == 0x90 && inA) {             // MOV DPTR,#home
      home = true;
      holding.erase(sfr::kDpl);
      holding.erase(sfr::kDph);
    } else if ((op == 0xF0 && home && inA) || (op == 0xA3 && home)) {  // MOVX @DPTR,A; INC DPTR
      if (op == 0xF0) pending = false;
    } else {
      break;
    }
    at += length;
    if (!pending) done = at;
  }
  return done;
}

// Whether any jump or branch of `code` (a function's, from `base`) goes to
// `to`.
bool JumpedTo(std::span<const uint8_t> code, uint16_t base, uint16_t to) {
  for (std::size_t at = 0; at < code.size();) {
    const uint8_t op = code[at];
    const auto& o = isa8051::kOpcodes[op];
    if (at + o.length > code.size()) break;
    const auto next = static_cast<uint16_t>(base + at + o.length);
    std::size_t operand = at + 1;
    for (const auto kind : o.operands) {
      std::optional<uint16_t> target;
      if (kind == isa8051::Operand::kRelative) {
        target = static_cast<uint16_t>(next + static_cast<int8_t>(code[operand]));
      } else if (kind == isa8051::Operand::kAddr11 && o.mnemonic == "AJMP") {
        target = static_cast<uint16_t>((next & 0xF800) | (op & 0xE0) << 3 | code[operand]);
      } else if (kind == isa8051::Operand::kAddr16 && o.mnemonic == "LJMP") {
        target = static_cast<uint16_t>(code[operand] << 8 | code[operand + 1]);
      }
      if (target == to) return true;
      operand += isa8051::OperandBytes(kind);
    }
    at += o.length;
  }
  return false;
}

}  // namespace

std::optional<uint16_t> BodyStart(const debug::Program& program, const debug::Function& function,
                                  debug::Target& target) {
  if (!function.entry) return std::nullopt;
  const uint16_t entry = *function.entry;
  std::set<uint16_t> lineStarts;
  for (const auto& l : program.lines) {
    if (function.Contains(l.address)) lineStarts.insert(l.address);
  }
  if (!lineStarts.count(entry)) return std::nullopt;
  const std::size_t size =
      function.last && *function.last >= entry ? std::size_t{*function.last} - entry + 1 : 1;
  const auto code = target.Read(debug::MemorySpace::kCode, entry, size);
  // Not simply the next line record: after a for's initialisation SDCC
  // puts the loop's head there.
  const std::size_t past = PrologueLength(
      std::span(code).first(std::min(code.size(), kPrologueBytes)), entry, lineStarts);
  // Where the prologue ends at a loop's head (a first statement
  // `while (n--)`), a stop there would come at every round: the entry,
  // before the prologue, is the one place reached once.
  if (past > 0 && JumpedTo(code, entry, static_cast<uint16_t>(entry + past))) return entry;
  return static_cast<uint16_t>(entry + past);
}

uint16_t PastPrologue(const debug::Program& program, uint16_t at, debug::Target& target) {
  const auto* f = program.FunctionAt(at);
  if (f == nullptr || f->entry != at) return at;
  return BodyStart(program, *f, target).value_or(at);
}

// ---------------------------------------------------------------- slots

Slots::Slots(std::vector<Placed> recorded) : recorded_(std::move(recorded)), taken_(kSlotCount) {
  for (const auto& p : recorded_) {
    if (p.slot < kSlotCount) taken_[p.slot] = true;
  }
}

std::optional<uint8_t> Slots::User(uint16_t address, std::optional<Watched> watch) {
  for (std::size_t s = 0; s < kSlotCount; ++s) {
    if (!taken_[s]) {
      taken_[s] = true;
      recorded_.push_back({static_cast<uint8_t>(s), address, watch});
      return static_cast<uint8_t>(s);
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> Slots::Temporary() {
  for (std::size_t s = kSlotCount; s-- > 0;) {
    if (!taken_[s]) {
      taken_[s] = true;
      return static_cast<uint8_t>(s);
    }
  }
  return std::nullopt;
}

bool Slots::Watching() const {
  return std::any_of(recorded_.begin(), recorded_.end(),
                     [](const Placed& p) { return p.watch.has_value(); });
}

void Slots::Free(uint8_t slot) {
  if (slot < kSlotCount) taken_[slot] = false;
  std::erase_if(recorded_, [slot](const Placed& p) { return p.slot == slot; });
}

Temporaries::Temporaries(Probe& probe, Slots& slots, const std::vector<uint16_t>& addresses)
    : probe_(probe), slots_(slots) {
  std::vector<Placed> records;
  for (const uint16_t a : addresses) {
    const auto slot = slots_.Temporary();
    if (!slot) {
      for (const uint8_t s : taken_) slots_.Free(s);
      taken_.clear();
      throw Refused("this needs " + std::to_string(addresses.size()) +
                    " temporary breakpoints, more than the free slots hold");
    }
    taken_.push_back(*slot);
    records.push_back({*slot, a});
  }
  try {
    if (!records.empty()) probe_.SetBreakpoints(records);
  } catch (...) {
    for (const uint8_t s : taken_) slots_.Free(s);
    taken_.clear();
    throw;
  }
}

Temporaries::~Temporaries() {
  try {
    Remove();
  } catch (...) {
    // Already failing; the first error is the one to report.
  }
}

bool Temporaries::Add(uint16_t address) {
  const auto slot = slots_.Temporary();
  if (!slot) return false;
  taken_.push_back(*slot);
  const Placed record{*slot, address};
  probe_.SetBreakpoints(std::span(&record, 1));
  return true;
}

void Temporaries::Remove() {
  if (taken_.size() > kClearOneByOne) {
    const auto mine = std::move(taken_);
    taken_.clear();
    for (const uint8_t s : mine) slots_.Free(s);
    probe_.KillBreakpoint(kClearAll);
    if (!slots_.Recorded().empty()) probe_.SetBreakpoints(slots_.Recorded());
    return;
  }
  while (!taken_.empty()) {
    const uint8_t s = taken_.back();
    taken_.pop_back();
    slots_.Free(s);
    probe_.KillBreakpoint(s);
  }
}

// ---------------------------------------------------------------- motions

std::vector<uint16_t> Plan::Addresses() const {
  std::vector<uint16_t> out;
  for (const auto& [address, place] : places) out.push_back(address);
  return out;
}

uint8_t Engine::Sp() { return probe_.Read(debug::MemorySpace::kSfr, isa8051::sfr::kSp, 1).at(0); }

// The entry SP of the invocation that pc is in (the SP before its call
// pushed the return address): deeper recursion has a higher one.
std::optional<int> Engine::EntrySp(const debug::Function& f, uint16_t pc, uint8_t sp) {
  if (!f.entry || !f.last || *f.last < *f.entry) return std::nullopt;
  const auto code =
      probe_.Read(debug::MemorySpace::kCode, *f.entry, std::size_t{*f.last} - *f.entry + 1);
  const auto depth = debug::StackDepth(code, *f.entry, *f.entry, pc);
  if (!depth) return std::nullopt;
  return int{sp} - *depth;
}

Plan Engine::Prepare(const Request& request) {
  Plan plan;
  const uint16_t pc = probe_.Pc();
  plan.startSp = Sp();
  if (request.motion == Motion::kTo) {
    plan.places[request.to] =
        request.toSp ? Plan::Place{Plan::Guard::kSp, *request.toSp} : Plan::Place{};
    return plan;
  }
  if (program_ == nullptr) throw Refused("this needs the program's debug records");
  const debug::Program& p = *program_;
  const debug::Function* f = p.FunctionAt(pc);
  const debug::LineRecord* line = p.LineAt(pc);
  const bool byLine = request.motion == Motion::kNext || request.motion == Motion::kStepLine ||
                      request.motion == Motion::kUntil;
  if (f == nullptr || (byLine && line == nullptr)) {
    throw Refused("no source line at " + [pc] {
      char t[8];
      std::snprintf(t, sizeof t, "0x%04X", pc);
      return std::string(t);
    }());
  }
  plan.function = f;
  plan.entrySp = EntrySp(*f, pc, plan.startSp);
  const auto frames = p.Unwind(probe_);
  if (frames.frames.size() > 1) {
    plan.back = frames.frames[1].pc;
    plan.places[*plan.back] = {Plan::Guard::kSp, frames.frames[1].sp};
  } else if (request.motion == Motion::kFinish) {
    throw Refused("the caller is not known" + (frames.incomplete.empty()
                                                   ? std::string(" (no frame outside this one)")
                                                   : ": " + frames.incomplete));
  }
  if (byLine) {
    // Any other line of the function (a loop on this line alone runs on,
    // as gdb's next does); until goes forwards only. The entry counts too
    // (a loop may start there): the frame's guard tells a recursive call's
    // arrival.
    for (const auto& l : p.lines) {
      const uint16_t at = l.address;
      if (!f->Contains(at)) continue;
      if (l.file == line->file && l.line == line->line) continue;
      if (request.motion == Motion::kUntil && at <= pc) continue;
      if (!plan.places.count(at)) plan.places[at] = {Plan::Guard::kFrame, plan.startSp};
    }
  }
  if (request.motion == Motion::kStepLine) {
    // Into what the rest of this line calls directly: the body's first line
    // of each called function that has line records. Code without them is
    // run over, to the next line of this function.
    uint32_t end = f->last ? *f->last + 1u : pc + 1u;
    for (const uint16_t at : p.LineStartsIn(*f, nullptr)) {
      if (at > pc) end = std::min<uint32_t>(end, at);
    }
    const auto code =
        end > pc ? probe_.Read(debug::MemorySpace::kCode, pc, end - pc) : std::vector<uint8_t>{};
    for (std::size_t i = 0; i < code.size();) {
      const auto at = static_cast<uint16_t>(pc + i);
      const auto rest = std::span(code).subspan(i);
      if (const auto callee = CallTarget(at, rest)) {
        const auto* g = p.FunctionAt(*callee);
        const auto body =
            g != nullptr && g->entry == *callee ? BodyStart(p, *g, probe_) : std::nullopt;
        if (body) {
          plan.places[*body] = {};
        } else if (const auto jump = IndirectJump(*callee)) {
          plan.places[*jump] = {Plan::Guard::kIndirect, 0};
        }
      }
      i += isa8051::kOpcodes[rest[0]].length;
    }
  }
  if (request.motion == Motion::kAdvance) plan.places[request.to] = {};
  if (request.intoInterrupts && request.motion != Motion::kAdvance) {
    for (const auto& g : p.functions) {
      if (!g.isInterrupt || &g == f) continue;
      if (const auto body = BodyStart(p, g, probe_)) plan.places[*body] = {};
    }
  }
  if (plan.places.empty()) {
    throw Refused("no line of this function follows, and its caller is not known");
  }
  return plan;
}

Verdict Engine::Judge(const Plan& plan, uint16_t pc) {
  const auto place = plan.places.find(pc);
  if (place == plan.places.end()) return Verdict::kElsewhere;
  switch (place->second.guard) {
    case Plan::Guard::kAlways:
      return Verdict::kArrived;
    case Plan::Guard::kIndirect:
      return Verdict::kIndirect;
    case Plan::Guard::kSp:
      return Sp() <= place->second.sp ? Verdict::kArrived : Verdict::kDeeper;
    case Plan::Guard::kFrame: {
      const uint8_t sp = Sp();
      if (plan.function != nullptr && plan.entrySp && plan.function->Contains(pc)) {
        if (const auto now = EntrySp(*plan.function, pc, sp)) {
          return *now > *plan.entrySp ? Verdict::kDeeper : Verdict::kArrived;
        }
      }
      return sp > place->second.sp ? Verdict::kDeeper : Verdict::kArrived;
    }
  }
  return Verdict::kElsewhere;
}

// Where a call to `callee` jumps on to a pointer's target: a JMP @A+DPTR,
// or a RET after a PUSH (SDCC's PUSH, PUSH, RET), in the straight code
// from `callee`.
std::optional<uint16_t> Engine::IndirectJump(uint16_t callee) {
  constexpr std::size_t kLook = 16;
  const auto code = probe_.Read(debug::MemorySpace::kCode, callee,
                                std::min<std::size_t>(kLook, 0x10000 - std::size_t{callee}));
  bool pushed = false;
  for (std::size_t at = 0; at < code.size();) {
    const uint8_t op = code[at];
    const auto& o = isa8051::kOpcodes[op];
    if (op == 0x73 || (op == 0x22 && pushed)) return static_cast<uint16_t>(callee + at);
    if (o.mnemonic == "PUSH") pushed = true;
    // Any other transfer ends the straight code.
    if (Transfers(o)) return std::nullopt;
    at += o.length;
  }
  return std::nullopt;
}

std::optional<uint16_t> Engine::Follow(Plan& plan, Temporaries& temporaries) {
  probe_.Step();
  probe_.Forget();
  const uint16_t to = probe_.Pc();
  const auto* g = program_ != nullptr ? program_->FunctionAt(to) : nullptr;
  if (g == nullptr || g->entry != to) return std::nullopt;
  const auto body = BodyStart(*program_, *g, probe_);
  if (!body) return std::nullopt;
  if (*body == to) return to;
  if (!plan.places.count(*body) && temporaries.Add(*body)) plan.places[*body] = {};
  return std::nullopt;
}

uint16_t Engine::Run(const Plan& planned, Slots& slots, const Passes& passes) {
  Plan plan = planned;
  Temporaries temporaries(probe_, slots, plan.Addresses());
  watched_.reset();
  for (;;) {
    const uint16_t pc = probe_.RunToStop();
    probe_.Forget();
    const auto watch = slots.Watching() ? probe_.Watch() : std::nullopt;
    const Verdict v = Judge(plan, pc);
    if (watch) {
      // The access stops the motion where it happened (in a deeper call
      // too) unless its condition says go on; then the place it stopped
      // at may still be where the motion ends.
      if (!passes || !passes(pc, &*watch)) {
        watched_ = watch;
      } else if (v != Verdict::kArrived) {
        continue;
      }
    } else if (v == Verdict::kIndirect) {
      if (const auto at = Follow(plan, temporaries)) {
        temporaries.Remove();
        return *at;
      }
      continue;
    } else if (v == Verdict::kDeeper) {
      continue;
    } else if (v == Verdict::kElsewhere && passes && passes(pc, nullptr)) {
      continue;
    }
    temporaries.Remove();
    return pc;
  }
}

}  // namespace zq::engine

namespace zq::engine {

std::optional<bool> Condition(const debug::Program& program, debug::Target& target,
                              std::string_view condition, std::string& error) {
  const debug::Frame frame = program.CurrentFrame(target);
  const auto r = program.Evaluate(condition, target, frame);
  if (!r.value) {
    error = "error at column " + std::to_string(r.column) + ": " + r.error;
    return std::nullopt;
  }
  const debug::Value& v = *r.value;
  if (!v.unavailable.empty()) {
    error = v.expression + " is " + v.unavailable;
    return std::nullopt;
  }
  if (v.real) return *v.real != 0;
  if (v.integer) return *v.integer != 0 || v.tag.value_or(0) != 0;
  error = v.expression + " is no scalar (" + v.typeName + ")";
  return std::nullopt;
}

Hit Judge(const debug::Program* program, debug::Target& target, const std::string& condition,
          uint32_t ignore, uint32_t& hits) {
  Hit hit;
  // As gdb counts: an arrival where the condition is false is no hit.
  if (!condition.empty()) {
    if (program == nullptr) {
      hit.error = "a condition needs the program's debug records";
    } else if (const auto holds = Condition(*program, target, condition, hit.error);
               holds && !*holds) {
      hit.stop = false;
      return hit;
    }
  }
  ++hits;
  if (hit.error.empty() && hits <= ignore) hit.stop = false;
  return hit;
}

}  // namespace zq::engine
