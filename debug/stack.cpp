// Stack use of SDCC functions, found by following their code, and the call
// stack from it.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "debug_info.h"
#include "isa8051/opcodes.h"

namespace zq::debug {
namespace {

constexpr uint8_t kSp = 0x81;
constexpr std::size_t kMaxFrames = 128;  // 256 bytes of stack hold no more calls

// What the analysis tracks along one path: the depth, and whether A holds
// SP plus a known amount (SDCC moves SP through A: MOV A,SP; ADD A,#n;
// MOV SP,A).
struct State {
  int depth = 0;
  bool aIsSp = false;
  int aOffset = 0;
  bool carryClear = false;
  std::optional<int> bpDepth;  // where _bp points (as a depth) once set
  std::optional<uint8_t> bpAddress;
  std::map<uint8_t, int> saved;  // pushed direct addresses: the depth after each push
};

// What is known at one instruction: the depth, and what was pushed and not
// yet popped (at a call's return address: what the caller saved before it).
struct At {
  int depth = 0;
  std::map<uint8_t, int> saved;
  uint8_t op = 0;  // the instruction there
  uint8_t length = 1;
};

struct Analysis {
  std::map<uint16_t, At> at;  // each instruction reached
  // The function's frame pointer: the direct address it sets from SP (SDCC's
  // _bp) and the depth it then points at, the same on every path.
  std::optional<uint8_t> bpAddress;
  std::optional<int> bpDepth;
  bool conflict = false;
};

// SDCC's switch: JMP @A+DPTR into a table of LJMPs right after it.
std::vector<uint16_t> JumpTable(std::span<const uint8_t> code, uint16_t base, uint16_t from,
                                const std::function<bool(uint32_t)>& inFunction) {
  std::vector<uint16_t> targets;
  for (uint32_t at = from; at >= base && at - base + 3 <= code.size(); at += 3) {
    if (code[at - base] != 0x02) break;
    const auto target = static_cast<uint16_t>(code[at - base + 1] << 8 | code[at - base + 2]);
    if (!inFunction(target)) break;
    targets.push_back(target);
  }
  return targets;
}

Analysis Analyse(std::span<const uint8_t> code, uint16_t base, uint16_t entry,
                 std::optional<uint16_t> last) {
  Analysis a;
  const auto inCode = [&](uint32_t address) {
    return address >= base && address - base < code.size();
  };
  const auto inFunction = [&](uint32_t address) {
    return inCode(address) && address >= entry && (!last || address <= *last);
  };
  std::deque<std::pair<uint16_t, State>> work{{entry, State{}}};
  std::size_t steps = 0;
  while (!work.empty() && steps++ < 200000) {
    uint16_t pc = work.front().first;
    State s = work.front().second;
    work.pop_front();
    for (;;) {
      if (!inFunction(pc)) break;
      const uint8_t op = code[pc - base];
      const auto& info = isa8051::kOpcodes[op];
      const auto [seen, fresh] = a.at.emplace(pc, At{s.depth, s.saved, op, info.length});
      if (!fresh) {
        if (seen->second.depth != s.depth) a.conflict = true;
        break;
      }
      if (!inCode(uint32_t{pc} + info.length - 1)) break;
      const auto byte = [&](unsigned i) { return code[pc - base + i]; };
      const uint16_t next = static_cast<uint16_t>(pc + info.length);
      const auto relative = [&](unsigned i) {
        return static_cast<uint16_t>(next + static_cast<int8_t>(byte(i)));
      };
      bool aWritten = true;  // most instructions with A as destination
      bool carryKept = false;
      std::optional<uint16_t> branch;
      std::vector<uint16_t> table;
      bool fallThrough = true;
      // _bp set from SP (directly or through A): the frame's base.
      const auto setsBp = [&](uint8_t address, int depth) {
        s.bpDepth = depth;
        s.bpAddress = address;
        if (!a.bpAddress) {
          a.bpAddress = address;
          a.bpDepth = depth;
        } else if (a.bpAddress != address || a.bpDepth != depth) {
          a.bpDepth.reset();
        }
      };
      switch (op) {
        case 0xC0:  // PUSH direct
          ++s.depth;
          s.saved[byte(1)] = s.depth;
          aWritten = false;
          break;
        case 0xD0:  // POP direct
          std::erase_if(s.saved, [&](const auto& e) { return e.second >= s.depth; });
          --s.depth;
          aWritten = byte(1) == 0xE0;
          if (s.bpAddress == byte(1)) s.bpDepth.reset();  // the caller's _bp is back
          break;
        case 0x22:  // RET
        case 0x32:  // RETI
          fallThrough = false;
          break;
        case 0x02:  // LJMP
          branch = static_cast<uint16_t>(byte(1) << 8 | byte(2));
          fallThrough = false;
          aWritten = false;
          break;
        case 0x80:  // SJMP
          branch = relative(1);
          fallThrough = false;
          aWritten = false;
          break;
        case 0x73:  // JMP @A+DPTR: the table of LJMPs after it, if there is one
          table = JumpTable(code, base, next, inFunction);
          fallThrough = false;
          break;
        case 0x12:  // LCALL: the callee returns with the stack as it found it
          aWritten = true;
          break;
        case 0xE5:  // MOV A,direct
          if (byte(1) == kSp) {
            s.aIsSp = true;
            s.aOffset = 0;
            aWritten = false;
          } else if (s.bpDepth && byte(1) == s.bpAddress) {  // MOV A,_bp
            s.aIsSp = true;
            s.aOffset = *s.bpDepth - s.depth;
            aWritten = false;
          }
          break;
        case 0x24:  // ADD A,#n
          if (s.aIsSp) {
            s.aOffset += static_cast<int8_t>(byte(1));
            aWritten = false;
          }
          break;
        case 0x94:  // SUBB A,#n
          if (s.aIsSp && s.carryClear) {
            s.aOffset -= static_cast<int8_t>(byte(1));
            aWritten = false;
          }
          break;
        case 0xC3:  // CLR C
          s.carryClear = true;
          carryKept = true;
          aWritten = false;
          break;
        case 0xF5:  // MOV direct,A
          aWritten = false;
          if (byte(1) == kSp) {
            if (!s.aIsSp) return Analysis{.conflict = true};
            s.depth += s.aOffset;
            s.aIsSp = false;
          } else if (s.aIsSp && s.saved.count(byte(1)) != 0) {
            // MOV _bp,A with A = SP + n, _bp saved by the prologue's push
            setsBp(byte(1), s.depth + s.aOffset);
          }
          break;
        case 0x05:  // INC direct
          aWritten = byte(1) == 0xE0;
          if (byte(1) == kSp) ++s.depth;
          break;
        case 0x15:  // DEC direct
          aWritten = byte(1) == 0xE0;
          if (byte(1) == kSp) --s.depth;
          break;
        case 0x85:  // MOV dest,src: the bytes are src, dest
          aWritten = byte(2) == 0xE0;
          if (byte(1) == kSp) {  // MOV _bp,SP
            setsBp(byte(2), s.depth);
          } else if (byte(2) == kSp) {  // MOV SP,_bp
            if (!s.bpDepth || s.bpAddress != byte(1)) return Analysis{.conflict = true};
            s.depth = *s.bpDepth;
          }
          break;
        case 0x75:  // MOV direct,#n
        case 0x86:
        case 0x87:
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8C:
        case 0x8D:
        case 0x8E:
        case 0x8F:
        case 0xD5:  // DJNZ direct,rel
          aWritten = byte(1) == 0xE0;
          if (byte(1) == kSp) return Analysis{.conflict = true};  // SP set outright
          if (op == 0xD5) branch = relative(2);
          break;
        default: {
          aWritten =
              info.operands[0] == isa8051::Operand::kA || info.operands[0] == isa8051::Operand::kAB;
          // Branches by their operands.
          for (unsigned i = 0, at = 1; i < info.operands.size(); ++i) {
            const auto kind = info.operands[i];
            if (kind == isa8051::Operand::kRelative) branch = relative(at);
            if (kind == isa8051::Operand::kAddr11) {
              const uint16_t target =
                  static_cast<uint16_t>((next & 0xF800) | ((op & 0xE0) << 3) | byte(at));
              if ((op & 0x1F) == 0x01) {  // AJMP
                branch = target;
                fallThrough = false;
              }  // ACALL returns like LCALL
            }
            at += isa8051::OperandBytes(kind);
          }
          break;
        }
      }
      if (aWritten) s.aIsSp = false;
      if (!carryKept) s.carryClear = false;
      if (branch && inFunction(*branch)) work.emplace_back(*branch, s);
      for (const uint16_t target : table) work.emplace_back(target, s);
      // A jump out of the function is a tail call or the end of a path.
      if (!fallThrough) break;
      pc = next;
    }
  }
  return a;
}

}  // namespace

std::optional<int> StackDepth(std::span<const uint8_t> code, uint16_t codeBase, uint16_t entry,
                              uint16_t pc) {
  const Analysis a = Analyse(code, codeBase, entry, std::nullopt);
  if (a.conflict) return std::nullopt;
  const auto found = a.at.find(pc);
  if (found == a.at.end()) return std::nullopt;
  return found->second.depth;
}

namespace {

// The code of a function and what its analysis found: from a span of the
// whole code, or read through the target function by function (the front
// end caches what it reads). Each range of code is analysed once a walk
// (by its range: the routines a walk finds come and go).
class CodeFor {
 public:
  CodeFor(std::span<const uint8_t> code, uint16_t base) : whole_(code), base_(base) {}
  explicit CodeFor(Target& target) : target_(&target) {}

