// Breakpoints and OCDS instruction words through libzqemu against the
// simulated probe: frames byte for byte, the probe's table, every path.
#include <gtest/gtest.h>

#include "support/probe_suite.h"

namespace zq {
namespace {

class Breakpoints : public ProbeTest {};

const uint32_t kWords[3] = {0x11223344, 0x00AABBCC, 0xFF000000};

const std::vector<Call> kCalls = {
    {"SetBreakPoint, no records",
     [](uint8_t p) { return api().SetBreakPoint(p, 0, nullptr); },
     {0x94, 0x00}},
    {"SetBreakPoint, one record",
     [](uint8_t p) { return api().SetBreakPoint(p, 1, &test::kBreakpointRecord); },
     {0x94, 0x01, 0x01, 0x02, 0x03, 0x78, 0x56, 0x34, 0xBC, 0x9A, 0x00, 0x05}},
    {"killBreakPoint", [](uint8_t p) { return api().killBreakPoint(p, 0x01); }, {0x9D, 0x01}},
    {"OcdsInstruction, no words",
     [](uint8_t p) { return api().OcdsInstruction(p, nullptr, 0); },
     {0x98, 0x00}},
    {"OcdsInstruction, three words",
     [](uint8_t p) { return api().OcdsInstruction(p, kWords, 3); },
     {0x98, 0x03, 0x44, 0x33, 0x22, 0xCC, 0xBB, 0xAA, 0x00, 0x00, 0x00}},
};

TEST_F(Breakpoints, BreakpointAndOcdsFramesAreSentByteForByte) {
  test::ExpectFrames(*probe, kCalls);
  const sim::Model m = probe->GetModel();
  EXPECT_EQ(m.breakpoints.ocdsCount, 3);
  EXPECT_EQ(m.breakpoints.ocdsWords[0], 0x223344u);
  EXPECT_EQ(m.breakpoints.ocdsWords[1], 0xAABBCCu);
  EXPECT_EQ(m.breakpoints.ocdsWords[2], 0u);
  EXPECT_EQ(m.breakpoints.ocdsBatches, 2u);
}

TEST_F(Breakpoints, TheLargestFramesGoOutWhole) {
  BREAKPOINT records[255];
  Bytes breakpointFrame = {0x94, 0xFF};
  for (unsigned k = 0; k < 255; ++k) {
    const auto b = static_cast<uint8_t>(k);
    // head1 never kRecordWatch: code records, whose values the probe keeps
    // whatever they hold.
    const auto kind = static_cast<uint8_t>(~b | 0x80);
    records[k] = {.head0 = b,
                  .head1 = kind,
                  .head2 = 0x03,
                  .value0 = 0xEE000000u | k << 8 | k,
                  .value1 = 0xDD000000u | k << 16,
                  .tail = static_cast<uint8_t>(b ^ 0x5A)};
    const Bytes item = {b, kind, 0x03, b, b, 0x00, 0x00, 0x00, b, static_cast<uint8_t>(b ^ 0x5A)};
    breakpointFrame.insert(breakpointFrame.end(), item.begin(), item.end());
  }
  uint32_t words[255];
  Bytes ocdsFrame = {0x98, 0xFF};
  for (unsigned i = 0; i < 255; ++i) {
    words[i] = 0x77000000u | i * 0x010203u;
    for (int shift : {0, 8, 16}) ocdsFrame.push_back(static_cast<uint8_t>(words[i] >> shift));
  }
  ASSERT_EQ(breakpointFrame.size(), 2552u);
  ASSERT_EQ(ocdsFrame.size(), 767u);
  test::ExpectFrames(
      *probe, {{"SetBreakPoint", [&](uint8_t p) { return api().SetBreakPoint(p, 255, records); },
                breakpointFrame},
               {"OcdsInstruction", [&](uint8_t p) { return api().OcdsInstruction(p, words, 255); },
                ocdsFrame}});
  const sim::Model m = probe->GetModel();
  ASSERT_TRUE(m.breakpoints.slots[254].has_value());
  EXPECT_EQ(m.breakpoints.slots[254]->value0, 0x00FEFEu);
  EXPECT_EQ(m.breakpoints.ocdsWords[254], (254u * 0x010203u) & 0xFFFFFFu);
}

TEST_F(Breakpoints, TheProbesTableFollowsSetAndKill) {
  const BREAKPOINT records[3] = {{.head0 = 0, .value0 = 0x0100},
                                 {.head0 = 4, .value0 = 0x0200},
                                 {.head0 = 7, .value0 = 0x0300}};
  ASSERT_EQ(api().SetBreakPoint(kPort, 3, records), ZQ_OK);
  ASSERT_EQ(api().killBreakPoint(kPort, 4), ZQ_OK);
  sim::Model m = probe->GetModel();
  EXPECT_TRUE(m.breakpoints.slots[0].has_value());
  EXPECT_FALSE(m.breakpoints.slots[4].has_value());
  EXPECT_TRUE(m.breakpoints.slots[7].has_value());
  ASSERT_EQ(api().killBreakPoint(kPort, 0xFF), ZQ_OK);
  m = probe->GetModel();
  EXPECT_FALSE(m.breakpoints.slots[0].has_value());
  EXPECT_FALSE(m.breakpoints.slots[7].has_value());
}

TEST_F(Breakpoints, BreakpointRefusalsAndPortZero) {
  test::ExpectRefusalsFailAtOnce(*probe, kCalls);
  test::ExpectPortZeroSendsNothing(*probe, kCalls);
}

}  // namespace
}  // namespace zq
