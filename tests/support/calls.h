// Tables of entry-point calls for black-box tests: each call with the frame
// it must send, run against a simulated probe.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "probe.h"

namespace zq::test {

struct Call {
  const char* name;
  std::function<int32_t(uint8_t port)> run;
  Bytes frame;  // what the call sends, byte for byte
};

// Each call sends exactly its frame and returns `result`.
inline void ExpectFrames(Probe& probe, const std::vector<Call>& calls, int32_t result = ZQ_OK) {
  for (const Call& c : calls) {
    probe.ClearFrames();
    EXPECT_EQ(c.run(probe.Port()), result) << c.name;
    EXPECT_EQ(probe.Frames(), std::vector<Bytes>{c.frame}) << c.name;
  }
}

// Port number 0 gives 1 from every call, and nothing reaches any probe.
inline void ExpectPortZeroSendsNothing(Probe& probe, const std::vector<Call>& calls) {
  probe.ClearFrames();
  for (const Call& c : calls) EXPECT_EQ(c.run(0), ZQ_ERR_PORT) << c.name;
  EXPECT_TRUE(probe.Frames().empty());
}

// An acknowledge byte other than 3 fails each call with -1 at once, without
// further attempts.
inline void ExpectRefusalsFailAtOnce(Probe& probe, const std::vector<Call>& calls) {
  for (int refusal : {0x00, 0x05, 0xFF}) {
    for (const Call& c : calls) {
      probe.Inject({.kind = sim::Fault::kRefuse, .ackByte = static_cast<uint8_t>(refusal)});
      int32_t r = 0;
      EXPECT_LT(ElapsedMs([&] { r = c.run(probe.Port()); }), 200) << c.name;
      EXPECT_EQ(r, ZQ_ERR_NO_ACK) << c.name << " refused with " << refusal;
    }
  }
}

}  // namespace zq::test
