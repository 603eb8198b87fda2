// The .cdb reader: one record a line, tolerant of what SDCC 4.x writes and
// of anything else (a malformed line is a diagnostic, never a crash).
#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "debug_info.h"
#include "text_lines.h"

namespace zq::debug {
namespace {

// A reader over one record's text that never reads past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  [[nodiscard]] bool Done() const { return at_ >= text_.size(); }
  [[nodiscard]] char Peek() const { return Done() ? '\0' : text_[at_]; }
  [[nodiscard]] std::string_view Rest() const { return text_.substr(std::min(at_, text_.size())); }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  bool Eat(std::string_view word) {
    if (!Rest().starts_with(word)) return false;
    at_ += word.size();
    return true;
  }
  // Up to (not including) the first of `stops`, or to the end.
  std::string_view Until(std::string_view stops) {
    const std::size_t from = at_;
    while (!Done() && stops.find(text_[at_]) == std::string_view::npos) ++at_;
    return text_.substr(from, at_ - from);
  }
  std::optional<int64_t> Number(int base = 10) {
    const std::size_t from = at_;
    if (base == 10 && Peek() == '-') ++at_;
    while (!Done() && std::isxdigit(static_cast<unsigned char>(text_[at_])) &&
           (base == 16 || std::isdigit(static_cast<unsigned char>(text_[at_])))) {
      ++at_;
    }
    int64_t value = 0;
    const auto digits = text_.substr(from, at_ - from);
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct Malformed {
  std::string what;
};

[[noreturn]] void Fail(std::string what) { throw Malformed{std::move(what)}; }

// Names and file names are shown to people: one with a control character
// (which would act on their terminal) is no name SDCC writes.
std::string_view Plain(std::string_view name, const char* what) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) Fail(std::string(what) + " holds a control character");
  }
  return name;
}

uint32_t Unsigned(std::optional<int64_t> n, const char* what) {
  if (!n || *n < 0 || *n > UINT32_MAX) Fail(std::string("bad ") + what);
  return static_cast<uint32_t>(*n);
}

// "({5}STpoint:S)" -> size 5, struct point, signed.
Type ReadType(Cursor& c) {
  Type t;
  if (!c.Eat('(') || !c.Eat('{')) Fail("a type must start with ({size}");
  t.size = Unsigned(c.Number(), "type size");
  if (!c.Eat('}')) Fail("a type's size must end with }");
  // No element at all: SDCC writes "({1}:U)" for a _Bool bit-field member.
  // The type is not known, the rest of the record is.
  for (bool elements = c.Peek() != ':'; elements;) {
    TypeElement e;
    using K = TypeElement::Kind;
    if (c.Eat("DA")) {
      e.kind = K::kArray;
      e.count = Unsigned(c.Number(), "array length");
      c.Eat('d');
    } else if (c.Eat("DF")) {
      e.kind = K::kFunction;
    } else if (c.Eat("DG")) {
      e.kind = K::kGenericPointer;
    } else if (c.Eat("DC")) {
      e.kind = K::kCodePointer;
    } else if (c.Eat("DX")) {
      e.kind = K::kXdataPointer;
    } else if (c.Eat("DD")) {
      e.kind = K::kDataPointer;
    } else if (c.Eat("DI")) {
      e.kind = K::kIdataPointer;
    } else if (c.Eat("DP")) {
      e.kind = K::kPagedPointer;
    } else if (c.Peek() == 'D') {
      c.Eat('D');
      c.Until(",:)");
      e.kind = K::kEepromPointer;
    } else if (c.Eat("SC")) {
      e.kind = K::kChar;
    } else if (c.Eat("SS")) {
      e.kind = K::kShort;
    } else if (c.Eat("SI")) {
      e.kind = K::kInt;
    } else if (c.Eat("SL")) {
      e.kind = K::kLong;
    } else if (c.Eat("SD")) {
      e.kind = K::kLongLong;
    } else if (c.Eat("SF")) {
      e.kind = K::kFloat;
    } else if (c.Eat("SV")) {
      e.kind = K::kVoid;
    } else if (c.Eat("SX")) {
      e.kind = K::kSbit;
    } else if (c.Eat("ST")) {
      e.kind = K::kStruct;
      e.name = std::string(Plain(c.Until(",:)"), "a struct name"));
      if (e.name.empty()) Fail("a struct type without a name");
    } else if (c.Eat("SB")) {
      e.kind = K::kBitField;
      e.bitOffset = Unsigned(c.Number(), "bit-field offset");
      if (!c.Eat('$')) Fail("a bit field must give offset$width");
      e.count = Unsigned(c.Number(), "bit-field width");
    } else {
      Fail("unknown type element at \"" + std::string(c.Rest().substr(0, 8)) + "\"");
    }
    t.chain.push_back(std::move(e));
    if (c.Eat(',')) continue;
    break;
  }
  if (!c.Eat(':')) Fail("a type must end with :S or :U");
  if (c.Eat('S')) {
    t.isSigned = true;
  } else if (!c.Eat('U')) {
    Fail("a type's sign must be S or U");
  }
  if (!c.Eat(')')) Fail("a type must end with )");
  return t;
}

