// Stack use of SDCC functions, found by following their code, and the call
// stack from it.
#include <deque>
#include <map>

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
  std::optional<int> bpDepth;  // the depth at MOV _bp,SP
  std::optional<uint8_t> bpAddress;
  std::map<uint8_t, int> saved;  // pushed direct addresses: the depth after each push
};

struct Analysis {
  std::map<uint16_t, int> depth;  // at each instruction reached
  // At each call's return address: what was pushed and not yet popped.
  std::map<uint16_t, std::map<uint8_t, int>> callSaves;
  bool conflict = false;
};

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
      const auto [seen, fresh] = a.depth.emplace(pc, s.depth);
      if (!fresh) {
        if (seen->second != s.depth) a.conflict = true;
        break;
      }
      const uint8_t op = code[pc - base];
      const auto& info = isa8051::kOpcodes[op];
      if (!inCode(uint32_t{pc} + info.length - 1)) break;
      const auto byte = [&](unsigned i) { return code[pc - base + i]; };
      const uint16_t next = static_cast<uint16_t>(pc + info.length);
      const auto relative = [&](unsigned i) {
        return static_cast<uint16_t>(next + static_cast<int8_t>(byte(i)));
      };
      bool aWritten = true;  // most instructions with A as destination
      bool carryKept = false;
      std::optional<uint16_t> branch;
      bool fallThrough = true;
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
        case 0x73:  // JMP @A+DPTR: a jump table whose targets are not followed
          fallThrough = false;
          break;
        case 0x12:  // LCALL: the callee returns with the stack as it found it
          aWritten = true;
          a.callSaves[next] = s.saved;
          break;
        case 0xE5:  // MOV A,direct
          if (byte(1) == kSp) {
            s.aIsSp = true;
            s.aOffset = 0;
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
            if (!s.aIsSp) return Analysis{{}, {}, true};
            s.depth += s.aOffset;
            s.aIsSp = false;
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
            s.bpDepth = s.depth;
            s.bpAddress = byte(2);
          } else if (byte(2) == kSp) {  // MOV SP,_bp
            if (!s.bpDepth || s.bpAddress != byte(1)) return Analysis{{}, {}, true};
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
          if (byte(1) == kSp) return Analysis{{}, {}, true};  // SP set outright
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
              } else {  // ACALL returns like LCALL
                a.callSaves[next] = s.saved;
              }
            }
            at += isa8051::OperandBytes(kind);
          }
          break;
        }
      }
      if (aWritten) s.aIsSp = false;
      if (!carryKept) s.carryClear = false;
      if (branch && inFunction(*branch)) work.emplace_back(*branch, s);
      // A jump out of the function is a tail call or the end of a path.
      if (!fallThrough) break;
      pc = next;
    }
  }
  return a;
}

// The _bp that a reentrant function's prologue saves and sets: "PUSH _bp;
// MOV _bp,SP" at its entry.
std::optional<uint8_t> BpAddress(std::span<const uint8_t> code, uint16_t base, uint16_t entry) {
  if (entry < base || entry - base + 5u > code.size()) return std::nullopt;
  const auto* p = code.data() + (entry - base);
  if (p[0] == 0xC0 && p[2] == 0x85 && p[3] == kSp && p[4] == p[1]) return p[1];
  return std::nullopt;
}

}  // namespace

std::optional<int> StackDepth(std::span<const uint8_t> code, uint16_t codeBase, uint16_t entry,
                              uint16_t pc) {
  const Analysis a = Analyse(code, codeBase, entry, std::nullopt);
  if (a.conflict) return std::nullopt;
  const auto found = a.depth.find(pc);
  if (found == a.depth.end()) return std::nullopt;
  return found->second;
}

namespace {

// The depth at pc inside f, nullopt where the analysis is not sure; and
// what was pushed before the call that returns to pc.
struct Depth {
  int depth = 0;
  std::map<uint8_t, int> saved;
};

std::optional<Depth> DepthIn(const Function& f, std::span<const uint8_t> code, uint16_t base,
                             uint16_t pc) {
  const Analysis a = Analyse(code, base, *f.entry, f.last);
  if (a.conflict) return std::nullopt;
  const auto found = a.depth.find(pc);
  if (found == a.depth.end()) return std::nullopt;
  Depth d{found->second, {}};
  if (const auto call = a.callSaves.find(pc); call != a.callSaves.end()) d.saved = call->second;
  return d;
}

}  // namespace

namespace {

// The code of a function: from a span of the whole code, or read through
// the target function by function (the front end caches what it reads).
class CodeFor {
 public:
  CodeFor(std::span<const uint8_t> code, uint16_t base) : whole_(code), base_(base) {}
  explicit CodeFor(Target& target) : target_(&target) {}

