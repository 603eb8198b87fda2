// The client side of telnet with the COM-PORT-OPTION (RFC 2217), as far as a
// probe's channel needs it: the request sent right after connecting (binary
// both ways, the line settings, the purge), IAC doubling of outgoing data,
// and a decoder that takes every telnet sequence out of the incoming stream,
// answers the server's option requests and notes what its notifications say.
// Pure byte handling, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zq::rfc2217 {

// Telnet (RFC 854, 856) and the COM-PORT-OPTION codes (RFC 2217).
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;
inline constexpr uint8_t kOptComPort = 44;

// Client-to-server commands; the server answers with the code plus 100.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kSetLineStateMask = 10;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopOne = 1;
inline constexpr uint8_t kControlNoFlow = 1;
inline constexpr uint8_t kPurgeBoth = 3;
// Line-state bits that are errors: overrun, parity, framing, break.
inline constexpr uint8_t kLineErrorBits = 0x1E;

// What a client sends at once after connecting: WILL and DO BINARY, WILL
// COM-PORT-OPTION, then without waiting for any answer the port's settings
// (`baudRate`, 8 data bits, no parity, one stop bit, no flow control), the
// line-state mask of the error bits, and PURGE-DATA of both directions. The
// server carries them out in this order before it takes any data.
std::vector<uint8_t> OpeningRequest(uint32_t baudRate);

// Appends `data` to `wire` with every 0xFF doubled.
void EscapeData(std::span<const uint8_t> data, std::vector<uint8_t>& wire);

// What the server has told the client so far.
struct ServerState {
  bool purgeAnswered = false;        // the purge is done: later data is fresh
  bool refusedComPort = false;       // DONT COM-PORT-OPTION: no RFC 2217 server
  bool refusedBinary = false;        // WONT or DONT BINARY: 0xFF and CR not clean
  std::optional<uint32_t> baudRate;  // the rate the server says it set
  bool lineErrorSeen = false;        // a line-state notification with error bits
  bool suspended = false;            // FLOWCONTROL-SUSPEND without a RESUME yet
};

// The incoming direction, one byte at a time across any split of the stream.
class Decoder {
 public:
  // Takes `wire` bytes; appends the data bytes in them to `data` (never more
  // than `wire` holds) and the negotiation answers the client owes to
  // `answers`. Returns the number of data bytes appended.
  std::size_t Feed(std::span<const uint8_t> wire, uint8_t* data, std::vector<uint8_t>& answers);

  [[nodiscard]] const ServerState& State() const { return state_; }
  // Where in the data of the Feed that took the purge's answer that answer
  // stood (the data bytes before it are from before the purge); read once.
  std::optional<std::size_t> TakePurgeMark();
  // Reads and clears the line-error note.
  bool TakeLineError();

 private:
  enum class Step : uint8_t { kData, kCommand, kOption, kSubOption, kSubData, kSubIac };
  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers);
  void Answer(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers);
  void EndSubnegotiation();

  Step step_ = Step::kData;
  uint8_t verb_ = 0;
  uint8_t subOption_ = 0;
  // A notification is short; anything longer (a signature) is cut here,
  // which loses nothing the channel uses.
  static constexpr std::size_t kSubLimit = 64;
  uint8_t sub_[kSubLimit] = {};
  std::size_t subLength_ = 0;
  std::size_t fed_ = 0;  // data bytes the current Feed has given so far
  std::optional<std::size_t> purgeMark_;
  // Answers already sent, one bit per verb (WILL, WONT, DO, DONT) and option,
  // so that no request is answered twice and no negotiation loops.
  std::vector<bool> answered_ = std::vector<bool>(4 * 256, false);
  ServerState state_;
};

}  // namespace zq::rfc2217
