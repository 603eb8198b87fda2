#include "target.h"

#include <algorithm>

namespace zq::cli::dap {
namespace {

constexpr uint8_t kXdataRead = 0x80;
constexpr uint8_t kIdataRead = 0x82;
constexpr uint8_t kSfrRead = 0x84;
constexpr uint32_t kSfrFirst = 0x80;
constexpr uint32_t kIdataSize = 0x100;

// `length` bytes of `cache` (which starts at `first`) from `address`, or
// nullopt when the range is not all inside it.
std::optional<std::vector<uint8_t>> Slice(const std::vector<uint8_t>& cache, uint32_t first,
                                          uint32_t address, std::size_t length) {
  if (address < first || address + length > first + cache.size()) return std::nullopt;
  const auto from = cache.begin() + static_cast<std::ptrdiff_t>(address - first);
  return std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

const std::vector<uint8_t>& ProbeTarget::Sfr() {
  if (!sfr_) sfr_ = probe_.ReadData(kSfrRead, kSfrFirst, kIdataSize - kSfrFirst);
  return *sfr_;
}

const std::vector<uint8_t>& ProbeTarget::Idata() {
  if (!idata_) idata_ = probe_.ReadData(kIdataRead, 0, kIdataSize);
  return *idata_;
}

std::vector<uint8_t> ProbeTarget::Read(debug::MemorySpace space, uint16_t address,
                                       std::size_t length) {
  switch (space) {
    case debug::MemorySpace::kCode:
      if (auto bytes = Slice(code_, 0, address, length)) return *bytes;
      return probe_.ReadCode(address, length, {});
    case debug::MemorySpace::kIdata:
      if (auto bytes = Slice(Idata(), 0, address, length)) return *bytes;
      break;
    case debug::MemorySpace::kSfr:
      if (auto bytes = Slice(Sfr(), kSfrFirst, address, length)) return *bytes;
      break;
    case debug::MemorySpace::kXdata:
      return probe_.ReadData(kXdataRead, address, length);
  }
  // Beyond the cached range (a wrap past 0xFF): as the probe has it.
  return probe_.ReadData(space == debug::MemorySpace::kSfr ? kSfrRead : kIdataRead, address,
                         length);
}

void ProbeTarget::Write(debug::MemorySpace space, uint16_t address,
                        std::span<const uint8_t> bytes) {
  uint8_t command = kIdataRead;
  std::vector<uint8_t>* cache = nullptr;
  uint32_t first = 0;
  switch (space) {
    case debug::MemorySpace::kCode:
      throw ToolError(kExitUsage, "code memory is flash and is not written while debugging");
    case debug::MemorySpace::kIdata:
      cache = idata_ ? &*idata_ : nullptr;
      break;
    case debug::MemorySpace::kSfr:
      command = kSfrRead;
      cache = sfr_ ? &*sfr_ : nullptr;
      first = kSfrFirst;
      break;
    case debug::MemorySpace::kXdata:
      command = kXdataRead;
      break;
  }
  probe_.WriteData(static_cast<uint8_t>(command + 1), address, bytes);
  // What was written is what the next read finds.
  if (cache != nullptr && address >= first && address + bytes.size() <= first + cache->size()) {
    std::copy(bytes.begin(), bytes.end(),
              cache->begin() + static_cast<std::ptrdiff_t>(address - first));
  } else if (cache != nullptr) {
    (space == debug::MemorySpace::kSfr ? sfr_ : idata_).reset();
  }
}

}  // namespace zq::cli::dap
