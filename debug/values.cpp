// Reading, showing and writing C values on the target.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debug_info.h"
#include "expression.h"
#include "isa8051/core.h"
#include "value_access.h"

namespace zq::debug {
namespace {

using K = TypeElement::Kind;

// The elements of an array that print shows; a 2 KiB table is read whole
// but not listed whole.
constexpr std::size_t kMaxElements = 256;

using detail::kTagCode;
using detail::kTagData;
using detail::kTagPdata;
using detail::kTagXdata;

// A type SDCC wrote no element of ("({1}:U)", as for a _Bool bit-field).
constexpr char kNoType[] = "of a type SDCC's records do not give";

const char* SpaceName(MemorySpace s) {
  switch (s) {
    case MemorySpace::kCode:
      return "code";
    case MemorySpace::kIdata:
      return "idata";
    case MemorySpace::kSfr:
      return "sfr";
    case MemorySpace::kXdata:
      return "xdata";
  }
  return "?";
}

// What a pointer may hold, by the space it points into: the name set var
// takes after the address (as print shows it, "0x0030 (idata)"), the tag
// of a generic pointer into it, and its highest address.
struct PointerSpace {
  std::string_view name;
  uint8_t tag;
  uint32_t top;
};
constexpr PointerSpace kPointerSpaces[] = {{"code", kTagCode, 0xFFFF},
                                           {"xdata", kTagXdata, 0xFFFF},
                                           {"idata", kTagData, 0xFF},
                                           {"data", kTagData, 0x7F},
                                           {"pdata", kTagPdata, 0xFF}};

const PointerSpace* PointerSpaceNamed(std::string_view name) {
  for (const auto& s : kPointerSpaces) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The space a typed pointer is declared into; nullptr for a generic one.
const PointerSpace* TypedSpace(TypeElement::Kind k) {
  switch (k) {
    case K::kCodePointer:
      return PointerSpaceNamed("code");
    case K::kXdataPointer:
      return PointerSpaceNamed("xdata");
    case K::kDataPointer:
      return PointerSpaceNamed("data");
    case K::kIdataPointer:
      return PointerSpaceNamed("idata");
    case K::kPagedPointer:
      return PointerSpaceNamed("pdata");
    default:
      return nullptr;
  }
}

const PointerSpace* TaggedSpace(uint8_t tag) {
  for (const auto& s : kPointerSpaces) {
    if (s.tag == tag) return &s;  // idata before data: a tag 0x40 reaches all 256
  }
  return nullptr;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The bytes a pointer of kind `k` takes for the address `n` (written as
// `number`), into the space `named` names, or for a generic pointer without
// one the space of `tag`, its tag now. Returns why not, or fills `bytes`.
std::string PointerBytesOf(TypeElement::Kind k, std::optional<uint8_t> tag, long long n,
                           const PointerSpace* named, const std::string& number,
                           std::vector<uint8_t>& bytes) {
  const PointerSpace* typed = TypedSpace(k);
  const PointerSpace* space = typed != nullptr ? typed : named;
  // __data is the lower half of __idata: the same memory by either name.
  const auto internal = [](const PointerSpace* p) { return p->tag == kTagData; };
  if (typed != nullptr && named != nullptr && named->name != typed->name &&
      !(internal(typed) && internal(named))) {
    return "a pointer into " + std::string(typed->name) + " cannot point into " +
           std::string(named->name);
  }
  if (space == nullptr && tag) space = TaggedSpace(*tag);
  if (space == nullptr) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", tag.value_or(0));
    return std::string("the pointer's tag ") + hex + " names no space: give one, as in " + number +
           " (xdata)";
  }
  if (n < 0 || static_cast<unsigned long long>(n) > space->top) {
    char range[24];
    std::snprintf(range, sizeof range, space->top > 0xFF ? "0x0000-0x%04X" : "0x00-0x%02X",
                  static_cast<unsigned>(space->top));
    return number + " is outside " + std::string(space->name) + " (" + range + ")";
  }
  bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  if (typed == nullptr) {
    bytes.push_back(space->tag);
  } else if (space->top <= 0xFF) {
    bytes.resize(1);
  }
  return {};
}

// The bytes a pointer of kind `k` takes for `text`: an address, and for a
// generic pointer optionally the space it names ("0x30 (idata)"; without
// one it keeps the space of `tag`, its tag now). Each address must lie in
// its space. Returns why not, or fills `bytes`.
std::string PointerBytes(TypeElement::Kind k, std::optional<uint8_t> tag, std::string_view text,
                         std::vector<uint8_t>& bytes) {
  std::string number = Trimmed(text);
  const PointerSpace* named = nullptr;
  if (const auto open = number.find('('); open != std::string::npos) {
    const auto close = number.find(')', open);
    if (close == std::string::npos || !Trimmed(number.substr(close + 1)).empty()) {
      return number + " is not an address (give a number, or a number and its space: 0x30 (idata))";
    }
    const std::string name = Trimmed(number.substr(open + 1, close - open - 1));
    named = PointerSpaceNamed(name);
    if (named == nullptr) return "no space \"" + name + "\" (code, xdata, idata, data or pdata)";
    number = Trimmed(number.substr(0, open));
  }
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(number.c_str(), &end, 0);
  if (number.empty() || end != number.c_str() + number.size() || errno != 0) {
    return Trimmed(text) +
           " is not an address (give a number, or a number and its space: 0x30 (idata))";
  }
  return PointerBytesOf(k, tag, n, named, number, bytes);
}

struct Failure {
  std::string what;
};
[[noreturn]] void Fail(std::string what) { throw Failure{std::move(what)}; }

using LValue = detail::Object;

// A register name of SDCC's lists: r0-r7 of the current bank, or an SFR.
struct RegisterPlace {
  MemorySpace space;
  uint8_t address;
};

RegisterPlace PlaceOfRegister(const std::string& name, uint8_t bank) {
  if (name.size() == 2 && (name[0] == 'r' || name[0] == 'R') && name[1] >= '0' && name[1] <= '7') {
    return {MemorySpace::kIdata, static_cast<uint8_t>(bank * 8 + (name[1] - '0'))};
  }
  if (name == "a" || name == "acc") return {MemorySpace::kSfr, isa8051::sfr::kAcc};
  if (name == "b") return {MemorySpace::kSfr, isa8051::sfr::kB};
  if (name == "dpl") return {MemorySpace::kSfr, isa8051::sfr::kDpl};
  if (name == "dph") return {MemorySpace::kSfr, isa8051::sfr::kDph};
  Fail("register " + name + " is not one this debugger knows");
}

uint8_t Bank(Target& target) {
  return static_cast<uint8_t>((target.Read(MemorySpace::kSfr, isa8051::sfr::kPsw, 1).at(0) >> 3) &
                              3);
}

// The byte that holds a bit address and the bit's place in it.
std::pair<Location, uint8_t> BitByte(uint16_t bit) {
  Location l;
  l.kind = Location::Kind::kMemory;
  if (bit < 0x80) {
    l.space = MemorySpace::kIdata;
    l.address = static_cast<uint16_t>(0x20 + bit / 8);
  } else {
    l.space = MemorySpace::kSfr;
    l.address = static_cast<uint16_t>(bit & 0xF8);
  }
  return {l, static_cast<uint8_t>(bit & 7)};
}

std::vector<uint8_t> BytesAt(Target& target, const Location& l, uint32_t size, const Frame& frame) {
  switch (l.kind) {
    case Location::Kind::kMemory:
      if (size == 0) return {};
      if (uint32_t{l.address} + size >
          (l.space == MemorySpace::kIdata || l.space == MemorySpace::kSfr ? 0x100u : 0x10000u)) {
        Fail("lies beyond the end of " + std::string(SpaceName(l.space)));
      }
      return target.Read(l.space, l.address, size);
    case Location::Kind::kRegister: {
      // An outer frame's registers are those its code pushed before the
      // call in progress, in the bank the function uses.
      const uint8_t bank =
          frame.innermost
              ? Bank(target)
              : static_cast<uint8_t>(frame.function != nullptr ? frame.function->registerBank : 0);
      std::vector<uint8_t> out;
      for (const auto& r : l.registers) {
        const auto place = PlaceOfRegister(r, bank);
        if (frame.innermost) {
          out.push_back(target.Read(place.space, place.address, 1).at(0));
          continue;
        }
        const auto saved = place.space == MemorySpace::kIdata
                               ? frame.savedRegisters.find(place.address)
                               : frame.savedRegisters.end();
        if (saved == frame.savedRegisters.end()) {
          Fail("in registers, which hold another frame's values here");
        }
        out.push_back(target.Read(MemorySpace::kIdata, saved->second, 1).at(0));
      }
      out.resize(size, 0);
      return out;
    }
    case Location::Kind::kBit: {
      const auto [byte, bit] = BitByte(l.address);
      const auto b = target.Read(byte.space, byte.address, 1).at(0);
      return {static_cast<uint8_t>((b >> bit) & 1)};
    }
    case Location::Kind::kNone:
      break;
  }
  Fail("has no location");
}

uint64_t LittleEndian(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
  return v;
}

int64_t Extend(uint64_t raw, std::size_t bytes, bool isSigned) {
  if (bytes == 0 || bytes >= 8) return static_cast<int64_t>(raw);
  const uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
  if (isSigned && (raw & sign)) return static_cast<int64_t>(raw | ~((sign << 1) - 1));
  return static_cast<int64_t>(raw);
}

Location Offset(const Location& base, uint32_t by) {
  Location l = base;
  if (l.kind == Location::Kind::kMemory) l.address = static_cast<uint16_t>(l.address + by);
  if (l.kind == Location::Kind::kRegister) {
    l.registers.erase(l.registers.begin(),
                      l.registers.begin() + std::min<std::size_t>(by, l.registers.size()));
  }
  return l;
}

// The expression of a member or element (`suffix` ".x" or "[2]") of the
// object `whole` names: `whole` as it is where it is a postfix expression
// ("g_rect.a", "p->b[1]", "(*p)"), `p->x` for `*p`, else in brackets.
std::string Part(const std::string& whole, const std::string& suffix) {
  const auto postfix = [](std::string_view e) {
    int depth = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
      const char ch = e[i];
      if (ch == '(' || ch == '[') {
        if (depth == 0 && ch == '(' && i != 0) return false;
        ++depth;
      } else if (ch == ')' || ch == ']') {
        --depth;
        // A bracketed group at the front must be followed by more postfix
        // operators or nothing: "(char)x" is a cast.
        if (depth == 0 && ch == ')' && i + 1 < e.size() && e[i + 1] != '.' && e[i + 1] != '[' &&
            e[i + 1] != '-') {
          return false;
        }
      } else if (depth == 0 && !(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
                                 ch == '.' || (ch == '-' && i + 1 < e.size() && e[i + 1] == '>') ||
                                 (ch == '>' && i > 0 && e[i - 1] == '-'))) {
        return false;
      }
    }
    return !e.empty() && depth == 0;
  };
  if (postfix(whole)) return whole + suffix;
  if (whole.starts_with('*') && postfix(std::string_view(whole).substr(1)) &&
      suffix.starts_with('.')) {
    return whole.substr(1) + "->" + suffix.substr(1);
  }
  return "(" + whole + ")" + suffix;
}

// ObjectOf finds where a symbol is without reading the target.
class NullTarget final : public Target {
 public:
  std::vector<uint8_t> Read(MemorySpace, uint16_t, std::size_t) override {
    Fail("cannot be read here");
  }
  void Write(MemorySpace, uint16_t, std::span<const uint8_t>) override {
    Fail("cannot be written here");
  }
  uint16_t Pc() override { return 0; }
};

class Evaluator {
 public:
  Evaluator(const Program& p, Target& t, const Frame& f) : p_(p), t_(t), f_(f) {}

  LValue Of(const Symbol& s) {
    LValue v;
    v.expression = s.name;
    v.type = s.type;
    v.space = s.space;
    if (s.OptimisedAway()) {
      v.unavailable = "optimised away (SDCC keeps it nowhere)";
      return v;
    }
    Location& l = v.location;
    l.kind = Location::Kind::kMemory;
    if (s.onStack) {
      if (s.space == Space::kExternalStack) {
        v.unavailable = "on the external stack, which this debugger does not follow";
        return v;
      }
      if (!f_.bp) {
        v.unavailable = "on the stack, and the frame's base is not known here";
        return v;
      }
      l.space = MemorySpace::kIdata;
      l.address = static_cast<uint8_t>(*f_.bp + s.stackOffset);
      return v;
    }
    switch (s.space) {
      case Space::kRegister:
        l.kind = Location::Kind::kRegister;
        l.registers = s.registers;
        return v;
      case Space::kBit:
      case Space::kSbit:
        l.kind = Location::Kind::kBit;
        break;
      case Space::kSfr:
        l.space = MemorySpace::kSfr;
        break;
      case Space::kXdata:
      case Space::kExternalStack:
        l.space = MemorySpace::kXdata;
        break;
      case Space::kCode:
      case Space::kCodeStatic:
        l.space = MemorySpace::kCode;
        break;
      default:
        l.space = MemorySpace::kIdata;
        break;
    }
    if (!s.address) {
      v.unavailable = s.space == Space::kBit || s.space == Space::kSbit
                          ? "not placed by SDCC"
                          : "has no address in the linked program";
      return v;
    }
    l.address = static_cast<uint16_t>(*s.address);
    if (s.placedOnly && s.type.chain.empty()) {
      // Neither the .cdb nor the source gives its type: its bytes.
      v.rawBytes = true;
      v.type.size = std::max<uint32_t>(s.type.size, 1);
      v.type.chain = {TypeElement{K::kArray, v.type.size}, TypeElement{K::kChar}};
    }
    return v;
  }

  Value Materialise(const LValue& lv) {
    Value v;
    v.expression = lv.expression;
    v.type = lv.type;
    v.typeName = lv.rawBytes ? kNoTypeName : p_.TypeName(lv.type);
    v.rawBytes = lv.rawBytes;
    v.location = lv.location;
    if (!lv.unavailable.empty()) {
      v.unavailable = lv.unavailable;
      return v;
    }
    if (!lv.type.chain.empty() && lv.type.chain.front().kind == K::kFunction) {
      v.integer = lv.location.address;
      return v;
    }
    try {
      const uint32_t size = lv.location.kind == Location::Kind::kBit ? 1 : lv.type.size;
      const auto bytes = BytesAt(t_, lv.location, size, f_);
      Decode(v, bytes, 0);
    } catch (const Failure& e) {
      v.unavailable = e.what;
    }
    return v;
  }

  // Fills `v` (whose type and location are set) from `bytes` at `at`.
  void Decode(Value& v, std::span<const uint8_t> bytes, std::size_t at) {
    // A struct that holds itself (only a broken file can say so).
    constexpr int kMaxNesting = 32;
    struct Nest {
      int& n;
      explicit Nest(int& depth) : n(depth) {
        if (++n > kMaxNesting) {
          --n;
          Fail("nests deeper than any program's types");
        }
      }
      ~Nest() { --n; }
      Nest(const Nest&) = delete;
      Nest& operator=(const Nest&) = delete;
    } nest(nesting_);
    if (v.type.chain.empty()) Fail(kNoType);
    const TypeElement& e = v.type.chain.front();
    const auto take = [&](std::size_t n) {
      if (at + n > bytes.size()) Fail("is cut short");
      return bytes.subspan(at, n);
    };
    switch (e.kind) {
      case K::kArray: {
        const Type element = v.type.Rest(p_);
        const std::size_t n = std::min<std::size_t>(e.count, kMaxElements);
        for (std::size_t i = 0; i < n; ++i) {
          Value child;
          child.expression = Part(v.expression, "[" + std::to_string(i) + "]");
          child.type = element;
          child.typeName = p_.TypeName(element);
          child.location = Offset(v.location, static_cast<uint32_t>(i * element.size));
          Decode(child, bytes, at + i * element.size);
          v.elements.push_back(std::move(child));
        }
        return;
      }
      case K::kStruct: {
        const StructType* s = p_.FindStruct(e.name);
        if (s == nullptr) Fail("is a struct " + e.name + " whose members the .cdb does not give");
        for (const auto& m : s->members) {
          Value child;
          child.expression = Part(v.expression, "." + m.name);
          child.type = m.type;
          child.typeName = p_.TypeName(m.type);
          child.location = Offset(v.location, m.offset);
          child.name = m.name;
          if (m.type.chain.empty()) {
            // A member whose type SDCC does not write (a _Bool bit-field):
            // the others are still shown.
            child.unavailable = kNoType;
            v.members.push_back(std::move(child));
            continue;
          }
          Decode(child, bytes, at + m.offset);
          v.members.push_back(std::move(child));
        }
        return;
      }
      case K::kFloat: {
        const auto b = take(4);
        const auto raw = static_cast<uint32_t>(LittleEndian(b));
        float f = 0;
        std::memcpy(&f, &raw, sizeof f);
        v.real = f;
        return;
      }
      case K::kSbit:
        v.integer = take(1)[0] & 1;
        return;
      case K::kBitField: {
        if (v.location.kind == Location::Kind::kBit) {
          v.integer = take(1)[0] & 1;
          return;
        }
        if (e.count == 0 || uint64_t{e.bitOffset} + e.count > 32) {
          Fail("is a bit-field of " + std::to_string(e.count) + " bits from bit " +
               std::to_string(e.bitOffset) + ", which no 8051 type holds");
        }
        const std::size_t n = (e.bitOffset + e.count + 7) / 8;
        const uint64_t raw =
            (LittleEndian(take(n)) >> e.bitOffset) & ((uint64_t{1} << e.count) - 1);
        // A signed field's top bit is its sign (SDCC writes :S for `signed
        // int f : 5`; a plain int field it makes unsigned).
        const uint64_t sign = uint64_t{1} << (e.count - 1);
        v.integer =
            static_cast<int64_t>(v.type.isSigned && (raw & sign) ? raw | ~((sign << 1) - 1) : raw);
        return;
      }
      case K::kGenericPointer: {
        const auto b = take(3);
        v.integer = b[0] | b[1] << 8;
        v.tag = b[2];
        v.pointsInto = detail::TagSpace(b[2]);
        return;
      }
      case K::kVoid:
      case K::kFunction:
        Fail("has no value (void)");
      default:
        break;
    }
    if (IsPointer(e.kind)) {
      const std::size_t n =
          e.kind == K::kDataPointer || e.kind == K::kIdataPointer || e.kind == K::kPagedPointer ? 1
                                                                                                : 2;
      v.integer = static_cast<int64_t>(LittleEndian(take(n)));
      v.pointsInto = detail::SpaceOfPointer(e.kind).value_or(MemorySpace::kIdata);
      return;
    }
    const std::size_t n = e.kind == K::kChar       ? 1
                          : e.kind == K::kLong     ? 4
                          : e.kind == K::kLongLong ? 8
                                                   : 2;
    v.integer = Extend(LittleEndian(take(n)), n, v.type.isSigned);
  }

 private:
  const Program& p_;
  Target& t_;
  const Frame& f_;
  int nesting_ = 0;
};

std::string Char(int64_t c) {
  switch (c) {
    case 0:
      return "'\\0'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  char text[16];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", static_cast<char>(c));
  } else {
    std::snprintf(text, sizeof text, "'\\x%02x'", static_cast<unsigned>(c & 0xFF));
  }
  return text;
}

std::string Hex(uint64_t v, std::size_t bytes) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX",
                static_cast<int>(std::max<std::size_t>(bytes, 1) * 2),
                static_cast<unsigned long long>(v));
  return text;
}

