// Small helpers of the memory, streamed-access and erase tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zq::test {

// `length` bytes that differ from their neighbours and take every value,
// 0x88 and 0xFF included.
inline std::vector<uint8_t> Pattern(std::size_t length, uint32_t seed = 1) {
  std::vector<uint8_t> out(length);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// A header followed by the first `n` bytes of `data`.
inline std::vector<uint8_t> Framed(std::initializer_list<uint8_t> header, const uint8_t* data,
                                   std::size_t n) {
  std::vector<uint8_t> out(header.size() + n);
  std::copy(header.begin(), header.end(), out.begin());
  std::copy_n(data, n, out.begin() + static_cast<long>(header.size()));
  return out;
}

}  // namespace zq::test