// "G$name$1_0$5", "Fmain$name$0_0$0", "Lmain.fact$n$1_0$2": scope, name,
// level and block.
struct Name {
  Scope scope = Scope::kGlobal;
  std::string module;
  std::string function;
  std::string name;
  uint32_t level = 0;
  uint32_t sublevel = 0;
  uint32_t block = 0;
};

Name ReadName(Cursor& c) {
  Name n;
  const char scope = c.Peek();
  if (scope == 'G' || scope == 'S') {
    // S: a struct member's own scope.
    c.Eat(scope);
    if (!c.Eat('$')) Fail("a global name must start with G$");
  } else if (scope == 'F') {
    c.Eat('F');
    n.scope = Scope::kFile;
    n.module = std::string(Plain(c.Until("$"), "a module name"));
    if (!c.Eat('$')) Fail("a file scope must be F<module>$");
  } else if (scope == 'L') {
    c.Eat('L');
    n.scope = Scope::kLocal;
    const std::string_view where = Plain(c.Until("$"), "a function name");
    // "Lmain.fact": the module and the function; older files give only the
    // function.
    const auto dot = where.find('.');
    if (dot == std::string_view::npos) {
      n.function = std::string(where);
    } else {
      n.module = std::string(where.substr(0, dot));
      n.function = std::string(where.substr(dot + 1));
    }
    if (!c.Eat('$')) Fail("a local scope must be L<function>$");
  } else {
    Fail("a scope must be G, F or L");
  }
  n.name = std::string(Plain(c.Until("$"), "a name"));
  if (n.name.empty()) Fail("a symbol without a name");
  if (!c.Eat('$')) Fail("a name must be followed by $level$block");
  n.level = Unsigned(c.Number(), "level");
  if (c.Eat('_')) n.sublevel = Unsigned(c.Number(), "level");
  if (!c.Eat('$')) Fail("a level must be followed by $block");
  n.block = Unsigned(c.Number(), "block");
  return n;
}

Space ReadSpace(Cursor& c) {
  const char s = c.Peek();
  if (std::string_view("ABCDEFGHIJRZ").find(s) == std::string_view::npos || s == '\0') {
    Fail("unknown address space");
  }
  c.Eat(s);
  return static_cast<Space>(s);
}

// ",onstack,offset" and, for registers, ",[r6,r7]".
void ReadPlace(Cursor& c, Symbol& s) {
  if (!c.Eat(',')) Fail("a symbol needs its address space");
  s.space = ReadSpace(c);
  if (!c.Eat(',')) Fail("a symbol needs its on-stack flag");
  s.onStack = Unsigned(c.Number(), "on-stack flag") != 0;
  if (!c.Eat(',')) Fail("a symbol needs its stack offset");
  const auto offset = c.Number();
  if (!offset || *offset < -65536 || *offset > 65536) Fail("bad stack offset");
  s.stackOffset = static_cast<int32_t>(*offset);
  if (c.Eat(',')) {
    if (!c.Eat('[')) Fail("a register list must be in [ ]");
    while (!c.Eat(']')) {
      if (c.Done()) Fail("a register list must end with ]");
      const auto reg = c.Until(",]");
      if (!reg.empty()) s.registers.emplace_back(reg);
      c.Eat(',');
    }
  }
}

