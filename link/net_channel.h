// The channel's network form: a port served over TCP by a port server such
// as ser2net, named rfc2217://HOST:PORT or socket://HOST:PORT. It keeps the
// serial channel's rules (Read ends 100 ms after the last byte or 250 ms
// after it began, Write is bounded by 250 ms, a failed read prints the read
// diagnostic and closes), so the transaction above cannot tell the two apart.
//
// Open connects (at most kConnectTotal), then for RFC 2217 sends the whole
// opening request in one write (binary both ways, the line settings at the
// library's baud rate, the purge) and waits only for the server's answer to
// the purge (at most kNegotiateTotal): data before it is stale, as at a
// serial port's purge. A raw port has no purge; what its server sends before
// the first write is discarded the same way, within one connection time.
// A port the server calls busy is tried again for kBusyWait (see Open).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "net_address.h"
#include "net_socket.h"
#include "rfc2217.h"

namespace zq::link {

// A host that does not accept within this long is timed out.
inline constexpr std::chrono::milliseconds kConnectTotal{500};
// An RFC 2217 server that has not answered the purge this long after the
// connection is no port.
inline constexpr std::chrono::milliseconds kNegotiateTotal{250};
// A server that refuses the connection as busy is tried again this long, every
// kBusyRetry, since it may still be releasing the previous call's connection.
inline constexpr std::chrono::milliseconds kBusyWait{250};
inline constexpr std::chrono::milliseconds kBusyRetry{2};
// Close waits this long at most for the server to end its side.
inline constexpr std::chrono::milliseconds kCloseWait{100};

class NetChannel {
 public:
  // Opens the network port `name`; false (with the thread's open failure
  // set) when it cannot be reached, refuses, is busy or does not negotiate.
  bool Open(const char* name, uint32_t baudRate);
  uint32_t Read(uint8_t* buffer, uint32_t length);
  uint32_t Write(const uint8_t* buffer, uint32_t length);
  void Close();
  [[nodiscard]] bool IsOpen() const { return socket_.IsOpen(); }

 private:
  bool OpenOnce(const NetAddress& address, uint32_t baudRate);
  bool Negotiate(uint32_t baudRate, timeouts::Clock::time_point deadline);
  bool DiscardGreeting(timeouts::Clock::time_point deadline);
  // Receives what the socket holds into the held data (decoded), which must
  // be empty; wire bytes received, 0 at the end of the stream,
  // NetSocket::kWouldBlock or kError.
  long Fill();
  // Moves up to `length` held data bytes to `out`; the count moved.
  std::size_t TakeHeld(uint8_t* out, std::size_t length);
  bool SendAnswers();
  void FailOpen(const std::vector<uint8_t>& said);

  static constexpr std::size_t kChunk = 4096;  // wire bytes taken per receive
  NetSocket socket_;
  NetScheme scheme_ = NetScheme::kRfc2217;
  rfc2217::Decoder decoder_;
  std::vector<uint8_t> answers_;  // negotiation answers not sent yet
  // Data received beyond what a read asked for, as a driver's input queue
  // holds it; emptied at every Open and Close.
  uint8_t held_[kChunk] = {};
  std::size_t heldStart_ = 0;
  std::size_t heldEnd_ = 0;
  bool inputLikely_ = false;  // the last read filled its request: more may wait
};

}  // namespace zq::link
