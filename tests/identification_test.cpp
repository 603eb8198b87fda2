// Identification and settings through libzqemu against the simulated probe:
// frames byte for byte and the result code on every path.
#include <gtest/gtest.h>

#include <functional>

#include "support/host.h"
#include "support/probe_suite.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

class Identification : public ProbeTest {};

TEST_F(Identification, FramesAreSentByteForByte) {
  uint8_t buf[16];
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    Bytes frame;
  };
  const Case cases[] = {
      {"IniSystem",
       [] { return api().IniSystem(kPort, 0x0028, 0x0060, 0x1005, 0xC0, 0x00, 0x03, 0x80); },
       {0x71, 0x28, 0x00, 0x60, 0x00, 0x05, 0x10, 0xC0, 0x00, 0x03, 0x80}},
      {"HardwareValidate", [] { return api().HardwareValidate(kPort); }, {0x72}},
      {"GetSerialID", [&] { return api().GetSerialID(kPort, buf); }, {0x73}},
      {"GetEmulatorVer", [&] { return api().GetEmulatorVer(kPort, buf); }, {0x17}},
      {"COMMUStyleSet", [] { return api().COMMUStyleSet(kPort, 5); }, {0x30, 0x05}},
      {"SetVolAndLed", [] { return api().SetVolAndLed(kPort, 9); }, {0x70, 0x09}},
  };
  for (const Case& c : cases) {
    probe->ClearFrames();
    EXPECT_EQ(c.call(), ZQ_OK) << c.what;
    EXPECT_EQ(Frames(), std::vector<Bytes>{c.frame}) << c.what;
  }
  {
    const sim::Model m = probe->GetModel();
    EXPECT_EQ(m.ident.commStyle, 5);
    EXPECT_EQ(m.ident.volAndLed, 9);
    ASSERT_TRUE(m.ident.iniSystem.has_value());
    EXPECT_EQ((*m.ident.iniSystem)[9], 0x80);
  }
}

TEST_F(Identification, RepliesLandUnchangedInTheCallersBuffers) {
  const std::array<uint8_t, 8> serial{0x01, 0x00, 0xFF, 0x11, 0x13, 0x0D, 0x0A, 0x03};
  probe->Update([&](sim::Model& m) { m.ident.serial = serial; });
  uint8_t got[9] = {};
  got[8] = 0xEE;
  EXPECT_EQ(api().GetSerialID(kPort, got), ZQ_OK);
  EXPECT_TRUE(std::equal(serial.begin(), serial.end(), got));
  EXPECT_EQ(got[8], 0xEE) << "nothing past the 8 bytes";

  char version[17] = {};
  EXPECT_EQ(api().GetEmulatorVer(kPort, reinterpret_cast<uint8_t*>(version)), ZQ_OK);
  EXPECT_STREQ(version, "ZQ-PROBE SIM 1.0");
}

TEST_F(Identification, ARefusalFailsAtOnceWithoutReadingTheReply) {
  Inject({.kind = sim::Fault::kRefuse, .opcode = 0x73, .ackByte = 0x00});
  uint8_t serial[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  int32_t r = 0;
  EXPECT_LT(ElapsedMs([&] { r = api().GetSerialID(kPort, serial); }), 200);
  EXPECT_EQ(r, ZQ_ERR_NO_ACK);
  EXPECT_EQ(Bytes(serial, serial + 8), Bytes(8, 0xEE));
  for (auto call :
       {+[] { return api().HardwareValidate(kPort); },
        +[] { return api().COMMUStyleSet(kPort, 1); }, +[] { return api().SetVolAndLed(kPort, 1); },
        +[] { return api().IniSystem(kPort, 0, 0, 0, 0, 0, 0, 0); }}) {
    Inject({.kind = sim::Fault::kRefuse, .ackByte = 0xFF});
    EXPECT_EQ(call(), ZQ_ERR_NO_ACK);
  }
}

TEST_F(Identification, ShortRepliesGiveMinusFourAndKeepWhatArrived) {
  Inject({.kind = sim::Fault::kShortReply, .opcode = 0x73, .replyBytes = 5});
  uint8_t serial[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(api().GetSerialID(kPort, serial), ZQ_ERR_SHORT_REPLY);
  EXPECT_EQ(Bytes(serial, serial + 8), (Bytes{0x5A, 0x51, 0x00, 0x01, 0x20, 0xEE, 0xEE, 0xEE}));

  Inject({.kind = sim::Fault::kShortReply, .opcode = 0x17, .replyBytes = 15});
  uint8_t version[16];
  EXPECT_EQ(api().GetEmulatorVer(kPort, version), ZQ_ERR_SHORT_REPLY);
}

TEST_F(Identification, TheVersionNeedsNoAcknowledgeByteAndIsReadAtOnce) {
  // A probe that took longer than the read time-out for the version text.
  Inject({.kind = sim::Fault::kDelayAck, .opcode = 0x17, .delay = 400ms});
  uint8_t version[16];
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().GetEmulatorVer(kPort, version); });
  EXPECT_EQ(r, ZQ_ERR_SHORT_REPLY);
  EXPECT_GE(ms, 245);
  EXPECT_LE(ms, 400);
}