  struct Piece {
    std::span<const uint8_t> code;
    uint16_t base = 0;
  };
  Piece Of(const Function& f) {
    if (target_ == nullptr) return {whole_, base_};
    auto found = read_.find(&f);
    if (found == read_.end()) {
      std::vector<uint8_t> bytes;
      if (f.entry && f.last && *f.last >= *f.entry) {
        bytes = target_->Read(MemorySpace::kCode, *f.entry, std::size_t{*f.last} - *f.entry + 1);
      }
      found = read_.emplace(&f, std::move(bytes)).first;
    }
    return {found->second, f.entry.value_or(0)};
  }

 private:
  std::span<const uint8_t> whole_;
  uint16_t base_ = 0;
  Target* target_ = nullptr;
  std::map<const Function*, std::vector<uint8_t>> read_;
};

std::optional<Depth> DepthOf(const Function& f, CodeFor& code, uint16_t pc) {
  const auto piece = code.Of(f);
  return DepthIn(f, piece.code, piece.base, pc);
}

std::optional<uint8_t> BpOf(const Function& f, CodeFor& code) {
  if (!f.entry) return std::nullopt;
  const auto piece = code.Of(f);
  return BpAddress(piece.code, piece.base, *f.entry);
}

Frame Innermost(const Program& p, Target& target, CodeFor& code) {
  Frame f;
  f.pc = target.Pc();
  f.sp = target.Read(MemorySpace::kSfr, kSp, 1).at(0);
  f.function = p.FunctionAt(f.pc);
  f.innermost = true;
  if (f.function == nullptr) return f;
  // A reentrant function's own _bp once its prologue has run; before it,
  // _bp still holds the base of the function it was called from.
  const auto bpAddress = BpOf(*f.function, code);
  if (!bpAddress) return f;
  const uint8_t current = target.Read(MemorySpace::kIdata, *bpAddress, 1).at(0);
  f.bp = current;
  const auto depth = DepthOf(*f.function, code, f.pc);
  if (!depth) return f;
  if (f.pc >= *f.function->entry + 5 && depth->depth >= 1) {
    f.bp = static_cast<uint8_t>(f.sp - depth->depth + 1);
  }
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
    char at[8];
    std::snprintf(at, sizeof at, "0x%04X", frame.pc);
    if (f == nullptr) {
      if (b.frames.size() > 1) b.incomplete = std::string("no function holds ") + at;
      return b;
    }
    if (f->name == "main" && !f->isInterrupt) return b;
    const auto found = DepthOf(*f, code, frame.pc);
    if (!found) {
      b.incomplete = "the stack use of " + f->name + " at " + at + " cannot be worked out";
      return b;
    }
    const int depth = found->depth;
    // The return address: high byte at SP - depth, low byte below it.
    const uint8_t high = static_cast<uint8_t>(frame.sp - depth);
    const uint8_t low = static_cast<uint8_t>(high - 1);
    const auto bytes = target.Read(MemorySpace::kIdata, low, 2);
    Frame caller;
    caller.pc = static_cast<uint16_t>(bytes.at(0) | bytes.at(1) << 8);
    caller.sp = static_cast<uint8_t>(low - 1);
    caller.function = p.FunctionAt(caller.pc);
    caller.innermost = false;
    // A handler's return address is where the interrupt came, not the
    // instruction after a call.
    caller.interrupted = f->isInterrupt;
    // The caller's _bp: saved by a reentrant callee at its own base; a
    // callee that is not reentrant left _bp as the caller had it.
    const bool calleeSetBp = BpOf(*f, code) && frame.pc >= *f->entry + 5 && depth >= 1;
    if (calleeSetBp && frame.bp) {
      caller.bp = target.Read(MemorySpace::kIdata, *frame.bp, 1).at(0);
    } else {
      caller.bp = frame.bp;
    }
    if (caller.function == nullptr) {
      // Not called from C: the start-up code, or the stack is not what the
      // analysis thinks.
      if (f->isInterrupt) return b;
      char t[8];
      std::snprintf(t, sizeof t, "0x%04X", caller.pc);
      b.incomplete =
          std::string("the return address ") + t + " of " + f->name + " is in no function";
      return b;
    }
    if (!caller.bp && !calleeSetBp) {
      if (const auto bpAddress = BpOf(*caller.function, code)) {
        caller.bp = target.Read(MemorySpace::kIdata, *bpAddress, 1).at(0);
      }
    }
    // Registers the caller pushed before this call hold its values.
    if (const auto call = DepthOf(*caller.function, code, caller.pc)) {
      for (const auto& [address, pushedDepth] : call->saved) {
        caller.savedRegisters[address] =
            static_cast<uint8_t>(caller.sp - (call->depth - pushedDepth));
      }
    }
    frame = caller;
  }
}

}  // namespace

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
