// Boundaries of the channel's time-out arithmetic.
#include "timeouts.h"

#include <gtest/gtest.h>

#include <utility>

namespace zq::timeouts {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(ReadWaitLeft, BoundariesOfTheIntervalAndTotalTimeouts) {
  const Clock::time_point t0{};
  struct Case {
    milliseconds now;                      // since the read began
    std::optional<milliseconds> lastByte;  // since the read began
    milliseconds left;
  };
  const Case cases[] = {
      {0ms, std::nullopt, 250ms}, {249ms, std::nullopt, 1ms}, {250ms, std::nullopt, 0ms},
      {400ms, std::nullopt, 0ms}, {0ms, 0ms, 100ms},          {50ms, 10ms, 60ms},
      {110ms, 10ms, 0ms},         {200ms, 190ms, 50ms},       {240ms, 240ms, 10ms},
      {260ms, 255ms, 0ms},
  };
  for (const Case& c : cases) {
    const auto last =
        c.lastByte ? std::optional<Clock::time_point>(t0 + *c.lastByte) : std::nullopt;
    EXPECT_EQ(ReadWaitLeft(t0, last, t0 + c.now), Duration(c.left))
        << "now " << c.now.count() << " ms";
  }
}

TEST(WriteWaitLeft, EndsAt250ms) {
  const Clock::time_point t0{};
  EXPECT_EQ(WriteWaitLeft(t0, t0), Duration(250ms));
  EXPECT_EQ(WriteWaitLeft(t0, t0 + 249ms), Duration(1ms));
  EXPECT_EQ(WriteWaitLeft(t0, t0 + 250ms), Duration::zero());
  EXPECT_EQ(WriteWaitLeft(t0, t0 + 1s), Duration::zero());
}

TEST(CeilMilliseconds, RoundsUpAndClamps) {
  EXPECT_EQ(CeilMilliseconds(Duration(-5)), 0);
  EXPECT_EQ(CeilMilliseconds(Duration::zero()), 0);
  EXPECT_EQ(CeilMilliseconds(Duration(1)), 1);
  EXPECT_EQ(CeilMilliseconds(Duration(1'000'000)), 1);
  EXPECT_EQ(CeilMilliseconds(Duration(1'000'001)), 2);
  EXPECT_EQ(CeilMilliseconds(std::chrono::hours(24 * 365 * 100)), INT32_MAX);
}

TEST(ToTimespec, SplitsSecondsAndClampsNegatives) {
  struct Ts {
    long tv_sec;
    long tv_nsec;
  };
  const auto split = [](Duration d) {
    const Ts t = ToTimespec<Ts>(d);
    return std::pair(t.tv_sec, t.tv_nsec);
  };
  EXPECT_EQ(split(Duration(-1)), std::pair(0L, 0L));
  EXPECT_EQ(split(Duration::zero()), std::pair(0L, 0L));
  EXPECT_EQ(split(250ms), std::pair(0L, 250'000'000L));
  EXPECT_EQ(split(Duration(999'999'999)), std::pair(0L, 999'999'999L));
  EXPECT_EQ(split(1s), std::pair(1L, 0L));
  EXPECT_EQ(split(Duration(3'000'000'001)), std::pair(3L, 1L));
}

}  // namespace
}  // namespace zq::timeouts
