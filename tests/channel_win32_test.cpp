// The Win32 channel itself, under Wine against the simulated probe: device
// names, the line settings Open changes and leaves alone, read time-outs.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <string>

#include "cncomm.h"
#include "open_failure.h"
#include "support/host.h"
#include "support/probe.h"

namespace zq {
namespace {

using test::Bytes;
using test::ElapsedMs;
using test::MakeProbe;

constexpr uint32_t kBaud = 115200;

TEST(Win32Channel, PortNumbersOutsideTheRangeTouchNothing) {
  for (const uint32_t port : {0u, 1025u, 0xFFFFFFFFu}) {
    CnComm ch;
    EXPECT_FALSE(ch.Open(port, kBaud)) << port;
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_STREQ(ch.DeviceName(), "") << "no name is formatted for " << port;
  }
}

TEST(Win32Channel, DeviceNamesFollowThePortNumber) {
  // Nothing is mapped to these numbers, so the opens fail; the name stays.
  const std::pair<uint32_t, const char*> cases[] = {
      {1024, "\\\\.\\COM1024"}, {99, "\\\\.\\COM99"}, {1000, "\\\\.\\COM1000"}};
  for (const auto& [port, name] : cases) {
    CnComm ch;
    EXPECT_FALSE(ch.Open(port, kBaud));
    EXPECT_STREQ(ch.DeviceName(), name);
    EXPECT_EQ(link::LastOpenFailure(), link::OpenFailure::kMissing) << port;
  }
  EXPECT_EQ(link::PortDevice(7), "\\\\.\\COM7");
  EXPECT_EQ(link::PortDevice(255), "\\\\.\\COM255");
  EXPECT_EQ(link::PortDevice(1024), "\\\\.\\COM1024");
  EXPECT_EQ(link::PortDevice(1025), "");
  EXPECT_EQ(link::PortDevice(0), "");
}

// ZQEMU_COM<n> counts on Windows only when it names a network port; the
// variable is read from the process environment at every open.
TEST(Win32Channel, OnlyANetworkPortNameInTheVariableMovesAPort) {
  constexpr uint32_t kPort = 77;
  const std::string tooLong = "rfc2217://" + std::string(300, 'h') + ":4001";
  struct Case {
    const char* value;
    std::string device;
    link::OpenFailure failure;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:1", "rfc2217://127.0.0.1:1", link::OpenFailure::kConnectionRefused},
      {"socket://[::1]:1", "socket://[::1]:1", link::OpenFailure::kConnectionRefused},
      {"rfc2217://127.0.0.1", "rfc2217://127.0.0.1", link::OpenFailure::kBadName},
      {"C:\\probe", "\\\\.\\COM77", link::OpenFailure::kMissing},
      {"", "\\\\.\\COM77", link::OpenFailure::kMissing},
      {tooLong.c_str(), "", link::OpenFailure::kNameTooLong},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableA("ZQEMU_COM77", c.value));
    CnComm ch;
    EXPECT_FALSE(ch.Open(kPort, kBaud)) << c.value;
    EXPECT_EQ(link::LastOpenFailure(), c.failure) << c.value;
    EXPECT_EQ(link::PortDevice(kPort), c.device) << c.value;
  }
  SetEnvironmentVariableA("ZQEMU_COM77", nullptr);
  EXPECT_EQ(link::PortDevice(kPort), "\\\\.\\COM77");
}

DCB LineOf(const char* device) {
  const HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << device;
  EXPECT_TRUE(GetCommState(h, &dcb));
  CloseHandle(h);
  return dcb;
}

// `line` as Open leaves it at `baud`: the line format set, and whatever
// alters or withholds bytes switched off; nothing else changed.
DCB AsProbeLine(DCB line, DWORD baud) {
  line.BaudRate = baud;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fNull = FALSE;
  line.fErrorChar = FALSE;
  line.fAbortOnError = FALSE;
  line.fDsrSensitivity = FALSE;
  return line;
}

bool SameLine(const DCB& a, const DCB& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Win32Channel, OpenChangesOnlyTheLineFormatAndWhatAltersBytes) {
  const auto probe = MakeProbe(21);
  const DCB before = LineOf("\\\\.\\COM21");
  {
    CnComm ch;
    ASSERT_TRUE(ch.Open(21, 57600));
    EXPECT_EQ(link::LastOpenFailure(), link::OpenFailure::kNone);
  }
  // Everything else as it was: hardware flow control, DTR and RTS included.
  EXPECT_TRUE(SameLine(LineOf("\\\\.\\COM21"), AsProbeLine(before, 57600)));
}

TEST(Win32Channel, SoftwareFlowControlLeftByAnotherProgramIsSwitchedOff) {
  const auto probe = MakeProbe(24);
  ASSERT_TRUE(test::LeaveFlowControlOn(24));  // as another program may
  const DCB left = LineOf("\\\\.\\COM24");
  ASSERT_TRUE(left.fOutX && left.fInX) << "the port did not keep flow control";
  CnComm ch;
  ASSERT_TRUE(ch.Open(24, kBaud));
  // XOFF, XON and NUL bytes come back as they were sent...
  Bytes pattern;
  for (int i = 0; i < 256; ++i) pattern.push_back(std::array<uint8_t, 3>{0x11, 0x13, 0x00}[i % 3]);
  probe->SendUnsolicited(pattern);
  Bytes got(256);
  EXPECT_EQ(ch.Read(got.data(), 256), 256u);
  EXPECT_EQ(got, pattern);
  // ...and a received XOFF stops nothing: the next exchange goes through.
  const uint8_t frame[] = {0x73};
  EXPECT_EQ(ch.Write(frame, 1), 1u);
  uint8_t ack = 0;
  EXPECT_EQ(ch.Read(&ack, 1), 1u);
  EXPECT_EQ(ack, 3);
  uint8_t serial[8] = {};
  EXPECT_EQ(ch.Read(serial, 8), 8u);
  ch.Close();
  EXPECT_TRUE(SameLine(LineOf("\\\\.\\COM24"), AsProbeLine(left, kBaud)));
}

TEST(Win32Channel, ReadsEndOnTheTimeOutsAndKeepTheChannelOpen) {
  const auto probe = MakeProbe(22);
  CnComm ch;
  ASSERT_TRUE(ch.Open(22, kBaud));
  uint8_t buf[8] = {};
  uint32_t got = 99;
  long ms = ElapsedMs([&] { got = ch.Read(buf, 1); });
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ms, 240);
  EXPECT_LE(ms, 400);
  EXPECT_TRUE(ch.IsOpen());

