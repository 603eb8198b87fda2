// Types: sizes of what pointers and arrays hold, and C names.
#include "debug_info.h"

namespace zq::debug {
namespace {

using K = TypeElement::Kind;

uint32_t PointerSize(K k) {
  switch (k) {
    case K::kGenericPointer:
      return 3;
    case K::kDataPointer:
    case K::kIdataPointer:
    case K::kPagedPointer:
      return 1;
    default:
      return 2;
  }
}

// Structs within structs deeper than this are a file that describes a
// struct holding itself, not a program.
constexpr int kMaxNesting = 32;

// The size of the chain from `from` on.
uint32_t SizeOf(const Program& program, const std::vector<TypeElement>& chain, std::size_t from,
                uint32_t whole, int nesting = 0) {
  if (from >= chain.size() || nesting > kMaxNesting) return 0;
  if (from == 0) return whole;
  const TypeElement& e = chain[from];
  switch (e.kind) {
    case K::kArray:
      return e.count * SizeOf(program, chain, from + 1, 0, nesting + 1);
    case K::kFunction:
      return 0;
    case K::kChar:
    case K::kSbit:
    case K::kBitField:
      return 1;
    case K::kShort:
    case K::kInt:
      return 2;
    case K::kLong:
    case K::kFloat:
      return 4;
    case K::kLongLong:
      return 8;
    case K::kVoid:
      return 0;
    case K::kStruct: {
      const StructType* s = program.FindStruct(e.name);
      if (s == nullptr) return 0;
      uint32_t size = 0;
      for (const auto& m : s->members) size = std::max(size, m.offset + m.type.size);
      return size;
    }
    default:
      return PointerSize(e.kind);
  }
}

std::string BaseName(const Program& program, const Type& type, std::size_t at) {
  if (at >= type.chain.size()) return "void";
  const TypeElement& e = type.chain[at];
  const std::string sign = type.isSigned ? "" : "unsigned ";
  switch (e.kind) {
    case K::kChar:
      return sign + "char";
    case K::kShort:
      return sign + "short";
    case K::kInt:
      return sign + "int";
    case K::kLong:
      return sign + "long";
    case K::kLongLong:
      return sign + "long long";
    case K::kFloat:
      return "float";
    case K::kVoid:
      return "void";
    case K::kSbit:
      return "__sbit";
    case K::kBitField:
      return e.count == 1 && at == 0 && !type.member ? "__bit"
                                                     : sign + "int : " + std::to_string(e.count);
    case K::kStruct: {
      const StructType* s = program.FindStruct(e.name);
      return std::string(s != nullptr && s->isUnion ? "union " : "struct ") + e.name;
    }
    default:
      return "?";
  }
}

const char* PointerQualifier(K k) {
  switch (k) {
    case K::kCodePointer:
      return " __code *";
    case K::kXdataPointer:
      return " __xdata *";
    case K::kDataPointer:
      return " __data *";
    case K::kIdataPointer:
      return " __idata *";
    case K::kPagedPointer:
      return " __pdata *";
    default:
      return " *";
  }
}

}  // namespace

bool IsPointer(TypeElement::Kind k) {
  switch (k) {
    case K::kGenericPointer:
    case K::kCodePointer:
    case K::kXdataPointer:
    case K::kDataPointer:
    case K::kIdataPointer:
    case K::kPagedPointer:
    case K::kEepromPointer:
      return true;
    default:
      return false;
  }
}

Type Type::Rest(const Program& program, std::size_t from) const {
  Type t;
  t.isSigned = isSigned;
  if (from >= chain.size()) return t;
  t.chain.assign(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end());
  t.size = SizeOf(program, chain, from, size);
  return t;
}

Type Function::ReturnType(const Program& program) const {
  if (!type.chain.empty() && type.chain.front().kind == TypeElement::Kind::kFunction) {
    return type.Rest(program, 1);
  }
  return type;
}

std::string Program::TypeName(const Type& type) const {
  if (type.chain.empty()) return "type not in the debug information";
  // C's declarator order: pointers and arrays around the base type.
  std::string suffix;
  std::string prefix;
  std::size_t at = 0;
  for (; at < type.chain.size(); ++at) {
    const TypeElement& e = type.chain[at];
    if (e.kind == K::kArray) {
      suffix += "[" + std::to_string(e.count) + "]";
    } else if (IsPointer(e.kind)) {
      prefix = PointerQualifier(e.kind) + prefix;
    } else if (e.kind == K::kFunction) {
      suffix += "()";
    } else {
      break;
    }
  }
  std::string name = BaseName(*this, type, at);
  if (!prefix.empty()) name += prefix;
  if (!suffix.empty()) name += " " + suffix;
  return name;
}

}  // namespace zq::debug