Symbol SymbolFrom(Name&& n) {
  Symbol s;
  s.scope = n.scope;
  s.module = std::move(n.module);
  s.function = std::move(n.function);
  s.name = std::move(n.name);
  s.level = n.level;
  s.sublevel = n.sublevel;
  s.block = n.block;
  return s;
}

std::optional<uint16_t> ReadAddress(Cursor& c) {
  const auto value = c.Number(16);
  if (!value || *value < 0) Fail("bad address");
  if (*value > 0xFFFF) return std::nullopt;  // banked code: not a 16-bit address
  return static_cast<uint16_t>(*value);
}

class Reader {
 public:
  explicit Reader(ParseResult& r) : r_(r), p_(r.program) {}

  void Line(std::string_view line, std::size_t number) {
    if (line.size() < 2 || line[1] != ':') {
      // A blank line is nothing; a line of no known shape is named.
      if (!line.empty()) Note(number, "not a record (no kind letter and colon)");
      return;
    }
    Cursor c(line.substr(2));
    try {
      switch (line[0]) {
        case 'M':
          module_ = std::string(Plain(c.Rest(), "a module name"));
          p_.modules.push_back(module_);
          break;
        case 'S':
          SymbolRecord(c, number);
          break;
        case 'F':
          FunctionRecord(c);
          break;
        case 'T':
          StructRecord(c);
          break;
        case 'L':
          LinkerRecord(c, number);
          break;
        default:
          break;  // a kind this reader does not know: skipped
      }
    } catch (const Malformed& m) {
      Note(number, std::string(1, line[0]) + " record: " + m.what);
    }
  }

  void Finish() {
    // Symbols' addresses from the linker's records.
    for (auto& s : p_.symbols) {
      const auto found =
          addresses_.find(Key(s.scope, s.module, s.function, s.name, s.level, s.sublevel, s.block));
      if (found != addresses_.end()) s.address = found->second;
    }
    PlacedOnly();
    MarkParameters();
    for (auto& f : p_.functions) {
      const std::string key = (f.scope == Scope::kFile ? "F" + f.module : "G") + "$" + f.name;
      if (const auto e = entries_.find(key); e != entries_.end()) f.entry = e->second;
      if (const auto x = ends_.find(key); x != ends_.end()) f.last = x->second;
      if (!f.entry) {
        // Older files write the static's start without the module.
        if (const auto e = entries_.find("F$" + f.name); e != entries_.end()) f.entry = e->second;
      }
    }
    std::stable_sort(
        p_.lines.begin(), p_.lines.end(), [](const LineRecord& a, const LineRecord& b) {
          return std::tie(a.address, a.file, a.line) < std::tie(b.address, b.file, b.line);
        });
  }

 private:
  static std::string Key(Scope scope, const std::string& module, const std::string& function,
                         const std::string& name, uint32_t level, uint32_t sublevel,
                         uint32_t block) {
    // A global's records name no module.
    return std::to_string(static_cast<int>(scope)) + "|" +
           (scope == Scope::kGlobal ? std::string() : module) + "|" + function + "|" + name + "|" +
           std::to_string(level) + "_" + std::to_string(sublevel) + "|" + std::to_string(block);
  }

  void Note(std::size_t number, std::string message) {
    // A file of garbage would give a diagnostic a line; a few tell enough.
    constexpr std::size_t kMaxDiagnostics = 100;
    if (r_.diagnostics.size() < kMaxDiagnostics) {
      r_.diagnostics.push_back({number, std::move(message)});
    }
  }

  void SymbolRecord(Cursor& c, std::size_t number) {
    Symbol s = SymbolFrom(ReadName(c));
    if (s.module.empty()) s.module = module_;
    const std::string key =
        Key(s.scope, s.module, s.function, s.name, s.level, s.sublevel, s.block);
    // A symbol record this reader cannot take (a space it does not know)
    // still says that the name's address record is not all there is.
    described_.insert(key);
    s.type = ReadType(c);
    ReadPlace(c, s);
    s.line = number;
    // A module's records may come twice (its own and the linked file's):
    // one symbol each.
    if (!seen_.insert(key).second) return;
    p_.symbols.push_back(std::move(s));
  }

