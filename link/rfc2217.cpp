#include "rfc2217.h"

namespace zq::rfc2217 {
namespace {

void Command(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

void SubNegotiation(std::vector<uint8_t>& out, uint8_t command, std::span<const uint8_t> payload) {
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(kOptComPort);
  out.push_back(command);
  EscapeData(payload, out);
  out.push_back(kIac);
  out.push_back(kSe);
}

void SubNegotiation(std::vector<uint8_t>& out, uint8_t command, uint8_t value) {
  const uint8_t payload[1] = {value};
  SubNegotiation(out, command, payload);
}

// The options this client agrees to on either side: binary transmission,
// no go-ahead, and the COM port control (the client's side only).
bool WeEnable(uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
}
bool TheyEnable(uint8_t option) { return option == kOptBinary || option == kOptSuppressGoAhead; }

std::size_t VerbIndex(uint8_t verb) { return static_cast<std::size_t>(verb - kWill); }

}  // namespace

std::vector<uint8_t> OpeningRequest(uint32_t baudRate) {
  std::vector<uint8_t> out;
  Command(out, kWill, kOptBinary);
  Command(out, kDo, kOptBinary);
  Command(out, kWill, kOptComPort);
  const uint8_t rate[4] = {static_cast<uint8_t>(baudRate >> 24),
                           static_cast<uint8_t>(baudRate >> 16),
                           static_cast<uint8_t>(baudRate >> 8), static_cast<uint8_t>(baudRate)};
  SubNegotiation(out, kSetBaudRate, rate);
  SubNegotiation(out, kSetDataSize, 8);
  SubNegotiation(out, kSetParity, kParityNone);
  SubNegotiation(out, kSetStopSize, kStopOne);
  SubNegotiation(out, kSetControl, kControlNoFlow);
  SubNegotiation(out, kSetLineStateMask, kLineErrorBits);
  SubNegotiation(out, kPurgeData, kPurgeBoth);
  return out;
}

void EscapeData(std::span<const uint8_t> data, std::vector<uint8_t>& wire) {
  for (const uint8_t b : data) {
    wire.push_back(b);
    if (b == kIac) wire.push_back(kIac);
  }
}

std::size_t Decoder::Feed(std::span<const uint8_t> wire, uint8_t* data,
                          std::vector<uint8_t>& answers) {
  std::size_t out = 0;
  for (const uint8_t b : wire) {
    fed_ = out;
    switch (step_) {
      case Step::kData:
        if (b == kIac) {
          step_ = Step::kCommand;
        } else {
          data[out++] = b;
        }
        break;
      case Step::kCommand:
        if (b == kIac) {
          data[out++] = kIac;
          step_ = Step::kData;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          step_ = Step::kOption;
        } else if (b == kSb) {
          step_ = Step::kSubOption;
        } else {
          step_ = Step::kData;  // NOP, data mark, go-ahead and the like
        }
        break;
      case Step::kOption:
        Negotiate(verb_, b, answers);
        step_ = Step::kData;
        break;
      case Step::kSubOption:
        subOption_ = b;
        subLength_ = 0;
        step_ = Step::kSubData;
        break;
      case Step::kSubData:
        if (b == kIac) {
          step_ = Step::kSubIac;
        } else if (subLength_ < kSubLimit) {
          sub_[subLength_++] = b;
        }
        break;
      case Step::kSubIac:
        if (b == kIac) {
          if (subLength_ < kSubLimit) sub_[subLength_++] = kIac;
          step_ = Step::kSubData;
        } else {
          // SE ends it; any other command inside a subnegotiation ends it too.
          EndSubnegotiation();
          step_ = Step::kData;
        }
        break;
    }
  }
  return out;
}

std::optional<std::size_t> Decoder::TakePurgeMark() {
  const auto mark = purgeMark_;
  purgeMark_.reset();
  return mark;
}

bool Decoder::TakeLineError() {
  const bool seen = state_.lineErrorSeen;
  state_.lineErrorSeen = false;
  return seen;
}

void Decoder::Answer(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers) {
  const std::size_t bit = VerbIndex(verb) * 256 + option;
  if (answered_[bit]) return;
  answered_[bit] = true;
  Command(answers, verb, option);
}

void Decoder::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers) {
  // The opening request already asked for BINARY both ways and offered the
  // COM port, so the server's DO and WILL of those are its agreement.
  const bool requested = option == kOptBinary || option == kOptComPort;
  switch (verb) {
    case kDo:
      if (WeEnable(option)) {
        if (!requested) Answer(kWill, option, answers);
      } else {
        Answer(kWont, option, answers);
      }
      break;
    case kDont:
      if (option == kOptComPort) state_.refusedComPort = true;
      if (option == kOptBinary) state_.refusedBinary = true;
      if (WeEnable(option) && !requested) Answer(kWont, option, answers);
      break;
    case kWill:
      // Echo above all is refused: the probe's frames must not come back.
      if (TheyEnable(option)) {
        if (!requested) Answer(kDo, option, answers);
      } else {
        Answer(kDont, option, answers);
      }
      break;
    case kWont:
      if (option == kOptBinary) state_.refusedBinary = true;
      break;
    default:
      break;
  }
}

void Decoder::EndSubnegotiation() {
  if (subOption_ != kOptComPort || subLength_ == 0) return;
  const uint8_t command = sub_[0];
  const uint8_t* payload = sub_ + 1;
  const std::size_t size = subLength_ - 1;
  switch (command) {
    case kServerOffset + kSetBaudRate:
      if (size >= 4) {
        state_.baudRate = static_cast<uint32_t>(payload[0]) << 24 |
                          static_cast<uint32_t>(payload[1]) << 16 |
                          static_cast<uint32_t>(payload[2]) << 8 | payload[3];
      }
      break;
    case kServerOffset + kNotifyLineState:
      if (size >= 1 && (payload[0] & kLineErrorBits) != 0) state_.lineErrorSeen = true;
      break;
    case kServerOffset + kFlowControlSuspend:
      state_.suspended = true;
      break;
    case kServerOffset + kFlowControlResume:
      state_.suspended = false;
      break;
    case kServerOffset + kPurgeData:
      if (!state_.purgeAnswered) purgeMark_ = fed_;
      state_.purgeAnswered = true;
      break;
    default:
      break;  // modem state, settings echoed back, signatures
  }
}

}  // namespace zq::rfc2217