std::string Real(double d) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", d);
  return text;
}

std::string JsonText(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonBare(const Value& v) {
  if (!v.unavailable.empty()) return "null";
  if (!v.members.empty()) {
    std::string out = "{";
    for (const auto& m : v.members) {
      if (out.size() > 1) out += ",";
      out += JsonText(m.name) + ":" + JsonBare(m);
    }
    return out + "}";
  }
  if (!v.elements.empty()) {
    std::string out = "[";
    for (const auto& e : v.elements) {
      if (out.size() > 1) out += ",";
      out += JsonBare(e);
    }
    return out + "]";
  }
  if (v.real) return std::isfinite(*v.real) ? Real(*v.real) : "null";
  if (v.integer) return std::to_string(*v.integer);
  return "null";
}

}  // namespace

std::string FormatBare(const Value& v, ValueFormat format) {
  if (!v.unavailable.empty()) return "<" + v.unavailable + ">";
  if (v.rawBytes) {
    std::string out;
    for (const auto& e : v.elements) {
      out += (out.empty() ? "" : " ") + Hex(static_cast<uint64_t>(e.integer.value_or(0)), 1);
    }
    return out;
  }
  if (!v.members.empty()) {
    std::string out = "{";
    for (const auto& m : v.members) {
      if (out.size() > 1) out += ", ";
      out += m.name + " = " + FormatBare(m, format);
    }
    return out + "}";
  }
  if (!v.elements.empty()) {
    std::string out = "{";
    for (const auto& e : v.elements) {
      if (out.size() > 1) out += ", ";
      out += FormatBare(e, format);
    }
    const auto& front = v.type.chain.front();
    if (front.kind == K::kArray && front.count > v.elements.size()) out += ", ...";
    return out + "}";
  }
  if (v.real) return Real(*v.real);
  if (!v.integer) return "<no value>";
  const TypeElement* e = v.type.chain.empty() ? nullptr : &v.type.chain.front();
  const bool pointer = e != nullptr && IsPointer(e->kind);
  const bool function = e != nullptr && e->kind == K::kFunction;
  if (pointer || function) {
    std::string text = Hex(static_cast<uint64_t>(*v.integer), 2);
    if (pointer && v.pointsInto && e->kind == K::kGenericPointer) {
      text += std::string(" (") + SpaceName(*v.pointsInto) + ")";
    } else if (pointer && v.tag) {
      text += " (tag " + Hex(*v.tag, 1) + " names no space)";
    }
    return text;
  }
  const std::size_t bytes = std::max<uint32_t>(v.type.size, 1);
  if (format == ValueFormat::kHex) {
    const uint64_t mask = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (bytes * 8)) - 1;
    return Hex(static_cast<uint64_t>(*v.integer) & mask, bytes);
  }
  std::string text = std::to_string(*v.integer);
  if (format == ValueFormat::kNatural && e != nullptr && e->kind == K::kChar) {
    text += " " + Char(*v.integer);
  }
  return text;
}