  void FunctionRecord(Cursor& c) {
    Name n = ReadName(c);
    Function f;
    f.name = std::move(n.name);
    f.scope = n.scope;
    f.module = n.scope == Scope::kFile ? n.module : module_;
    f.type = ReadType(c);
    Symbol place;
    if (!c.Eat(',')) Fail("a function needs its address space");
    ReadSpace(c);
    if (!c.Eat(',')) Fail("a function needs its on-stack flag");
    const bool onStack = Unsigned(c.Number(), "on-stack flag") != 0;
    if (!c.Eat(',')) Fail("a function needs its stack size");
    const auto stack = c.Number();
    if (!stack) Fail("bad stack size");
    if (!c.Eat(',')) Fail("a function needs its interrupt flag");
    f.isInterrupt = Unsigned(c.Number(), "interrupt flag") != 0;
    if (!c.Eat(',')) Fail("a function needs its interrupt number");
    f.interruptNumber = Unsigned(c.Number(), "interrupt number");
    if (!c.Eat(',')) Fail("a function needs its register bank");
    f.registerBank = Unsigned(c.Number(), "register bank");
    f.reentrant = onStack || *stack != 0;
    const std::string key = (f.scope == Scope::kFile ? "F" + f.module : "G") + "$" + f.name;
    if (!functions_.insert(key).second) return;
    p_.functions.push_back(std::move(f));
  }

  void StructRecord(Cursor& c) {
    StructType t;
    if (!c.Eat('F')) Fail("a struct record must be T:F<module>$name[...]");
    t.module = std::string(c.Until("$"));
    if (!c.Eat('$')) Fail("a struct record must be T:F<module>$name[...]");
    t.name = std::string(Plain(c.Until("["), "a struct name"));
    if (t.name.empty() || !c.Eat('[')) Fail("a struct record needs a name and [members]");
    while (!c.Eat(']')) {
      if (!c.Eat('(') || !c.Eat('{')) Fail("a member must start with ({offset}");
      Member m;
      m.offset = Unsigned(c.Number(), "member offset");
      if (!c.Eat('}') || !c.Eat("S:")) Fail("a member must be ({offset}S:...");
      Name n = ReadName(c);
      m.name = std::move(n.name);
      m.type = ReadType(c);
      m.type.member = true;
      Symbol ignored;
      ReadPlace(c, ignored);
      if (!c.Eat(')')) Fail("a member must end with )");
      t.members.push_back(std::move(m));
    }
    // Every member at offset 0 is a union, unless they are bit fields of one
    // byte side by side (SDCC gives each bit field its byte's offset).
    t.isUnion = t.members.size() > 1 &&
                std::all_of(t.members.begin(), t.members.end(),
                            [](const Member& m) { return m.offset == 0; }) &&
                std::none_of(t.members.begin(), t.members.end(), [](const Member& m) {
                  return !m.type.chain.empty() &&
                         m.type.chain.front().kind == TypeElement::Kind::kBitField &&
                         m.type.chain.front().bitOffset != 0;
                });
    const std::string key = t.module + "$" + t.name;
    if (!structs_.insert(key).second) return;
    p_.structs.push_back(std::move(t));
  }

  void LinkerRecord(Cursor& c, std::size_t number) {
    if (c.Eat("A$")) {
      ++p_.asmLines;
      return;
    }
    if (c.Eat("C$")) {
      // "C$main.c$18$1_0$5:9D" (older files: "C$main.c$18$1$5:9D").
      LineRecord l;
      l.file = std::string(Plain(c.Until("$"), "a file name"));
      if (l.file.empty() || !c.Eat('$')) Fail("a line record must be C$file$line$...");
      l.line = Unsigned(c.Number(), "line number");
      if (c.Eat('$')) {
        l.level = Unsigned(c.Number(), "level");
        if (c.Eat('_')) c.Number();
        if (c.Eat('$')) l.block = Unsigned(c.Number(), "block");
      }
      c.Until(":");
      if (!c.Eat(':')) Fail("a line record needs :ADDRESS");
      const auto address = ReadAddress(c);
      if (!address) return;
      l.address = *address;
      p_.lines.push_back(std::move(l));
      return;
    }
    // "XG$main$0$0:115", "XFmain$f$0$0:..": a function's last address.
    const bool end = c.Eat('X');
    const char scope = c.Peek();
    if (scope != 'G' && scope != 'F' && scope != 'L') Fail("unknown linker record");
    Name n = ReadName(c);
    if (!c.Eat(':')) Fail("a linker record needs :ADDRESS");
    const auto address = ReadAddress(c);
    if (!address) return;
    // "G$main$0$0" (level without sublevel) is a function's start;
    // "G$g_pt$0_0$0" a symbol's address.
    const std::string functionKey =
        (n.scope == Scope::kFile ? "F" + n.module : std::string("G")) + "$" + n.name;
    if (end) {
      ends_[functionKey] = *address;
      return;
    }
    const std::string key =
        Key(n.scope, n.module, n.function, n.name, n.level, n.sublevel, n.block);
    if (n.scope == Scope::kLocal && !addresses_.contains(key)) {
      placed_.push_back({n, *address, number});
    }
    addresses_[key] = *address;
    if (n.scope != Scope::kLocal) entries_.emplace(functionKey, *address);
  }

