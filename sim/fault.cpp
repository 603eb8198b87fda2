#include "fault.h"

#include <algorithm>

namespace zq::sim {

Output Shape(Answer answer, const std::optional<Fault>& fault) {
  Output out;
  std::vector<uint8_t> extra;
  if (fault) {
    switch (fault->kind) {
      case Fault::kRefuse:
        answer.acknowledged = true;
        answer.ack = fault->ackByte;
        answer.reply.clear();
        break;
      case Fault::kSilent:
        answer.silent = true;
        break;
      case Fault::kShortReply:
        if (answer.reply.size() > fault->replyBytes) answer.reply.resize(fault->replyBytes);
        break;
      case Fault::kDelayAck:
        answer.ackAfter += fault->delay;
        break;
      case Fault::kDelayReply:
        out.pauseAfter = answer.acknowledged ? 1 : 0;
        out.pause = fault->delay;
        break;
      case Fault::kExtraBytes:
        extra = fault->extra;
        break;
      case Fault::kHangUp:
        out.hangUp = true;
        return out;
      case Fault::kReplyGap:
        out.pauseAfter =
            (answer.acknowledged ? 1 : 0) + std::min(fault->replyBytes, answer.reply.size());
        out.pause = fault->delay;
        break;
    }
  }
  if (answer.silent) {
    out.silent = true;
    out.pauseAfter.reset();
    out.pause = {};
    return out;
  }
  out.ackAfter = answer.ackAfter;
  out.bytes.reserve(1 + answer.reply.size() + extra.size());
  if (answer.acknowledged) out.bytes.push_back(answer.ack);
  out.bytes.insert(out.bytes.end(), answer.reply.begin(), answer.reply.end());
  out.bytes.insert(out.bytes.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace zq::sim
