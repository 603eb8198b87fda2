// The memory, streamed-access and erase commands on a scripted channel:
// acknowledge attempts per frame, and the failure paths of the multi-frame
// commands that a real line would take seconds to show.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "flash.h"
#include "streamed.h"
#include "support/scripted_channel.h"

namespace zq {
namespace {

using test::ScriptedChannel;
using Bytes = std::vector<uint8_t>;

// A scripted channel whose writes can fail one by one: short, with the
// channel left open (a write that timed out), or closing it (a failed
// operating-system write). Writes are counted from 0.
struct FaultyChannel : ScriptedChannel {
  std::set<unsigned> shortWrites;
  std::optional<unsigned> closeAtWrite;
  unsigned writes = 0;

  uint32_t Write(const uint8_t* buffer, uint32_t length) {
    const unsigned i = writes++;
    if (closeAtWrite == i) open = false;
    writeLimit = shortWrites.contains(i) ? length - 1 : SIZE_MAX;
    return ScriptedChannel::Write(buffer, length);
  }
  // Acknowledges the next `n` frames, each followed by `reply` bytes.
  void Acknowledge(unsigned n, std::size_t reply = 0) {
    for (unsigned i = 0; i < n; ++i) {
      reads.push_back({kAck});
      if (reply != 0) reads.emplace_back(reply, 0x5A);
    }
  }
};

uint8_t gBuffer[0x10000];

TEST(MemoryCommands, EveryFrameWaitsItsOwnNumberOfAttempts) {
  struct Case {
    const char* what;
    std::function<int32_t(FaultyChannel&)> call;
    int32_t result;
    unsigned reads;
    std::size_t frames;
  };
  uint8_t* b = gBuffer;
  const Case cases[] = {
      {"ReadData", [&](auto& ch) { return cmd::MemoryReadData(ch, 0x80, b, 0, 8); }, kErrNoAck, 4,
       1},
      {"WriteData", [&](auto& ch) { return cmd::MemoryWriteData(ch, 0x81, b, 0, 8); }, kErrNoAck,
       10, 1},
      {"WriteOneData", [&](auto& ch) { return cmd::MemoryWriteOneData(ch, 0x81, b, 0, 1); },
       kErrNoAck, 10, 1},
      {"ReadCode", [&](auto& ch) { return cmd::MemoryReadCode(ch, b, 0xFF, 0, 0, 8); }, kErrNoAck,
       4, 1},
      {"WriteCode", [&](auto& ch) { return cmd::MemoryWriteCode(ch, b, 0xFF, 0, 0, 8); }, kErrNoAck,
       10, 1},
      {"AccessMode", [](auto& ch) { return cmd::MemoryAccessModeNDACK(ch, 0, 4); }, kErrNoAck, 10,
       1},
      {"ReadCodeNDACK", [&](auto& ch) { return cmd::MemoryReadCodeNDACK(ch, b, 8); }, kErrNoAck, 10,
       1},
      {"WriteCodeNDACK", [&](auto& ch) { return cmd::MemoryWriteCodeNDACK(ch, b, 8); }, kErrNoAck,
       10, 1},
      {"FlashErase", [](auto& ch) { return cmd::FlashErase(ch, 0x12, 0x34, 0); }, kErrNoAck, 10, 1},
      {"SubSectorInFlashErase",
       [](auto& ch) { return cmd::SubSectorInFlashErase(ch, 0x12, 0x34, 0); }, kErrNoAck, 10, 1},
      {"OneSectorInFlashErase: eight waits of ten",
       [](auto& ch) { return cmd::OneSectorInFlashErase(ch, 0x12, 0x34, 1); }, kErrNoAck, 80, 8},
      {"streamed read: opening, first block, end frame",
       [&](auto& ch) { return cmd::MemoryReadCodeNDACK_Speedup(ch, b, 0, 100); }, kErrPort, 30, 3},
      {"streamed write: opening, first block, end frame",
       [&](auto& ch) { return cmd::MemoryWriteCodeNDACK_Speedup(ch, b, 0, 100); }, kErrPort, 30, 3},
      {"addressed read: the first block",
       [&](auto& ch) { return cmd::MemoryReadCode_Speedup(ch, b, 0, 100); }, kErrPort, 4, 1},
      {"addressed write: the first block",
       [&](auto& ch) { return cmd::MemoryWriteCode_Speedup(ch, b, 0, 100); }, kErrPort, 10, 1},
  };
  for (const Case& c : cases) {
    FaultyChannel ch;  // silent throughout
    EXPECT_EQ(c.call(ch), c.result) << c.what;
    EXPECT_EQ(ch.readCalls, c.reads) << c.what;
    EXPECT_EQ(ch.frames.size(), c.frames) << c.what;
  }
}

TEST(MemoryCommands, LengthLimitsRefuseBeforeAnythingIsWritten) {
  const std::function<int32_t(FaultyChannel&)> calls[] = {
      [](auto& ch) { return cmd::MemoryWriteData(ch, 0x81, gBuffer, 0, 253); },
      [](auto& ch) { return cmd::MemoryWriteCode(ch, gBuffer, 0xFF, 0, 0, 249); },
      [](auto& ch) { return cmd::MemoryWriteCodeNDACK(ch, gBuffer, 255); },
      [](auto& ch) { return cmd::MemoryReadCodeNDACK_Speedup(ch, gBuffer, 0, 0x10001); },
      [](auto& ch) { return cmd::MemoryWriteCodeNDACK_Speedup(ch, gBuffer, 0, 0x10001); },
      [](auto& ch) { return cmd::MemoryReadCode_Speedup(ch, gBuffer, 0, 0x10001); },
      [](auto& ch) { return cmd::MemoryWriteCode_Speedup(ch, gBuffer, 0, 0x10001); },
  };
  for (const auto& call : calls) {
    FaultyChannel ch;
    EXPECT_EQ(call(ch), kErrTooLong);
    EXPECT_TRUE(ch.frames.empty());
    EXPECT_EQ(ch.readCalls, 0u);
  }
}

TEST(MemoryCommands, AFailedStreamedBlockStillSendsTheEndFrameUnlessTheChannelClosed) {
  struct Case {
    const char* what;
    std::set<unsigned> shortWrites;
    std::optional<unsigned> closeAtWrite;
    std::size_t frames;  // opening frame, blocks, end frame as written
  };
  const Case cases[] = {
      {"second block written short", {2}, std::nullopt, 4},
      {"opening frame written short: the blocks still follow", {0}, std::nullopt, 5},
      {"second block's write failed: no end frame", {}, 2, 2},
  };
  for (const Case& c : cases) {
    FaultyChannel ch;
    ch.shortWrites = c.shortWrites;
    ch.closeAtWrite = c.closeAtWrite;
    ch.Acknowledge(5);
    const int32_t expected = c.shortWrites.contains(0) ? kOk : kErrPort;
    EXPECT_EQ(cmd::MemoryWriteCodeNDACK_Speedup(ch, gBuffer, 0x0100, 150), expected) << c.what;
    EXPECT_EQ(ch.frames.size(), c.frames) << c.what;
    if (ch.open) {
      EXPECT_EQ(ch.frames.back(), (Bytes{0x89, 0x00, 0x01, 0x00})) << c.what;
    }
  }
}

TEST(MemoryCommands, ASectorEraseReportsTheFirstFailingStep) {
  struct Case {
    const char* what;
    std::function<void(FaultyChannel&)> script;
    int32_t result;
    std::size_t frames;
    unsigned reads;
  };
  const Case cases[] = {
      {"all acknowledged", [](auto& ch) { ch.Acknowledge(8); }, kOk, 8, 8},
      {"third written short, then a refusal: -3, no wait for the short one",
       [](auto& ch) {
         ch.shortWrites = {2};
         ch.Acknowledge(3);
         ch.reads.push_back({0x00});
         ch.Acknowledge(3);
       },
       kErrWrite, 8, 7},
      {"second refused, then a short write: -1",
       [](auto& ch) {
         ch.Acknowledge(1);
         ch.reads.push_back({0x00});
         ch.shortWrites = {5};
         ch.Acknowledge(5);
       },
       kErrNoAck, 8, 7},
      {"silent: every step waits its ten attempts", [](auto&) {}, kErrNoAck, 8, 80},
      {"fourth write failed and closed the channel: the rest skipped",
       [](auto& ch) {
         ch.closeAtWrite = 3;
         ch.Acknowledge(8);
       },
       kErrWrite, 3, 3},
  };
  for (const Case& c : cases) {
    FaultyChannel ch;
    c.script(ch);
    EXPECT_EQ(cmd::OneSectorInFlashErase(ch, 0x12, 0x34, 5), c.result) << c.what;
    EXPECT_EQ(ch.frames.size(), c.frames) << c.what;
    EXPECT_EQ(ch.readCalls, c.reads) << c.what;
  }
  FaultyChannel closed;
  closed.open = false;
  EXPECT_EQ(cmd::OneSectorInFlashErase(closed, 0x12, 0x34, 5), kErrClosed);
}

TEST(MemoryCommands, AddressedReadsFillTheBufferBlockByBlock) {
  FaultyChannel ch;
  ch.Acknowledge(2, 52);
  ch.reads.push_back({kAck});
  ch.reads.push_back(Bytes(7, 0x77));  // the third block stops short
  Bytes buf(200, 0xEE);
  EXPECT_EQ(cmd::MemoryReadCode_Speedup(ch, buf.data(), 0xFFF0, 200), kErrPort);
  EXPECT_EQ(ch.frames.size(), 3u);
  EXPECT_EQ(ch.frames[2], (Bytes{0x86, 0xFF, 0x94, 0x00, 0x95, 0x58, 0x00, 0x34}));
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 104), Bytes(104, 0x5A));
  EXPECT_EQ(Bytes(buf.begin() + 104, buf.begin() + 111), Bytes(7, 0x77));
  EXPECT_EQ(Bytes(buf.begin() + 111, buf.end()), Bytes(89, 0xEE));
}

}  // namespace
}  // namespace zq