  // The locals placed by an address record without a symbol record (the
  // ones SDCC overlays in internal RAM): symbols without a type, each as
  // large as the gap to the next local of its function placed after it
  // (SDCC lays them out one after the other), the last one up to 4 bytes
  // before the next thing placed in internal RAM.
  void PlacedOnly() {
    std::vector<Symbol> added;
    for (auto& [name, address, number] : placed_) {
      if (described_.contains(Key(name.scope, name.module.empty() ? module_ : name.module,
                                  name.function, name.name, name.level, name.sublevel,
                                  name.block))) {
        continue;
      }
      Symbol s = SymbolFrom(Name(name));
      if (s.module.empty()) s.module = module_;
      s.space = Space::kData;
      s.address = address;
      s.placedOnly = true;
      s.line = number;
      added.push_back(std::move(s));
    }
    constexpr uint32_t kMaxGuess = 4;
    for (auto& s : added) {
      std::optional<uint32_t> next;
      std::optional<uint32_t> other;
      for (const auto& o : added) {
        if (*o.address <= *s.address) continue;
        auto& into = o.function == s.function && o.module == s.module ? next : other;
        into = std::min(into.value_or(*o.address), *o.address);
      }
      for (const auto& o : p_.symbols) {
        if (!o.address || *o.address <= *s.address || o.onStack) continue;
        if (o.space != Space::kData && o.space != Space::kIdata && o.space != Space::kBit) continue;
        other = std::min(other.value_or(*o.address), *o.address);
      }
      s.type.size = next ? *next - *s.address
                         : std::min(kMaxGuess, other.value_or(*s.address + 1) - *s.address);
    }
    for (auto& s : added) p_.symbols.push_back(std::move(s));
  }

  // A function's parameters are declared in a block of their own before its
  // body's: a local of its first level below another of the same function
  // in a later block is one, and so is one a reentrant function keeps below
  // its frame base. (The C source, where it is read, tells them apart also
  // when the body's block holds no named local.)
  void MarkParameters() {
    for (auto& s : p_.symbols) {
      if (s.scope != Scope::kLocal || s.level != 1) continue;
      if (s.onStack && s.stackOffset < 0) {
        s.parameter = true;
        continue;
      }
      for (const auto& o : p_.symbols) {
        if (o.scope == Scope::kLocal && o.level == 1 && o.function == s.function &&
            o.module == s.module && o.block > s.block) {
          s.parameter = true;
          break;
        }
      }
    }
  }

  ParseResult& r_;
  Program& p_;
  std::string module_;
  std::map<std::string, uint16_t> addresses_;
  std::map<std::string, uint16_t> entries_;
  std::map<std::string, uint16_t> ends_;
  std::set<std::string> seen_, functions_, structs_;
  std::set<std::string> described_;  // the keys of every symbol record, read or not
  struct Placed {
    Name name;
    uint16_t address = 0;
    std::size_t line = 0;
  };
  std::vector<Placed> placed_;  // the local scope's address records
};

}  // namespace

ParseResult Program::Parse(std::string_view text) {
  ParseResult r;
  Reader reader(r);
  std::size_t number = 0;
  while (!text.empty()) {
    reader.Line(NextLine(text), ++number);
  }
  reader.Finish();
  return r;
}

}  // namespace zq::debug
