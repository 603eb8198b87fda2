// Watched ranges of data addresses and the table a run tests them by.
#include <algorithm>

#include "isa8051/core.h"
#include "isa8051/sfr_map.h"

namespace zq::isa8051 {
namespace {

// The first bit address of a byte that holds bits: RAM 20-2F, the SFRs at
// multiples of 8; none for any other byte.
std::optional<uint16_t> FirstBitOf(AccessSpace space, uint16_t byte) {
  if (space == AccessSpace::kIdata && byte >= 0x20 && byte < 0x30) {
    return static_cast<uint16_t>((byte - 0x20) * 8);
  }
  if (space == AccessSpace::kSfr && byte >= kSfrBase && byte % 8 == 0) return byte;
  return std::nullopt;
}

// The space of the byte that holds bit address `bit`.
AccessSpace ByteSpaceOf(uint8_t bit) {
  return bit < kSfrBase ? AccessSpace::kIdata : AccessSpace::kSfr;
}

struct Bounds {
  uint32_t first;
  uint32_t end;  // one past the last
};

Bounds BoundsOf(AccessSpace space) {
  switch (space) {
    case AccessSpace::kSfr:
      return {kSfrBase, kSfrBase + kSfrSize};
    case AccessSpace::kXdata:
      return {0, kXdataSize};
    case AccessSpace::kIdata:
    case AccessSpace::kBit:
      break;
  }
  return {0, 0x100};
}

}  // namespace

bool WatchRange::Valid() const {
  if (space > AccessSpace::kBit || (kinds & (kAccessRead | kAccessWrite)) == 0 ||
      (kinds & ~(kAccessRead | kAccessWrite)) != 0 || count == 0) {
    return false;
  }
  const Bounds b = BoundsOf(space);
  return first >= b.first && first + count <= b.end;
}

std::optional<uint16_t> WatchRange::Reached(const DataAccess& a) const {
  if ((a.kind & kinds) == 0) return std::nullopt;
  const auto within = [&](uint32_t address) { return address >= first && address - first < count; };
  if (a.space == space) {
    if (within(a.address)) return a.address;
    return std::nullopt;
  }
  if (space == AccessSpace::kBit) {
    // A byte access reaches the byte's eight bits.
    const auto bit0 = FirstBitOf(a.space, a.address);
    if (!bit0) return std::nullopt;
    for (uint16_t bit = *bit0; bit < *bit0 + 8; ++bit) {
      if (within(bit)) return bit;
    }
    return std::nullopt;
  }
  if (a.space == AccessSpace::kBit) {
    // A bit instruction reaches the byte that holds its bit.
    const auto bit = static_cast<uint8_t>(a.address);
    const uint8_t byte = detail::BitByteAddress(bit);
    if (ByteSpaceOf(bit) == space && within(byte)) return byte;
  }
  return std::nullopt;
}

void Watches::Clear() {
  kinds_.fill(0);
  armed_ = false;
}

void Watches::Arm(const WatchRange& r) {
  if (!r.Valid()) return;
  armed_ = true;
  for (uint32_t n = 0; n < r.count; ++n) {
    const auto address = static_cast<uint16_t>(r.first + n);
    Set(r.kinds, r.space, address);
    if (r.space == AccessSpace::kBit) {
      // The bit's byte, for the byte accesses that reach it.
      const auto bit = static_cast<uint8_t>(address);
      Set(r.kinds, ByteSpaceOf(bit), detail::BitByteAddress(bit));
    } else if (const auto bit0 = FirstBitOf(r.space, address)) {
      // The byte's bits, for the bit instructions that reach it.
      for (uint16_t bit = *bit0; bit < *bit0 + 8; ++bit) Set(r.kinds, AccessSpace::kBit, bit);
    }
  }
}

}  // namespace zq::isa8051