  const Analysis& Of(const Function& f) {
    const std::pair<int32_t, int32_t> range{f.entry ? *f.entry : -1, f.last ? *f.last : -1};
    auto found = analysed_.find(range);
    if (found != analysed_.end()) return found->second;
    std::span<const uint8_t> code = whole_;
    uint16_t base = base_;
    std::vector<uint8_t> bytes;
    if (target_ != nullptr) {
      if (f.entry && f.last && *f.last >= *f.entry) {
        bytes = target_->Read(MemorySpace::kCode, *f.entry, std::size_t{*f.last} - *f.entry + 1);
      }
      code = bytes;
      base = f.entry.value_or(0);
    }
    Analysis a;
    if (f.entry) a = Analyse(code, base, *f.entry, f.last);
    return analysed_.emplace(range, std::move(a)).first->second;
  }

 private:
  std::span<const uint8_t> whole_;
  uint16_t base_ = 0;
  Target* target_ = nullptr;
  std::map<std::pair<int32_t, int32_t>, Analysis> analysed_;
};

// The depth at pc inside f and what was pushed before it; nullptr where
// the analysis is not sure.
const At* PlaceIn(const Function& f, CodeFor& code, uint16_t pc) {
  const Analysis& a = code.Of(f);
  if (a.conflict) return nullptr;
  const auto found = a.at.find(pc);
  return found == a.at.end() ? nullptr : &found->second;
}

// A frame's base: where its _bp points once the prologue has set it (and
// where it will point before that: the stack parameters are already there),
// from SP and the depth, so that no frame depends on another's saved _bp.
std::optional<uint8_t> BaseOf(const Function& f, CodeFor& code, const At& at, uint8_t sp) {
  const Analysis& a = code.Of(f);
  if (!a.bpDepth) return std::nullopt;
  return static_cast<uint8_t>(sp - at.depth + *a.bpDepth);
}

// The internal RAM addresses that hold what was pushed at `at` (by their
// direct address: r7 of bank 0 is 0x07), for a frame whose SP is `sp`.
std::map<uint8_t, uint8_t> Pushed(const At& at, uint8_t sp) {
  std::map<uint8_t, uint8_t> out;
  for (const auto& [address, pushedDepth] : at.saved) {
    out[address] = static_cast<uint8_t>(sp - (at.depth - pushedDepth));
  }
  return out;
}

std::string Hex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string NameOf(const Function& f) {
  return f.name.empty() ? "the code at " + Hex(*f.entry) : f.name;
}

// A routine of the map runs to the next name, but a library's statics have
// none: where the code from the named entry never reaches pc, pc is in code
// that starts after the last instruction it reaches (a routine of its own,
// with no name), as often as that holds.
void FindRoutine(Frame& f, CodeFor& code) {
  for (int i = 0; i < 8 && f.function != nullptr && f.function->routine; ++i) {
    const Analysis& a = code.Of(*f.function);
    if (a.conflict || a.at.count(f.pc) != 0) return;
    const auto after = a.at.lower_bound(f.pc);
    if (after == a.at.begin()) return;
    const auto& [address, last] = *std::prev(after);
    const uint32_t entry = uint32_t{address} + last.length;
    if (entry > f.pc || entry <= *f.function->entry) return;
    auto r = std::make_shared<Function>(*f.function);
    r->name.clear();
    r->entry = static_cast<uint16_t>(entry);
    f.found = r;
    f.function = r.get();
  }
}

// Whether an outer frame's pc follows a call (LCALL, ACALL) in its code.
bool AfterCall(const Function& f, CodeFor& code, uint16_t pc) {
  const Analysis& a = code.Of(f);
  const auto is = [&](uint16_t at, auto test) {
    const auto found = a.at.find(at);
    return found != a.at.end() && found->second.length == pc - at && test(found->second.op);
  };
  return is(static_cast<uint16_t>(pc - 3), [](uint8_t op) { return op == 0x12; }) ||
         is(static_cast<uint16_t>(pc - 2), [](uint8_t op) { return (op & 0x1F) == 0x11; });
}

Frame Innermost(const Program& p, Target& target, CodeFor& code) {
  Frame f;
  f.pc = target.Pc();
  f.sp = target.Read(MemorySpace::kSfr, kSp, 1).at(0);
  f.function = p.CodeAt(f.pc);
  f.innermost = true;
  FindRoutine(f, code);
  if (f.function == nullptr) return f;
  if (const At* at = PlaceIn(*f.function, code, f.pc)) f.bp = BaseOf(*f.function, code, *at, f.sp);
  return f;
}

Backtrace Walk(const Program& p, Target& target, CodeFor& code) {
  Backtrace b;
  Frame frame = Innermost(p, target, code);
  for (;;) {
    b.frames.push_back(frame);
    if (b.frames.size() >= kMaxFrames) {
      b.incomplete = "more than " + std::to_string(kMaxFrames) + " frames";
      return b;
    }
    const Function* f = frame.function;
    if (f == nullptr) {
      if (b.frames.size() > 1) b.incomplete = "no function holds " + Hex(frame.pc);
      return b;
    }
    if (f->name == "main" && !f->isInterrupt && !f->routine) return b;
    const At* at = PlaceIn(*f, code, frame.pc);
    if (at == nullptr) {
      b.incomplete =
          "the stack use of " + NameOf(*f) + " at " + Hex(frame.pc) + " cannot be worked out";
      return b;
    }
    // The return address: high byte at SP - depth, low byte below it.
    const uint8_t high = static_cast<uint8_t>(frame.sp - at->depth);
    const uint8_t low = static_cast<uint8_t>(high - 1);
    const auto bytes = target.Read(MemorySpace::kIdata, low, 2);
    Frame caller;
    caller.pc = static_cast<uint16_t>(bytes.at(0) | bytes.at(1) << 8);
    caller.sp = static_cast<uint8_t>(low - 1);
    caller.function = p.CodeAt(caller.pc);
    caller.innermost = false;
    // A handler's return address is where the interrupt came, not the
    // instruction after a call.
    caller.interrupted = f->isInterrupt;
    if (caller.function == nullptr) {
      // Not called from C: the start-up code, or the stack is not what the
      // analysis thinks.
      if (f->isInterrupt) return b;
      b.incomplete =
          "the return address " + Hex(caller.pc) + " of " + NameOf(*f) + " is in no function";
      return b;
    }
    FindRoutine(caller, code);
    if (!caller.interrupted && !AfterCall(*caller.function, code, caller.pc)) {
      b.incomplete = "the return address " + Hex(caller.pc) + " of " + NameOf(*f) +
                     " follows no call in " + NameOf(*caller.function);
      return b;
    }
    if (const At* call = PlaceIn(*caller.function, code, caller.pc)) {
      caller.bp = BaseOf(*caller.function, code, *call, caller.sp);
      // Registers the caller pushed before this call hold its values; an
      // interrupted frame's are those the handler pushed.
      caller.savedRegisters = caller.interrupted ? Pushed(*at, frame.sp) : Pushed(*call, caller.sp);
    }
    frame = caller;
  }
}

}  // namespace

void Program::AddRoutines(std::span<const CodeSymbol> mapSymbols) {
  routines.clear();
  // Where anything begins: functions, symbols, the ends of their areas.
  std::vector<uint32_t> starts;
  for (const auto& f : functions) {
    if (f.entry) starts.push_back(*f.entry);
  }
  for (const auto& s : mapSymbols) {
    starts.push_back(s.address);
    starts.push_back(s.areaEnd);
  }
  std::sort(starts.begin(), starts.end());
  const auto endBefore = [&](uint32_t from, uint32_t limit) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), from);
    return std::min(next == starts.end() ? limit : *next, limit);
  };
  const auto add = [&](const std::string& name, uint32_t from, uint32_t to) {
    if (to <= from || FunctionAt(static_cast<uint16_t>(from)) != nullptr) return;
    if (!routines.empty() && *routines.back().entry == from) return;  // two names of one place
    Function r;
    r.name = name;
    r.routine = true;
    r.entry = static_cast<uint16_t>(from);
    r.last = static_cast<uint16_t>(to - 1);
    routines.push_back(std::move(r));
  };
  std::vector<CodeSymbol> sorted(mapSymbols.begin(), mapSymbols.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CodeSymbol& a, const CodeSymbol& b) { return a.address < b.address; });
  for (const auto& s : sorted) {
    if (s.address < s.areaEnd) add(s.name, s.address, endBefore(s.address, s.areaEnd));
  }
  // After a function's RET, up to what begins next: a static of a library
  // (the map names only globals).
  for (const auto& f : functions) {
    if (!f.last) continue;
    const uint32_t after = uint32_t{*f.last} + 1;
    const auto next = std::lower_bound(starts.begin(), starts.end(), after);
    if (next != starts.end() && *next > after && *next <= 0x10000) add("", after, *next);
  }
  std::stable_sort(routines.begin(), routines.end(),
                   [](const Function& a, const Function& b) { return *a.entry < *b.entry; });
}

const Function* Program::CodeAt(uint16_t pc) const {
  if (const Function* f = FunctionAt(pc)) return f;
  const auto after = std::upper_bound(routines.begin(), routines.end(), pc,
                                      [](uint16_t a, const Function& r) { return a < *r.entry; });
  if (after == routines.begin()) return nullptr;
  const Function& r = *std::prev(after);
  return r.Contains(pc) ? &r : nullptr;
}

Frame Program::CurrentFrame(Target& target, std::span<const uint8_t> code,
                            uint16_t codeBase) const {
  CodeFor c(code, codeBase);
  return Innermost(*this, target, c);
}

Frame Program::CurrentFrame(Target& target) const {
  CodeFor c(target);
  return Innermost(*this, target, c);
}

Backtrace Program::Unwind(Target& target, std::span<const uint8_t> code, uint16_t codeBase) const {
  CodeFor c(code, codeBase);
  return Walk(*this, target, c);
}

Backtrace Program::Unwind(Target& target) const {
  CodeFor c(target);
  return Walk(*this, target, c);
}

}  // namespace zq::debug
