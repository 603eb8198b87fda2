// Every frame the library's commands send, held against the protocol's table
// and the simulated probe. The simulator delimits it: a command byte of one
// frame length gives a complete extent of exactly the frame's length, and no
// shorter part of the frame is taken for a whole one; the command bytes that
// two commands share with different lengths wait for the quiet after the
// frame. Each frame is one of the table's rows, whose length, acknowledge
// byte, attempts and reply the library keeps and the simulator answers by;
// every row is met. The frames come from the library's own command code, on
// a channel that records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "breakpoints.h"
#include "cpu.h"
#include "flash.h"
#include "frames.h"
#include "identification.h"
#include "jtag.h"
#include "memory.h"
#include "probe.h"
#include "protocol/protocol.h"
#include "streamed.h"
#include "support/scripted_channel.h"

namespace zq {
namespace {

using sim::ExtentOf;
using sim::FrameExtent;
using test::ScriptedChannel;

struct Sent {
  std::string what;
  std::function<void(ScriptedChannel&)> send;
  FrameExtent::Kind kind;  // of every frame it sends
  bool readsReply = true;  // false: the command leaves the probe's reply unread
};

std::vector<Sent> EveryCommand() {
  static uint8_t buf[2048];
  static const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static JTAGIR scans[255];
  static BREAKPOINT breakpoints[255];
  static uint32_t words[255];
  using Ch = ScriptedChannel;
  constexpr auto kComplete = FrameExtent::kComplete;
  constexpr auto kUntilQuiet = FrameExtent::kUntilQuiet;
  std::vector<Sent> out = {
      {"GetEmulatorVer", [](Ch& ch) { cmd::GetEmulatorVer(ch, buf); }, kComplete},
      {"GetSerialID", [](Ch& ch) { cmd::GetSerialID(ch, buf); }, kComplete},
      {"HardwareValidate", [](Ch& ch) { cmd::HardwareValidate(ch); }, kComplete},
      {"IniSystem", [](Ch& ch) { cmd::IniSystem(ch, 1, 2, 3, 4, 5, 6, 7); }, kComplete},
      {"CommuStyleSet", [](Ch& ch) { cmd::CommuStyleSet(ch, 1); }, kComplete},
      {"SetVolAndLed", [](Ch& ch) { cmd::SetVolAndLed(ch, 0x33); }, kComplete},
      {"JtagReset", [](Ch& ch) { cmd::JtagReset(ch); }, kComplete},
      {"JtagIR", [](Ch& ch) { cmd::JtagScan<wire::kJtagIR>(ch, 0x12345678, buf, 8); }, kComplete},
      // JtagDR and JtagIRDR share their command byte.
      {"JtagDR", [](Ch& ch) { cmd::JtagScan<wire::kJtagDR>(ch, 0x12345678, buf, 32); },
       kUntilQuiet},
      {"CpuReset", [](Ch& ch) { cmd::CpuReset(ch); }, kComplete},
      {"CpuDack", [](Ch& ch) { cmd::CpuDack(ch, buf); }, kComplete},
      {"CpuSwstop", [](Ch& ch) { cmd::CpuSwstop(ch, buf); }, kComplete},
      // CpuHalt leaves the halt reply to the purge at the next open.
      {"CpuHalt", [](Ch& ch) { cmd::CpuHalt(ch, 1, block, 2, 3); }, kComplete, false},
      {"CpuHaltEx", [](Ch& ch) { cmd::CpuHaltEx(ch, 1, block, 2, 3, buf); }, kComplete},
      {"CpuGo", [](Ch& ch) { cmd::CpuGo(ch); }, kComplete},
      {"CpuStep", [](Ch& ch) { cmd::CpuStep(ch); }, kComplete},
      {"CpuStop", [](Ch& ch) { cmd::CpuStop(ch); }, kComplete},
      {"CpuGetPC", [](Ch& ch) { cmd::CpuGetPC(ch, buf); }, kComplete},
      {"CpuSetPC", [](Ch& ch) { cmd::CpuSetPC(ch, 0x1234); }, kComplete},
      {"CpuGetACC", [](Ch& ch) { cmd::CpuGetACC(ch, buf); }, kComplete},
      {"CpuSetACC", [](Ch& ch) { cmd::CpuSetACC(ch, 7); }, kComplete},
      {"killBreakPoint", [](Ch& ch) { cmd::killBreakPoint(ch, 0xFF); }, kComplete},
      {"FlashErase", [](Ch& ch) { cmd::FlashErase(ch, 0xFF, 0x00, 0x1000); }, kComplete},
      {"OneSectorInFlashErase", [](Ch& ch) { cmd::OneSectorInFlashErase(ch, 0xFF, 0x00, 3); },
       kComplete},
      {"MemoryAccessModeNDACK",
       [](Ch& ch) { cmd::MemoryAccessModeNDACK(ch, 0x0100, cmd::kModeWrite); }, kComplete},
      // The watch report, read as data from its own command byte.
      {"MemoryReadData watch report",
       [](Ch& ch) {
         cmd::MemoryReadData(ch, op::kReadWatchReport, buf, 0, protocol::kWatchReportLength);
       },
       kComplete},
  };
  // The block transfers: their mode frames around streamed blocks, and
  // addressed code frames.
  for (const uint32_t total : {1u, 60u, 200u}) {
    const std::string shown = "(" + std::to_string(total) + ")";
    out.push_back({"MemoryReadCodeNDACK_Speedup" + shown,
                   [total](Ch& ch) { cmd::MemoryReadCodeNDACK_Speedup(ch, buf, 0x0100, total); },
                   kComplete});
    out.push_back({"MemoryWriteCodeNDACK_Speedup" + shown,
                   [total](Ch& ch) { cmd::MemoryWriteCodeNDACK_Speedup(ch, buf, 0x0100, total); },
                   kComplete});
    out.push_back({"MemoryReadCode_Speedup" + shown,
                   [total](Ch& ch) { cmd::MemoryReadCode_Speedup(ch, buf, 0x0100, total); },
                   kComplete});
    out.push_back({"MemoryWriteCode_Speedup" + shown,
                   [total](Ch& ch) { cmd::MemoryWriteCode_Speedup(ch, buf, 0x0100, total); },
                   kComplete});
  }
  // The commands with a count, at the counts that bound them.
  for (const int count : {0, 1, 2, 60, 248, 252, 254, 255}) {
    const auto n = static_cast<uint8_t>(count);
    const std::string shown = "(" + std::to_string(count) + ")";
    out.push_back(
        {"JtagIRDR" + shown, [n](Ch& ch) { cmd::JtagIRDR(ch, n, scans, buf); }, kUntilQuiet});
    out.push_back({"SetBreakPoint" + shown, [n](Ch& ch) { cmd::SetBreakPoint(ch, n, breakpoints); },
                   kComplete});
    out.push_back({"OcdsInstruction" + shown, [n](Ch& ch) { cmd::OcdsInstruction(ch, words, n); },
                   kComplete});
    out.push_back({"MemoryReadCodeNDACK" + shown,
                   [n](Ch& ch) { cmd::MemoryReadCodeNDACK(ch, buf, n); }, kComplete});
    out.push_back({"MemoryWriteCodeNDACK" + shown,
                   [n](Ch& ch) { cmd::MemoryWriteCodeNDACK(ch, buf, n); }, kComplete});
    out.push_back({"MemoryReadCode" + shown,
                   [n](Ch& ch) { cmd::MemoryReadCode(ch, buf, 0xFF, 0x00, 0x2000, n); },
                   kComplete});
    out.push_back({"MemoryWriteCode" + shown,
                   [n](Ch& ch) { cmd::MemoryWriteCode(ch, buf, 0xFF, 0x00, 0x2000, n); },
                   kComplete});
    // The data-space commands: reads of one length, writes that share their
    // byte between MemoryWriteData and MemoryWriteOneData.
    for (const protocol::DataSpace& s : protocol::kDataSpaces) {
      const uint8_t read = s.read;
      const uint8_t write = s.write;
      const auto at = static_cast<uint16_t>(s.first);
      const std::string space = " " + std::string(s.name) + shown;
      out.push_back({"MemoryReadData" + space,
                     [=](Ch& ch) { cmd::MemoryReadData(ch, read, buf, at, n); }, kComplete});
      out.push_back({"MemoryWriteData" + space,
                     [=](Ch& ch) { cmd::MemoryWriteData(ch, write, buf, at, n); }, kUntilQuiet});
      out.push_back({"MemoryWriteOneData" + space,
                     [=](Ch& ch) { cmd::MemoryWriteOneData(ch, write, buf, at, n); }, kUntilQuiet});
    }
  }
  return out;
}

TEST(FrameExtent, EveryCommandFrameGivesTheExtentOfItsOwnLength) {
  std::set<uint8_t> seen;
  for (const Sent& c : EveryCommand()) {
    SCOPED_TRACE(c.what);
    ScriptedChannel ch;  // silent: every frame goes out, none is answered
    c.send(ch);
    if (ch.frames.empty()) continue;  // refused before sending (too long)
    for (const std::vector<uint8_t>& frame : ch.frames) {
      SCOPED_TRACE(testing::Message() << "frame of " << frame.size() << " bytes");
      ASSERT_FALSE(frame.empty());
      seen.insert(frame[0]);
      const FrameExtent whole = ExtentOf(frame);
      EXPECT_EQ(whole.kind, c.kind);
      if (c.kind == FrameExtent::kComplete) {
        EXPECT_EQ(whole.length, frame.size());
        // The next frame right behind it is not taken in.
        std::vector<uint8_t> two = frame;
        two.push_back(op::kCpuDack);
        EXPECT_EQ(ExtentOf(two).kind, FrameExtent::kComplete);
        EXPECT_EQ(ExtentOf(two).length, frame.size());
      } else {
        EXPECT_LE(whole.length, frame.size());
      }
      // No shorter part of it passes for a whole frame, nor asks for bytes
      // beyond its end.
      for (std::size_t n = 1; n < frame.size(); ++n) {
        const FrameExtent part = ExtentOf(std::span(frame).first(n));
        ASSERT_NE(part.kind, FrameExtent::kComplete) << "after " << n << " bytes";
        if (part.kind == FrameExtent::kNeedMore) {
          EXPECT_GT(part.length, n);
          EXPECT_LE(part.length, frame.size());
        }
      }
    }
  }
  // Every command byte of the table is sent.
  std::set<uint8_t> every;
  for (const wire::Command& row : wire::kCommands) every.insert(row.byte);
  EXPECT_EQ(seen, every);
}

// The count that `frame` carries as a frame of `row`; none when it is not
// one of the row's frames.
std::optional<uint32_t> CountIn(const wire::Command& row, std::span<const uint8_t> frame) {
  if (frame.empty() || frame[0] != row.byte) return std::nullopt;
  uint32_t count = 0;
  switch (row.shape) {
    case wire::Shape::kFixed:
      if (row.countAt != 0 && frame.size() > row.countAt) count = frame[row.countAt];
      break;
    case wire::Shape::kCounted:
      if (frame.size() <= row.countAt) return std::nullopt;
      count = frame[row.countAt];
      break;
    case wire::Shape::kItems:
      if (frame.size() < row.length || (frame.size() - row.length) % row.item != 0) {
        return std::nullopt;
      }
      count = static_cast<uint32_t>((frame.size() - row.length) / row.item);
      break;
  }
  if (row.FrameLength(count) != frame.size()) return std::nullopt;
  return count;
}

// The rows that `frame` can be, with its count for each.
std::vector<std::pair<const wire::Command*, uint32_t>> RowsOf(std::span<const uint8_t> frame) {
  std::vector<std::pair<const wire::Command*, uint32_t>> rows;
  for (const wire::Command& row : wire::kCommands) {
    if (const auto count = CountIn(row, frame)) rows.emplace_back(&row, *count);
  }
  return rows;
}

std::string RowName(const wire::Command& row) {
  return std::string(row.name) + " " + std::to_string(row.byte);
}

// The reads after a frame of `row` when the probe accepts everything: the
// acknowledge byte, then the whole reply in one read.
std::vector<uint32_t> ReadsOf(const wire::Command& row, uint32_t count, bool readsReply) {
  std::vector<uint32_t> reads;
  if (row.ack == wire::Ack::kByte) reads.push_back(1);
  if (readsReply && row.ReplyLength(count) != 0) reads.push_back(row.ReplyLength(count));
  return reads;
}

TEST(ProtocolTable, EveryFrameIsARowThatTheLibraryAndTheSimulatorKeep) {
  std::set<std::string> waited, read, answered;
  for (const Sent& c : EveryCommand()) {
    SCOPED_TRACE(c.what);
    // A silent probe: as many one-byte reads as the row's attempts.
    ScriptedChannel silent;
    c.send(silent);
    for (std::size_t f = 0; f < silent.frames.size(); ++f) {
      const auto& reads = silent.readsAfter[f];
      const auto ones = static_cast<uint32_t>(std::count(reads.begin(), reads.end(), 1u));
      bool kept = false;
      for (const auto& [row, count] : RowsOf(silent.frames[f])) {
        if (ones == row->attempts) waited.insert(RowName(*row));
        kept = kept || ones == row->attempts;
      }
      EXPECT_TRUE(kept) << "frame " << f << " waited " << ones << " attempts";
    }
    // A probe that accepts everything, with replies as long as asked for.
    ScriptedChannel answering;
    for (int i = 0; i < 64; ++i) answering.reads.emplace_back(2048, kAck);
    c.send(answering);
    sim::Model model;
    for (std::size_t f = 0; f < answering.frames.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const std::vector<uint8_t>& frame = answering.frames[f];
      const auto rows = RowsOf(frame);
      ASSERT_FALSE(rows.empty()) << "no row of the table sends this frame";
      bool kept = false;
      for (const auto& [row, count] : rows) {
        if (answering.readsAfter[f] == ReadsOf(*row, count, c.readsReply)) {
          read.insert(RowName(*row));
          kept = true;
        }
      }
      EXPECT_TRUE(kept) << "the reads after it are those of none of its rows";
      // The simulator acknowledges as the row says and, having accepted the
      // frame, replies with the row's length.
      const sim::Answer a = sim::Respond(model, frame);
      ASSERT_FALSE(a.silent);
      bool answeredAsARow = false;
      for (const auto& [row, count] : rows) {
        const bool acknowledged = row->ack == wire::Ack::kByte;
        if (a.acknowledged != acknowledged) continue;
        const bool accepted = !acknowledged || a.ack == kAck;
        if (accepted && a.reply.size() != row->ReplyLength(count)) continue;
        answeredAsARow = true;
        if (accepted) answered.insert(RowName(*row));
      }
      EXPECT_TRUE(answeredAsARow) << "acknowledged " << a.acknowledged << ", reply of "
                                  << a.reply.size() << " bytes";
    }
  }
  // Every row of the table was sent, waited for, read and answered.
  for (const wire::Command& row : wire::kCommands) {
    SCOPED_TRACE(RowName(row));
    EXPECT_TRUE(waited.contains(RowName(row)));
    EXPECT_TRUE(read.contains(RowName(row)));
    EXPECT_TRUE(answered.contains(RowName(row))) << "the simulator never accepted it";
  }
}

}  // namespace
}  // namespace zq