std::string FormatValue(const Value& v, ValueFormat format) {
  return v.expression + " = " + FormatBare(v, format) + " (" + v.typeName + ")";
}

std::vector<std::pair<std::string, std::string>> ValueJsonMembers(const Value& v) {
  std::vector<std::pair<std::string, std::string>> out = {{"expression", JsonText(v.expression)},
                                                          {"type", JsonText(v.typeName)},
                                                          {"value", JsonBare(v)}};
  if (!v.unavailable.empty()) out.emplace_back("unavailable", JsonText(v.unavailable));
  switch (v.location.kind) {
    case Location::Kind::kMemory:
      out.emplace_back("space", JsonText(SpaceName(v.location.space)));
      out.emplace_back("address", std::to_string(v.location.address));
      break;
    case Location::Kind::kBit:
      out.emplace_back("space", "\"bit\"");
      out.emplace_back("address", std::to_string(v.location.address));
      break;
    case Location::Kind::kRegister: {
      std::string list = "[";
      for (std::size_t i = 0; i < v.location.registers.size(); ++i) {
        list += (i ? "," : "") + JsonText(v.location.registers[i]);
      }
      out.emplace_back("register", list + "]");
      break;
    }
    case Location::Kind::kNone:
      break;
  }
  if (v.pointsInto) out.emplace_back("points_into", JsonText(SpaceName(*v.pointsInto)));
  return out;
}