  probe->SendUnsolicited({1, 2, 3, 4, 5});
  ms = ElapsedMs([&] { got = ch.Read(buf, 8); });
  EXPECT_EQ(got, 5u);
  EXPECT_LE(ms, 400);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ch.IsOpen());

  EXPECT_EQ(ch.Read(buf, 0), 0u);
  ch.Close();
  ch.Close();
  EXPECT_FALSE(ch.IsOpen());
  EXPECT_EQ(ch.Read(buf, 1), 0u);
  const uint8_t frame[] = {0x72};
  EXPECT_EQ(ch.Write(frame, 1), 0u);
}

TEST(Win32Channel, OpenDiscardsWhatTheProbeSentBefore) {
  const auto probe = MakeProbe(23);
  {
    // The stale bytes are seen waiting in the input queue before the port
    // is given up, so the open below has something to discard.
    const HANDLE h = CreateFileA("\\\\.\\COM23", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    probe->SendUnsolicited({0x03, 0x03});
    COMSTAT stat{};
    DWORD errors = 0;
    for (int i = 0; i < 2000 && ClearCommError(h, &errors, &stat) && stat.cbInQue < 2; ++i) {
      Sleep(1);
    }
    CloseHandle(h);
    ASSERT_EQ(stat.cbInQue, 2u) << "the stale bytes wait in the input queue";
  }
  CnComm ch;
  ASSERT_TRUE(ch.Open(23, kBaud));
  // What the probe sends after the open is the first byte read, at once.
  probe->SendUnsolicited({0x5A});
  uint8_t b = 0;
  uint32_t n = 0;
  EXPECT_LT(ElapsedMs([&] { n = ch.Read(&b, 1); }), 200);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(b, 0x5A) << "a stale byte was read";
  const uint8_t frame[] = {0x72};
  EXPECT_EQ(ch.Write(frame, 1), 1u);
  EXPECT_EQ(ch.Read(&b, 1), 1u);
  EXPECT_EQ(b, 3);
  ASSERT_TRUE(probe->WaitForFrames(1, std::chrono::seconds(2)));
  EXPECT_EQ(probe->Frames(), std::vector<Bytes>{Bytes{0x72}});
}

}  // namespace
}  // namespace zq
