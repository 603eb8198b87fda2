// A paced simulator behaves like a real line: an answer cannot arrive
// before its bytes and the frame's could have crossed the line.
#include <gtest/gtest.h>

#include "cncomm.h"
#include "simulator.h"
#include "support/port_env.h"
#include "support/timing.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

TEST(PacedSimulator, AnswersTakeTheirWireTimePlusTurnaround) {
  struct Case {
    uint32_t lineBaud;
    std::chrono::microseconds turnaround;
    long minMs;  // frame (1 byte) + acknowledge + 8-byte serial number
    long maxMs;
  };
  const Case cases[] = {
      {1200, 0us, 83, 160},     // 10 bytes x 8.33 ms
      {9600, 20000us, 30, 90},  // 10.4 ms on the wire + 20 ms
      {0, 0us, 0, 40},          // unpaced
  };
  for (const Case& c : cases) {
    sim::Simulator sim(sim::Options{.lineBaud = c.lineBaud, .turnaround = c.turnaround});
    test::PortMapping mapping(9, sim.SlavePath());
    CnComm comm;
    ASSERT_TRUE(comm.Open(9, 115200));
    const uint8_t frame[] = {0x73};
    uint8_t answer[9] = {};
    uint32_t got = 0;
    const long ms = test::ElapsedMs([&] {
      comm.Write(frame, 1);
      got = comm.Read(answer, 9);
    });
    EXPECT_EQ(got, 9u) << c.lineBaud;
    EXPECT_EQ(answer[0], 3) << c.lineBaud;
    EXPECT_GE(ms, c.minMs) << c.lineBaud;
    EXPECT_LE(ms, c.maxMs) << c.lineBaud;
  }
}

}  // namespace
}  // namespace zq