std::string ValueJson(const Value& v) {
  std::string out = "{";
  for (const auto& [key, json] : ValueJsonMembers(v)) {
    out += (out.size() > 1 ? "," : "") + JsonText(key) + ":" + json;
  }
  return out + "}";
}

namespace detail {

Object ObjectOf(const Program& program, const Symbol& symbol, const Frame& frame) {
  NullTarget none;
  return Evaluator(program, none, frame).Of(symbol);
}

Symbol SfrSymbol(const isa8051::SfrInfo& sfr) {
  Symbol s;
  s.name = sfr.name;
  s.type.size = 1;
  s.type.chain = {TypeElement{TypeElement::Kind::kChar}};
  s.space = Space::kSfr;
  s.address = sfr.address;
  return s;
}

Location Offset(const Location& base, uint32_t by) { return debug::Offset(base, by); }

Value Load(const Program& program, Target& target, const Frame& frame, const Object& object) {
  return Evaluator(program, target, frame).Materialise(object);
}

}  // namespace detail

EvalResult Program::Read(const Symbol& symbol, Target& target, const Frame& frame) const {
  EvalResult r;
  Evaluator e(*this, target, frame);
  try {
    r.value = e.Materialise(e.Of(symbol));
  } catch (const Failure& f) {
    r.error = f.what;
  }
  return r;
}

