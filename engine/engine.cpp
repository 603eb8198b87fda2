#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "isa8051/core.h"
#include "isa8051/opcodes.h"

namespace zq::engine {
namespace {

constexpr std::size_t kSlotCount = std::size_t{kTopSlot} + 1;

bool IsCall(const isa8051::Opcode& op) { return op.mnemonic == "LCALL" || op.mnemonic == "ACALL"; }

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

std::optional<uint16_t> BodyStart(const debug::Program& program, const debug::Function& function) {
  std::optional<uint16_t> entry;
  uint32_t firstLine = UINT32_MAX;
  for (const auto& l : program.lines) {
    if (!function.Contains(l.address)) continue;
    entry = std::min<uint16_t>(entry.value_or(0xFFFF), l.address);
    firstLine = std::min(firstLine, l.line);
  }
  if (!entry) return std::nullopt;
  bool onlyOpening = true;
  std::optional<uint16_t> next;
  for (const auto& l : program.lines) {
    if (!function.Contains(l.address)) continue;
    if (l.address == *entry && l.line != firstLine) onlyOpening = false;
    if (l.address > *entry) next = std::min<uint16_t>(next.value_or(0xFFFF), l.address);
  }
  return onlyOpening && next ? *next : *entry;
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
        if (g != nullptr && g->entry == *callee) {
          if (const auto body = BodyStart(p, *g)) plan.places[*body] = {};
        }
      }
      i += isa8051::kOpcodes[rest[0]].length;
    }
  }
  if (request.motion == Motion::kAdvance) plan.places[request.to] = {};
  if (request.intoInterrupts && request.motion != Motion::kAdvance) {
    for (const auto& g : p.functions) {
      if (!g.isInterrupt || &g == f) continue;
      if (const auto body = BodyStart(p, g)) plan.places[*body] = {};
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

uint16_t Engine::Run(const Plan& plan, Slots& slots, const Passes& passes) {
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
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number, or a scalar of the program; nullopt with `error` otherwise.
std::optional<double> Operand(const debug::Program& program, debug::Target& target,
                              const debug::Frame& frame, std::string_view text,
                              std::string& error) {
  text = Trim(text);
  if (text.empty()) {
    error = "an operand is missing";
    return std::nullopt;
  }
  const std::string s(text);
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 0);
  if (end != s.c_str() && *end == '\0') return static_cast<double>(n);
  const auto r = program.Evaluate(text, target, frame);
  if (!r.value) {
    error = r.error;
    return std::nullopt;
  }
  if (r.value->integer) return static_cast<double>(*r.value->integer);
  if (r.value->real) return *r.value->real;
  error = s + " is no scalar" +
          (r.value->unavailable.empty() ? std::string() : " (" + r.value->unavailable + ")");
  return std::nullopt;
}

}  // namespace

std::optional<bool> Condition(const debug::Program& program, debug::Target& target,
                              std::string_view condition, std::string& error) {
  std::string_view text = Trim(condition);
  bool negate = false;
  if (text.starts_with('!') && !text.starts_with("!=")) {
    negate = true;
    text = Trim(text.substr(1));
  }
  const debug::Frame frame = program.CurrentFrame(target);
  static constexpr std::string_view kOperators[] = {"==", "!=", "<=", ">=", "<", ">"};
  for (const auto op : kOperators) {
    // The first of them outside brackets ("a[i] < 3"; "p->x" is no >).
    int depth = 0;
    for (std::size_t i = 0; i + op.size() <= text.size(); ++i) {
      const char ch = text[i];
      if (ch == '[' || ch == '(') ++depth;
      if (ch == ']' || ch == ')') --depth;
      if (depth != 0 || text.substr(i, op.size()) != op) continue;
      if (op == ">" && i > 0 && text[i - 1] == '-') continue;
      if ((op == "<" || op == ">") && i + 1 < text.size() && text[i + 1] == '=') continue;
      if ((op == "<" || op == ">") && i > 0 && (text[i - 1] == '<' || text[i - 1] == '>')) {
        continue;
      }
      const auto a = Operand(program, target, frame, text.substr(0, i), error);
      if (!a) return std::nullopt;
      const auto b = Operand(program, target, frame, text.substr(i + op.size()), error);
      if (!b) return std::nullopt;
      bool r = false;
      if (op == "==") r = *a == *b;
      if (op == "!=") r = *a != *b;
      if (op == "<=") r = *a <= *b;
      if (op == ">=") r = *a >= *b;
      if (op == "<") r = *a < *b;
      if (op == ">") r = *a > *b;
      return r != negate;
    }
  }
  const auto v = Operand(program, target, frame, text, error);
  if (!v) return std::nullopt;
  return (*v != 0) != negate;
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
