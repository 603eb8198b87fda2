// The 8051 core over memories of its own, for tests of hand-assembled
// snippets: code and XDATA zeroed, the state just out of reset.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "isa8051/core.h"

namespace zq::isa8051 {

class CoreFixture : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  std::unique_ptr<std::array<uint8_t, kCodeSize>> code =
      std::make_unique<std::array<uint8_t, kCodeSize>>();
  std::unique_ptr<std::array<uint8_t, kXdataSize>> xdata =
      std::make_unique<std::array<uint8_t, kXdataSize>>();
  State state;
  Core core{state, *code, *xdata};

  // `bytes` into code memory from `at`, wrapping at its end.
  void Load(const Bytes& bytes, uint16_t at = 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i) (*code)[(at + i) % kCodeSize] = bytes[i];
  }
};

}  // namespace zq::isa8051
