// Wall-clock measurement for the behaviour-level time-outs under test.
#pragma once

#include <chrono>

namespace zq::test {

// Milliseconds spent in `f`.
template <class F>
long ElapsedMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

}  // namespace zq::test
