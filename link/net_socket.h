// One TCP connection to a port server: the few socket calls the network
// channel makes, one whole file per platform (POSIX sockets, Winsock). All
// calls are non-blocking; waiting is done in Wait under a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "timeouts.h"

namespace zq::link {

class NetSocket {
 public:
  NetSocket() = default;
  ~NetSocket() { Close(); }
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  enum class Connected : uint8_t { kOk, kUnresolved, kRefused, kTimedOut, kFailed };
  // Resolves `host` and connects to the first of its addresses that accepts
  // before `deadline`. The socket is closed on exec and in a forked child.
  Connected Connect(const std::string& host, uint16_t port, timeouts::Clock::time_point deadline);

  enum class Ready : uint8_t { kReady, kTimedOut, kFailed };
  // Waits until the socket can be read (data, end of stream or an error
  // pending) or, with `forWriting`, written.
  Ready Wait(bool forWriting, timeouts::Clock::time_point deadline);

  // Bytes received or sent (> 0); 0 at the end of the stream (Receive);
  // kWouldBlock when nothing can move now; kError on failure (see Error).
  static constexpr long kWouldBlock = -1;
  static constexpr long kError = -2;
  long Receive(uint8_t* buffer, std::size_t length);
  long Send(const uint8_t* buffer, std::size_t length);

  // The last failure's system error code; after an end of stream, the code
  // a hung-up serial port reads with (EIO on POSIX).
  [[nodiscard]] int Error() const { return error_; }
  void NoteEndOfStream();

  [[nodiscard]] bool IsOpen() const { return handle_ != kClosed; }
  void Close();
  // Ends the sending direction (the peer reads the end of the stream);
  // false when the connection is broken.
  bool EndSending();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // the descriptor, or the SOCKET on Windows
  int error_ = 0;
  [[maybe_unused]] bool started_ = false;  // Winsock started for this socket (Windows)
};

}  // namespace zq::link
