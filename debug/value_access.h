// What the expression evaluator (expression.cpp) and the value reader
// (values.cpp) share inside the debug library: where a symbol's object
// is, reading an object's value, and the tags of generic pointers.
#pragma once

#include <optional>
#include <string>

#include "debug_info.h"

namespace zq::debug::detail {

// SDCC's generic pointer tags (the third byte).
inline constexpr uint8_t kTagXdata = 0x00;
inline constexpr uint8_t kTagData = 0x40;
inline constexpr uint8_t kTagPdata = 0x60;
inline constexpr uint8_t kTagCode = 0x80;

// The space a generic pointer's tag points into; nullopt for a tag SDCC
// does not write.
inline std::optional<MemorySpace> TagSpace(uint8_t tag) {
  switch (tag) {
    case kTagCode:
      return MemorySpace::kCode;
    case kTagData:
      return MemorySpace::kIdata;
    case kTagXdata:
    case kTagPdata:
      return MemorySpace::kXdata;
    default:
      return std::nullopt;
  }
}

// The space a typed pointer points into; nullopt for a generic one.
inline std::optional<MemorySpace> SpaceOfPointer(TypeElement::Kind kind) {
  using K = TypeElement::Kind;
  switch (kind) {
    case K::kCodePointer:
      return MemorySpace::kCode;
    case K::kXdataPointer:
    case K::kPagedPointer:
      return MemorySpace::kXdata;
    case K::kDataPointer:
    case K::kIdataPointer:
      return MemorySpace::kIdata;
    default:
      return std::nullopt;
  }
}

// Where an object is, before its bytes are read.
struct Object {
  std::string expression;
  Type type;
  Location location;
  std::string unavailable;     // why it cannot be read ("optimised away ...")
  Space space = Space::kNone;  // the space the records declare it in
  bool rawBytes = false;       // untyped (placed by an address record alone): its bytes
};

// A symbol's object in `frame`.
Object ObjectOf(const Program& program, const Symbol& symbol, const Frame& frame);
// An SFR of the chip's description as the records would declare it: an
// unsigned char at its address in SFR space.
Symbol SfrSymbol(const isa8051::SfrInfo& sfr);
// The location `by` bytes into the object at `base`.
Location Offset(const Location& base, uint32_t by);
// The object's value (members and elements of an aggregate, each named
// from `object.expression`); why not in `unavailable`.
Value Load(const Program& program, Target& target, const Frame& frame, const Object& object);

}  // namespace zq::debug::detail