namespace {

// A scalar that an assignment takes: unavailable, aggregate and void values
// are named as such.
std::string Scalar(const Value& v, std::string_view text) {
  const std::string shown = Trimmed(text);
  if (!v.unavailable.empty()) return shown + " is " + v.unavailable;
  if (!v.members.empty() || !v.elements.empty() || (!v.integer && !v.real)) {
    return shown + " is no scalar (" + v.typeName + ")";
  }
  return {};
}

// Why the value of an assignment cannot be evaluated, with its place.
std::string ValueError(const std::string& value, const EvalResult& r) {
  return value + ": error at column " + std::to_string(r.column) + ": " + r.error;
}

// A pointer value as an integer, as C converts it: a generic pointer's tag
// is its third byte.
int64_t AsInteger(const Value& v) {
  if (v.real) return static_cast<int64_t>(*v.real);
  const bool generic =
      !v.type.chain.empty() && v.type.chain.front().kind == K::kGenericPointer && v.tag;
  return generic ? (*v.integer & 0xFFFF) | int64_t{*v.tag} << 16 : *v.integer;
}

}  // namespace

std::string Program::Assign(std::string_view expression, std::string_view text, Target& target,
                            const Frame& frame) const {
  try {
    const EvalResult lhs = Evaluate(expression, target, frame);
    if (!lhs.value) return lhs.error;
    const Value& old = *lhs.value;
    if (!old.unavailable.empty()) return old.expression + " is " + old.unavailable;
    if (!old.members.empty() || !old.elements.empty() || (!old.integer && !old.real)) {
      return old.expression + " is no scalar (" + old.typeName + "); set one member or element";
    }
    const std::string value = Trimmed(text);
    const EvalResult given = Evaluate(value, target, frame);
    std::vector<uint8_t> bytes;
    const K kind = old.type.chain.empty() ? K::kVoid : old.type.chain.front().kind;
    if (IsPointer(kind) && kind != K::kEepromPointer) {
      // An address and its space as print shows it: "0x30 (idata)".
      if (!given.value && value.find('(') != std::string::npos) {
        if (std::string why = PointerBytes(kind, old.tag, text, bytes); !why.empty()) return why;
      } else {
        if (!given.value) return ValueError(value, given);
        const Value& v = *given.value;
        if (std::string why = Scalar(v, value); !why.empty()) return why;
        const K from = v.type.chain.empty() ? K::kVoid : v.type.chain.front().kind;
        const PointerSpace* named = nullptr;
        long long n = AsInteger(v);
        if (from == K::kGenericPointer) {
          named = v.tag ? TaggedSpace(*v.tag) : nullptr;
          n = *v.integer;
          if (named == nullptr) return value + " is a generic pointer of no known space";
        } else if (IsPointer(from)) {
          named = TypedSpace(from);
          n = *v.integer;
        } else if (v.real) {
          return value + " is no address (float)";
        }
        if (std::string why = PointerBytesOf(kind, old.tag, n, named, value, bytes); !why.empty()) {
          return why;
        }
      }
    } else {
      if (!given.value) return ValueError(value, given);
      const Value& v = *given.value;
      if (std::string why = Scalar(v, value); !why.empty()) return why;
      if (old.real) {
        const float f = static_cast<float>(v.real ? *v.real : static_cast<double>(AsInteger(v)));
        uint32_t raw = 0;
        std::memcpy(&raw, &f, sizeof raw);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(raw >> (8 * i)));
      } else {
        if (v.real && !(std::isfinite(*v.real) && std::fabs(*v.real) < 9.2e18)) {
          return value + " does not fit in " + old.typeName;
        }
        const long long n = AsInteger(v);
        const std::size_t size = old.location.kind == Location::Kind::kBit ? 1 : old.type.size;
        const bool bitField = kind == K::kBitField || kind == K::kSbit;
        if (bitField || old.location.kind == Location::Kind::kBit) {
          if (n != 0 && n != 1 && old.location.kind == Location::Kind::kBit) {
            return "a bit takes 0 or 1";
          }
        } else if (size < 8) {
          const long long top = 1LL << (size * 8);
          if (n < -(top / 2) || n >= top) {
            return value + " does not fit in " + std::to_string(size) + " bytes (" + old.typeName +
                   ")";
          }
        }
        if (old.location.kind == Location::Kind::kBit) {
          const auto [byte, bit] = BitByte(old.location.address);
          uint8_t b = target.Read(byte.space, byte.address, 1).at(0);
          b = static_cast<uint8_t>(n ? b | (1u << bit) : b & ~(1u << bit));
          target.Write(byte.space, byte.address, std::span(&b, 1));
          return {};
        }
        if (bitField) {
          // A bit-field member: its bits in the bytes that hold it, the other
          // members' bits kept (as the width was read, it is 1 to 32 bits).
          const TypeElement& field = old.type.chain.front();
          const long long low = old.type.isSigned ? -(1LL << (field.count - 1)) : 0;
          const long long high =
              old.type.isSigned ? (1LL << (field.count - 1)) - 1 : (1LL << field.count) - 1;
          if (n < low || n > high) {
            return value + " does not fit in " + std::to_string(field.count) + " bits (" +
                   old.typeName + ")";
          }
          bytes = BytesAt(target, old.location, (field.bitOffset + field.count + 7) / 8, frame);
          const uint64_t mask = ((uint64_t{1} << field.count) - 1) << field.bitOffset;
          const uint64_t raw = (LittleEndian(bytes) & ~mask) |
                               ((static_cast<uint64_t>(n) << field.bitOffset) & mask);
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
          }
        } else {
          for (std::size_t i = 0; i < size; ++i) {
            bytes.push_back(static_cast<uint8_t>(static_cast<unsigned long long>(n) >> (8 * i)));
          }
        }
      }
    }
    const Location& l = old.location;
    if (l.kind == Location::Kind::kMemory) {
      if (l.space == MemorySpace::kCode) return old.expression + " is in code memory (read-only)";
      target.Write(l.space, l.address, bytes);
      return {};
    }
    if (l.kind == Location::Kind::kRegister) {
      const uint8_t bank = Bank(target);
      for (std::size_t i = 0; i < l.registers.size() && i < bytes.size(); ++i) {
        const auto place = PlaceOfRegister(l.registers[i], bank);
        target.Write(place.space, place.address, std::span(&bytes[i], 1));
      }
      return {};
    }
    return old.expression + " is no object in memory or registers (it is a value computed here)";
  } catch (const Failure& f) {
    return f.what;
  }
}

std::optional<Value> Program::ReturnValue(const Function& function, Target& target) const {
  const Type type = function.ReturnType(*this);
  if (type.chain.empty() || type.chain.front().kind == K::kVoid || type.size == 0 ||
      type.size > 4) {
    return std::nullopt;
  }
  static constexpr uint8_t kOrder[] = {isa8051::sfr::kDpl, isa8051::sfr::kDph, isa8051::sfr::kB,
                                       isa8051::sfr::kAcc};
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < type.size; ++i)
    bytes.push_back(target.Read(MemorySpace::kSfr, kOrder[i], 1).at(0));
  Value v;
  v.expression = function.name + "()";
  v.type = type;
  v.typeName = TypeName(type);
  v.location.kind = Location::Kind::kRegister;
  v.location.registers.assign({"dpl", "dph", "b", "a"});
  v.location.registers.resize(type.size);
  Frame frame;
  Evaluator e(*this, target, frame);
  try {
    e.Decode(v, bytes, 0);
  } catch (const Failure& f) {
    v.unavailable = f.what;
  }
  return v;
}

}  // namespace zq::debug
