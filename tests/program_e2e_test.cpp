// SDCC-built programs end to end through the library against the simulated
// probe, as a debugger host would drive them: the image programmed with the
// block transfers, a breakpoint at a symbol of the linker map, a run polled
// with CpuDack, the results read back from XDATA (command pair 0x80/0x81),
// all compared with what s51 makes of the same image.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intel_hex.h"
#include "support/probe_suite.h"
#include "support/s51_reference.h"
#include "support/test_programs.h"

namespace zq {
namespace {

using test::Program;
using namespace std::chrono_literals;

constexpr uint8_t kXdataRead = 0x80;
constexpr uint8_t kHalted = 0x01;
constexpr uint8_t kAtBreakpoint = 0x02;
// The results the programs leave in XDATA from 0.
constexpr uint16_t kResults = 0x400;

cli::Image LoadImage(const std::string& name) {
  const cli::ImageResult image = cli::ParseIntelHex(test::ProgramText(name, ".ihx"));
  EXPECT_TRUE(image.Ok()) << name << ": " << image.error;
  return image.image;
}

uint16_t Symbol(const std::string& name, const std::string& symbol) {
  const auto address = test::ProgramSymbol(name, symbol);
  EXPECT_TRUE(address.has_value()) << symbol << " not in " << Program(name, ".map");
  return address.value_or(0);
}

std::vector<uint8_t> ReadXdata(uint8_t port, uint16_t address, uint16_t length) {
  std::vector<uint8_t> out(length);
  for (uint16_t at = 0; at < length; at = static_cast<uint16_t>(at + 128)) {
    const auto n = static_cast<uint8_t>(std::min<int>(128, length - at));
    EXPECT_EQ(api().MemoryReadData(port, kXdataRead, out.data() + at,
                                   static_cast<uint16_t>(address + at), n),
              ZQ_OK);
  }
  return out;
}

class ProgramEndToEnd : public ProbeTest {
 protected:
  // Programs every segment (the addressed block transfer), reads it back with
  // the streamed one, and resets the target.
  void ProgramImage(const cli::Image& image) {
    for (const cli::Segment& s : image.segments) {
      ASSERT_EQ(
          api().MemoryWriteCode_Speedup(kPort, s.data.data(), static_cast<uint16_t>(s.address),
                                        static_cast<uint32_t>(s.data.size())),
          0);
      std::vector<uint8_t> back(s.data.size());
      ASSERT_EQ(
          api().MemoryReadCodeNDACK_Speedup(kPort, back.data(), static_cast<uint16_t>(s.address),
                                            static_cast<uint32_t>(back.size())),
          0);
      ASSERT_EQ(back, s.data) << "segment at " << s.address;
    }
    ASSERT_EQ(api().CpuReset(kPort), ZQ_OK);
  }

  // Runs until the target halts on its own, or fails after `timeout`.
  void GoAndWaitForBreakpoint(std::chrono::seconds timeout) {
    ASSERT_EQ(api().CpuGo(kPort), ZQ_OK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t status = Status(kPort);
    while ((status & kAtBreakpoint) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      status = Status(kPort);
    }
    ASSERT_EQ(status & (kHalted | kAtBreakpoint), kHalted | kAtBreakpoint)
        << "no stop at the breakpoint within " << timeout.count() << " s";
  }
};

class ProgramResults : public ProgramEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramResults, RunToDoneGivesS51sResults) {
  const std::string name = GetParam();
  const uint16_t done = Symbol(name, "_done");
  ProgramImage(LoadImage(name));
  BREAKPOINT at{};
  at.head0 = 0;
  at.value0 = done;
  ASSERT_EQ(api().SetBreakPoint(kPort, 1, &at), ZQ_OK);
  GoAndWaitForBreakpoint(20s);
  EXPECT_EQ(Pc(kPort), done);
  const std::vector<uint8_t> ours = ReadXdata(kPort, 0, kResults);

  test::S51Job job;
  job.hexFile = Program(name, ".ihx");
  job.breakpoint = done;
  job.xdataRanges = {{0, kResults}};
  const test::S51Result reference = test::RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  EXPECT_EQ(test::XdataDifferences(0, ours, reference.xdata[0]), "");
  // The accumulator read through the library is s51's as well.
  uint8_t acc[1] = {};
  ASSERT_EQ(api().CpuGetACC(kPort, acc), ZQ_OK);
  EXPECT_EQ(acc[0], reference.Final().Acc());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResults,
                         ::testing::Values("arith", "table", "recursion", "sort", "bcd", "bits",
                                           "float"),
                         [](const auto& p) { return std::string(p.param); });

// 300 single steps from reset give the PCs that s51's execution history holds.
TEST_F(ProgramEndToEnd, SingleStepTraceFromResetIsS51s) {
  constexpr uint32_t kSteps = 300;
  ProgramImage(LoadImage("recursion"));
  std::vector<uint16_t> ours;
  for (uint32_t i = 0; i < kSteps; ++i) {
    ASSERT_EQ(api().CpuStep(kPort), ZQ_OK);
    ours.push_back(Pc(kPort));
  }
  test::S51Job job;
  job.hexFile = Program("recursion", ".ihx");
  job.steps = kSteps;
  job.pcTrace = true;
  const test::S51Result reference = test::RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  ASSERT_EQ(reference.pcs.size(), kSteps);
  for (uint32_t i = 0; i < kSteps; ++i) {
    ASSERT_EQ(ours[i], reference.pcs[i]) << "after step " << i + 1;
  }
  EXPECT_EQ(ours.front(), 0x0006) << "the first step lands at the reset LJMP's target";
}

// A program that has finished spins in done; a stop finds it there, halted
// and not at a breakpoint, with its results in place.
TEST_F(ProgramEndToEnd, StopOfAFinishedProgramLeavesThePcInItsLoop) {
  const uint16_t done = Symbol("table", "_done");
  ProgramImage(LoadImage("table"));
  ASSERT_EQ(api().killBreakPoint(kPort, 0xFF), ZQ_OK);
  ASSERT_EQ(api().CpuGo(kPort), ZQ_OK);
  ASSERT_TRUE(probe->WaitForModel([&](const sim::Model& m) {
    return m.cpu.core.pc >= done && m.cpu.core.pc < done + 2;
  })) << "the program reached done";
  EXPECT_EQ(Status(kPort) & kHalted, 0) << "still running in its loop";
  ASSERT_EQ(api().CpuStop(kPort), ZQ_OK);
  EXPECT_EQ(Status(kPort) & (kHalted | kAtBreakpoint), kHalted);
  // done is one SJMP to itself (2 bytes).
  const uint16_t pc = Pc(kPort);
  EXPECT_TRUE(pc >= done && pc < done + 2) << "PC 0x" << std::hex << pc;

  test::S51Job job;
  job.hexFile = Program("table", ".ihx");
  job.breakpoint = done;
  job.xdataRanges = {{0, kResults}};
  const test::S51Result reference = test::RunS51(job);
  ASSERT_TRUE(reference.Ok()) << reference.error;
  EXPECT_EQ(test::XdataDifferences(0, ReadXdata(kPort, 0, kResults), reference.xdata[0]), "");
}

}  // namespace
}  // namespace zq
