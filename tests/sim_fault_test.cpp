// How the fault in force shapes the firmware's answer, without a terminal:
// one table of every kind of fault over answers with and without an
// acknowledge byte, a reply and a wait of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"

namespace zq::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The firmware's answers the faults work on.
Answer Replying() { return {.reply = {0x11, 0x22, 0x33, 0x44}}; }
Answer Unacknowledged() { return {.acknowledged = false, .reply = {'Z', 'Q'}}; }
Answer Slow() { return {.reply = {0x55}, .ackAfter = 30ms}; }
Answer Silent() { return {.silent = true, .reply = {0x66}}; }

struct Case {
  std::string what;
  Answer answer;
  std::optional<Fault> fault;
  Output expected;
};

TEST(FaultShaping, EveryKindShapesTheAnswerAsItSays) {
  const Case cases[] = {
      {"no fault: the acknowledge byte, then the reply",
       Replying(),
       std::nullopt,
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44}}},
      {"no fault, no acknowledge byte", Unacknowledged(), std::nullopt, {.bytes = {'Z', 'Q'}}},
      {"no fault keeps the firmware's own wait",
       Slow(),
       std::nullopt,
       {.ackAfter = 30ms, .bytes = {3, 0x55}}},
      {"a silent firmware stays silent", Silent(), std::nullopt, {.silent = true}},
      {"refusal: the given byte and no reply",
       Replying(),
       Fault{.kind = Fault::kRefuse},
       {.bytes = {0x00}}},
      {"refusal with another byte",
       Replying(),
       Fault{.kind = Fault::kRefuse, .ackByte = 0x07},
       {.bytes = {0x07}}},
      {"refusal adds an acknowledge byte where there was none",
       Unacknowledged(),
       Fault{.kind = Fault::kRefuse},
       {.bytes = {0x00}}},
      {"refusal of a silent firmware is silence",
       Silent(),
       Fault{.kind = Fault::kRefuse},
       {.silent = true}},
      {"silence", Replying(), Fault{.kind = Fault::kSilent}, {.silent = true}},
      {"short reply",
       Replying(),
       Fault{.kind = Fault::kShortReply, .replyBytes = 2},
       {.bytes = {3, 0x11, 0x22}}},
      {"short reply of no bytes keeps the acknowledge byte",
       Replying(),
       Fault{.kind = Fault::kShortReply, .replyBytes = 0},
       {.bytes = {3}}},
      {"short reply longer than the reply",
       Replying(),
       Fault{.kind = Fault::kShortReply, .replyBytes = 9},
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44}}},
      {"delayed acknowledge",
       Replying(),
       Fault{.kind = Fault::kDelayAck, .delay = 40ms},
       {.ackAfter = 40ms, .bytes = {3, 0x11, 0x22, 0x33, 0x44}}},
      {"delayed acknowledge adds to the firmware's wait",
       Slow(),
       Fault{.kind = Fault::kDelayAck, .delay = 40ms},
       {.ackAfter = 70ms, .bytes = {3, 0x55}}},
      {"delayed reply: a pause after the acknowledge byte",
       Replying(),
       Fault{.kind = Fault::kDelayReply, .delay = 50ms},
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44}, .pauseAfter = 1, .pause = 50ms}},
      {"delayed reply without an acknowledge byte pauses first",
       Unacknowledged(),
       Fault{.kind = Fault::kDelayReply, .delay = 50ms},
       {.bytes = {'Z', 'Q'}, .pauseAfter = 0, .pause = 50ms}},
      {"extra bytes after the reply",
       Replying(),
       Fault{.kind = Fault::kExtraBytes, .extra = {0xEE, 0xFF}},
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44, 0xEE, 0xFF}}},
      {"extra bytes of a silent firmware are not sent",
       Silent(),
       Fault{.kind = Fault::kExtraBytes, .extra = {0xEE}},
       {.silent = true}},
      {"hang-up instead of an answer", Replying(), Fault{.kind = Fault::kHangUp}, {.hangUp = true}},
      {"hang-up of a silent firmware", Silent(), Fault{.kind = Fault::kHangUp}, {.hangUp = true}},
      {"reply gap after some reply bytes",
       Replying(),
       Fault{.kind = Fault::kReplyGap, .replyBytes = 2, .delay = 60ms},
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44}, .pauseAfter = 3, .pause = 60ms}},
      {"reply gap without an acknowledge byte",
       Unacknowledged(),
       Fault{.kind = Fault::kReplyGap, .replyBytes = 1, .delay = 60ms},
       {.bytes = {'Z', 'Q'}, .pauseAfter = 1, .pause = 60ms}},
      {"reply gap past the reply's end pauses after all of it",
       Replying(),
       Fault{.kind = Fault::kReplyGap, .replyBytes = 9, .delay = 60ms},
       {.bytes = {3, 0x11, 0x22, 0x33, 0x44}, .pauseAfter = 5, .pause = 60ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Output out = Shape(c.answer, c.fault);
    EXPECT_EQ(out.hangUp, c.expected.hangUp);
    EXPECT_EQ(out.silent, c.expected.silent);
    EXPECT_EQ(out.ackAfter, c.expected.ackAfter);
    EXPECT_EQ(out.bytes, c.expected.bytes);
    EXPECT_EQ(out.pauseAfter, c.expected.pauseAfter);
    EXPECT_EQ(out.pause, c.expected.pause);
  }
}

}  // namespace
}  // namespace zq::sim
