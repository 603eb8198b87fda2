// A command frame under construction: fixed capacity, on the caller's stack.
// Multi-byte values go least significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zq {

template <std::size_t Capacity>
class Frame {
 public:
  Frame& u8(uint8_t v) { return put(&v, 1); }
  Frame& u16(uint16_t v) { return le(v, 2); }
  Frame& u24(uint32_t v) { return le(v, 3); }
  Frame& u32(uint32_t v) { return le(v, 4); }
  Frame& bytes(const uint8_t* p, std::size_t n) { return put(p, n); }

  [[nodiscard]] std::span<const uint8_t> view() const { return {bytes_.data(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  Frame& le(uint32_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(v >> (8 * i));
      put(&b, 1);
    }
    return *this;
  }
  Frame& put(const uint8_t* p, std::size_t n) {
    // Capacities are sized for each command's largest frame; anything beyond
    // is a programming error and is dropped rather than overrunning.
    if (n > Capacity - size_) n = Capacity - size_;
    if (n != 0) std::memcpy(bytes_.data() + size_, p, n);
    size_ += n;
    return *this;
  }

  std::array<uint8_t, Capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace zq