TEST_F(Identification, PortZeroAndUnmappedPortsSendNothing) {
  uint8_t buf[16];
  EXPECT_EQ(api().IniSystem(0, 1, 2, 3, 4, 5, 6, 7), ZQ_ERR_PORT);
  EXPECT_EQ(api().HardwareValidate(0), ZQ_ERR_PORT);
  EXPECT_EQ(api().GetSerialID(0, buf), ZQ_ERR_PORT);
  EXPECT_EQ(api().GetEmulatorVer(0, buf), ZQ_ERR_PORT);
  EXPECT_EQ(api().COMMUStyleSet(0, 1), ZQ_ERR_PORT);
  EXPECT_EQ(api().SetVolAndLed(0, 1), ZQ_ERR_PORT);
  EXPECT_EQ(api().HardwareValidate(201), ZQ_ERR_PORT) << "a port number that names nothing";
  EXPECT_TRUE(Frames().empty());
}

TEST_F(Identification, AnAcknowledgeLateWithinAnAttemptStillCounts) {
  // 1.2 s of silence is five attempts; the sixth gets the byte.
  Inject({.kind = sim::Fault::kDelayAck, .delay = 1200ms});
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().HardwareValidate(kPort); });
  EXPECT_EQ(r, ZQ_OK);
  EXPECT_GE(ms, 1190);
  EXPECT_LE(ms, 1500);
}

TEST_F(Identification, AReplysFirstByteHas250MsAndEachNextOne100Ms) {
  // The acknowledge is read on its own, so the reply's read starts after it:
  // its first byte has the whole 250 ms, the bytes after it 100 ms each.
  // GetEmulatorVer has no acknowledge: its reply's read starts at the frame.
  using sim::Fault;
  struct Case {
    const char* what;
    Fault fault;
    int32_t result;
  };
  const Case cases[] = {
      {"reply 200 ms late", {.kind = Fault::kDelayReply, .delay = 200ms}, ZQ_OK},
      {"reply 300 ms late", {.kind = Fault::kDelayReply, .delay = 300ms}, ZQ_ERR_SHORT_REPLY},
      {"60 ms gap after 3 reply bytes",
       {.kind = Fault::kReplyGap, .replyBytes = 3, .delay = 60ms},
       ZQ_OK},
      {"140 ms gap after 3 reply bytes",
       {.kind = Fault::kReplyGap, .replyBytes = 3, .delay = 140ms},
       ZQ_ERR_SHORT_REPLY},
  };
  uint8_t buf[16];
  for (const Case& c : cases) {
    for (uint8_t opcode : {uint8_t{0x73}, uint8_t{0x17}}) {
      Fault f = c.fault;
      f.opcode = opcode;
      Inject(f);
      const int32_t r =
          opcode == 0x73 ? api().GetSerialID(kPort, buf) : api().GetEmulatorVer(kPort, buf);
      EXPECT_EQ(r, c.result) << c.what << ", command " << int{opcode};
      // The late bytes are out before the next call.
      ASSERT_TRUE(probe->WaitQuiet(5ms, 5s));
    }
  }
}

TEST_F(Identification, SetBaudRateTakesEffectAtTheNextOpen) {
  api().SetBaudRate(57600);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
  api().SetBaudRate(230400);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
  api().SetBaudRate(115200);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
  const auto frames = probe->Received();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].line.baud, 57600u);
  EXPECT_EQ(frames[1].line.baud, 230400u);
  EXPECT_EQ(frames[2].line.baud, 115200u);
}

TEST_F(Identification, ARateWithoutAStandardNameReachesTheLine) {
  if (test::UnderWine()) {
    GTEST_SKIP() << "Wine sets such rates through a custom divisor, which a pseudo-terminal lacks";
  }
  api().SetBaudRate(250000);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
  api().SetBaudRate(115200);
  const auto frames = probe->Received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].line.baud, 250000u);
}

TEST_F(Identification, ARateTheLineRefusesOpensNothingUntilTheRateIsMended) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine's serial driver accepts every rate, 0 included";
  api().SetBaudRate(0);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_ERR_PORT);
  EXPECT_TRUE(Frames().empty());
  api().SetBaudRate(115200);
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
}

TEST_F(Identification, StaleBytesFromAnEarlierCallAreDiscarded) {
  // Extra bytes after a reply, and bytes sent unasked between calls.
  Inject({.kind = sim::Fault::kExtraBytes, .opcode = 0x73, .extra = {0x03, 0x03, 0x03}});
  uint8_t serial[8];
  EXPECT_EQ(api().GetSerialID(kPort, serial), ZQ_OK);
  probe->SendUnsolicited({0x03, 0x41, 0x42});
  // The probe refuses at once: a stale 3 left in the line would be taken as
  // the acknowledge and the call would succeed.
  Inject({.kind = sim::Fault::kRefuse, .opcode = 0x72, .ackByte = 0x00});
  int32_t r = 0;
  EXPECT_LT(ElapsedMs([&] { r = api().HardwareValidate(kPort); }), 200);
  EXPECT_EQ(r, ZQ_ERR_NO_ACK) << "a stale 3 must not acknowledge";
}

TEST_F(Identification, AHangUpEndsTheWaitAtOnceAndTheNextCallIsFresh) {
  if (test::UnderWine()) {
    GTEST_SKIP() << "Wine reads a hung-up pseudo-terminal as silence, not as a failed ReadFile";
  }
  Inject({.kind = sim::Fault::kHangUp, .opcode = 0x73});
  uint8_t serial[8];
  testing::internal::CaptureStdout();
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().GetSerialID(kPort, serial); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, ZQ_ERR_NO_ACK);
  EXPECT_LT(ms, 500) << "the remaining attempts end at once";
  EXPECT_EQ(out, "\nReadFile failed with last err:5\n");
  // The simulator came back on a new line, which the link points at.
  EXPECT_EQ(api().GetSerialID(kPort, serial), ZQ_OK);
}

}  // namespace
}  // namespace zq
