// The protocol between a remote probe (a test running under Wine) and the
// simulator server running natively beside it (zqsim_server).
//
// One TCP connection is one simulated probe: the first request opens it on a
// port number, the last closes it (its port is gone when the response comes)
// and a connection that breaks removes it too. Each message is a 32-bit
// length (least significant byte first) followed by that many bytes: for a
// request the operation byte and its arguments, for a response the status
// byte and its results, arguments and results in the codec (codec.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zq::sim::remote {

enum class Op : uint8_t {
  kOpen = 1,         // port number -> (nothing)
  kFrames,           // -> frames received
  kClearFrames,      //
  kWaitForFrames,    // count, timeout -> reached
  kInject,           // fault
  kClearFaults,      //
  kSendUnsolicited,  // bytes
  kHangUp,           //
  kGetModel,         // -> model
  kSetModel,         // model
  kClose,            //
  kWaitQuiet,        // settle, timeout -> reached
};

enum class Status : uint8_t { kOk = 0, kFailed = 1 };

inline constexpr std::size_t kHeaderSize = 4;
// Far beyond any frame log or model; a larger length is a broken stream.
inline constexpr uint32_t kMaxMessage = 64u << 20;

// A message: its head byte (operation or status) and arguments, length first.
inline std::vector<uint8_t> Framed(uint8_t head, const std::vector<uint8_t>& args) {
  const auto n = static_cast<uint32_t>(args.size() + 1);
  std::vector<uint8_t> out{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24), head};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The length announced by a message header; nullopt when it cannot be one.
inline std::optional<uint32_t> BodyLength(const uint8_t (&header)[kHeaderSize]) {
  const uint32_t n =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
  if (n == 0 || n > kMaxMessage) return std::nullopt;
  return n;
}

// The environment variable that tells a remote probe where the server is:
// "127.0.0.1:PORT".
inline constexpr char kServerVariable[] = "ZQ_PROBE_SERVER";

}  // namespace zq::sim::remote
