// The target's INT0 and INT1 pins on a pseudo-terminal of their own: a host
// writes lines such as "INT0=0" and each is answered with the pins' levels
// or an error; a change lands before the target's next machine cycle, by
// edge or by level, stepped or running.
#include <gtest/gtest.h>

#include <string>

#include "host_end.h"
#include "int_pins_program.h"
#include "simulator.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

uint8_t P3Drive(sim::Simulator& sim) {
  return sim.WithModel(
      [](sim::Model& m) { return static_cast<uint8_t>(m.cpu.core.periph.drive >> 24); });
}

TEST(PinsLine, EachLineIsAnsweredAndChangesThePinsItNames) {
  sim::Simulator sim(sim::Options{.clockHz = sim::kClockStopped, .pins = true});
  ASSERT_FALSE(sim.PinsPath().empty());
  test::HostEnd host(sim.PinsPath());
  ASSERT_TRUE(host.Ok());
  struct Case {
    std::string line;
    std::string answer;
    uint8_t drive;  // P3's drive levels after it
  };
  const std::string usage = ": give INT0=0, INT0=1, INT1=0 or INT1=1\n";
  const Case cases[] = {
      {"\n", "INT0=1 INT1=1\n", 0xFF},  // an empty line asks
      {"INT0=0\n", "INT0=0 INT1=1\n", 0xFB},
      {"INT1=0\n", "INT0=0 INT1=0\n", 0xF3},
      {"INT0=1 INT1=1\n", "INT0=1 INT1=1\n", 0xFF},
      {"\tINT1=0  INT0=0\r\n", "INT0=0 INT1=0\n", 0xF3},  // blanks and CR
      {"INT0=1 INT0=0\n", "INT0=0 INT1=0\n", 0xF3},       // the last word wins
      {"INT0=1\nINT1=1\n", "INT0=1 INT1=0\nINT0=1 INT1=1\n", 0xFF},
      // A bad word refuses its whole line.
      {"INT0=0 INT2=0\n", "error: INT2=0" + usage, 0xFF},
      {"int0=0\n", "error: int0=0" + usage, 0xFF},
      {"INT0=2\n", "error: INT0=2" + usage, 0xFF},
      {"INT0 = 0\n", "error: INT0" + usage, 0xFF},
      {"P3=0\n", "error: P3=0" + usage, 0xFF},
      {std::string(300, 'A') + "\n", "error: a line longer than 256 characters\n", 0xFF},
      // A line comes in pieces: nothing happens before its end.
      {"INT", "", 0xFF},
      {"1=0\n", "INT0=1 INT1=0\n", 0xF7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    host.Write(c.line);
    if (!c.answer.empty()) {
      EXPECT_EQ(host.ReadUntil(c.answer, 5s), c.answer);
    }
    EXPECT_EQ(P3Drive(sim), c.drive);
  }
}

// The program's INT0 by falling edge, INT1 by level: a pin pulled low on the
// line while the target is halted is taken in the next step, and while it
// runs an edge enters once and a level keeps entering until released.
TEST(PinsLine, PinsRaiseTheInterruptsByEdgeAndByLevel) {
  sim::Simulator sim(sim::Options{.pins = true});
  test::HostEnd host(sim.PinsPath());
  ASSERT_TRUE(host.Ok());
  const auto say = [&](const std::string& line, const std::string& answer) {
    host.Write(line + "\n");
    ASSERT_EQ(host.ReadUntil(answer + "\n", 5s), answer + "\n");
  };
  sim.WithModel([](sim::Model& m) {
    test::LoadIntPinsProgram(m, 0x01);
    isa8051::Core core = CoreOf(m);
    core.Reset();
    for (int i = 0; i < 4; ++i) core.Step();
  });
  const auto pc = [&] { return sim.WithModel([](sim::Model& m) { return m.cpu.core.pc; }); };
  const auto ram = [&](uint8_t at) {
    return sim.WithModel([&](sim::Model& m) { return m.cpu.core.iram[at]; });
  };
  const auto step = [&] { sim.WithModel([](sim::Model& m) { CoreOf(m).Step(); }); };
  ASSERT_EQ(pc(), test::kIntPinsLoop);

  for (const auto& [low, vector, counter] :
       {std::tuple{"INT0=0", 0x0003, 0x30}, std::tuple{"INT1=0", 0x0013, 0x31}}) {
    SCOPED_TRACE(low);
    say(low, low == std::string("INT0=0") ? "INT0=0 INT1=1" : "INT0=1 INT1=0");
    step();
    EXPECT_EQ(pc(), vector) << "the next step enters";
    step();
    step();
    EXPECT_EQ(pc(), test::kIntPinsLoop);
    EXPECT_EQ(ram(static_cast<uint8_t>(counter)), 1);
    say("INT0=1 INT1=1", "INT0=1 INT1=1");
    step();
    EXPECT_EQ(pc(), test::kIntPinsLoop) << "released, nothing more";
  }

  // Running: each fall of INT0 enters once; a low INT1 enters again and
  // again, until it is released.
  sim.WithModel([](sim::Model& m) { m.cpu.running = true; });
  const auto waitFor = [&](auto&& done) {
    for (int i = 0; i < 5000 && !done(); ++i) usleep(1000);
    return done();
  };
  for (int fall = 2; fall <= 3; ++fall) {
    say("INT0=0", "INT0=0 INT1=1");
    EXPECT_TRUE(waitFor([&] { return ram(0x30) == fall; })) << int{ram(0x30)};
    say("INT0=1", "INT0=1 INT1=1");
  }
  say("INT1=0", "INT0=1 INT1=0");
  EXPECT_TRUE(waitFor([&] { return ram(0x31) > 3; })) << int{ram(0x31)};
  say("INT1=1", "INT0=1 INT1=1");
  sim.WithModel([](sim::Model& m) { m.cpu.running = false; });
  EXPECT_EQ(ram(0x30), 3) << "no edge but the falls";
}

}  // namespace
}  // namespace zq
