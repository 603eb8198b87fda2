// NetSocket on Winsock.
//
// Winsock is started for each connection and cleaned up with it (the calls
// count), so the library keeps no state of its own between calls. The socket
// is not inherited by child processes (WSA_FLAG_NO_HANDLE_INHERIT), as a
// COM port handle is not.
#include <winsock2.h>
// After winsock2.h, whose types they use.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <string>

#include "net_socket.h"

namespace zq::link {
namespace {

using timeouts::Clock;

SOCKET Native(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// select's time-out for what is left until `deadline`, rounded up.
timeval TimeLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  const long long us = left > timeouts::Duration::zero()
                           ? std::chrono::ceil<std::chrono::microseconds>(left).count()
                           : 0;
  return timeval{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
}

// 1: ready (or an error pending), 0: time-out, -1: failure. A socket that
// can be read is in the read set alone: a broken connection reads as
// ready there, and the socket twice in one select trips Wine's server. A
// failed connection shows in the exception set only, so writing waits in both.
int SelectUntil(SOCKET s, bool forWriting, Clock::time_point deadline) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval t = TimeLeft(deadline);
  const int n = forWriting ? select(0, nullptr, &ready, &failed, &t)
                           : select(0, &ready, nullptr, nullptr, &t);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

struct AddressList {
  addrinfo* list = nullptr;
  ~AddressList() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

}  // namespace

NetSocket::Connected NetSocket::Connect(const std::string& host, uint16_t port,
                                        Clock::time_point deadline) {
  Close();
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Connected::kFailed;
  started_ = true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  AddressList addresses;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.list) != 0) {
    error_ = WSAGetLastError();
    Close();
    return Connected::kUnresolved;
  }
  Connected outcome = Connected::kFailed;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      error_ = WSAGetLastError();
      continue;
    }
    handle_ = static_cast<std::intptr_t>(s);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int result =
        connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
    if (result == WSAEWOULDBLOCK) {
      const int ready = SelectUntil(s, true, deadline);
      if (ready == 0) {
        error_ = WSAETIMEDOUT;
        Close();
        return Connected::kTimedOut;
      }
      int size = sizeof result;
      if (ready < 0 ||
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0) {
        result = WSAGetLastError();
      }
    }
    if (result == 0) {
      // Frames are small and wanted at once; and every received segment is
      // acknowledged at once where Windows allows it (SIO_TCP_SET_ACK_FREQUENCY,
      // Windows 10 and later; refused elsewhere, which costs only speed), so
      // that a server with Nagle's algorithm on never waits for the ACK.
      const BOOL on = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      DWORD every = 1;
      DWORD returned = 0;
      WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr,
               nullptr);
      return Connected::kOk;
    }
    error_ = result;
    closesocket(s);
    handle_ = kClosed;
    if (result == WSAECONNREFUSED) {
      outcome = Connected::kRefused;
    } else if (result == WSAETIMEDOUT) {
      outcome = Connected::kTimedOut;
    }
    if (Clock::now() >= deadline) {
      outcome = Connected::kTimedOut;
      break;
    }
  }
  Close();
  return outcome;
}

NetSocket::Ready NetSocket::Wait(bool forWriting, Clock::time_point deadline) {
  if (!IsOpen()) return Ready::kFailed;
  const int ready = SelectUntil(Native(handle_), forWriting, deadline);
  if (ready == 0) return Ready::kTimedOut;
  if (ready < 0) {
    error_ = WSAGetLastError();
    return Ready::kFailed;
  }
  return Ready::kReady;
}

long NetSocket::Receive(uint8_t* buffer, std::size_t length) {
  const int n = recv(Native(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  if (n > 0) return n;
  if (n == 0) return 0;
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return kWouldBlock;
  error_ = e;
  return kError;
}

long NetSocket::Send(const uint8_t* buffer, std::size_t length) {
  const int n =
      send(Native(handle_), reinterpret_cast<const char*>(buffer), static_cast<int>(length), 0);
  if (n > 0) return n;
  if (n == 0) return kWouldBlock;
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return kWouldBlock;
  error_ = e;
  return kError;
}

// ERROR_ACCESS_DENIED, as ReadFile reports a serial port that went away.
void NetSocket::NoteEndOfStream() { error_ = 5; }

bool NetSocket::EndSending() { return IsOpen() && shutdown(Native(handle_), SD_SEND) == 0; }

void NetSocket::Close() {
  if (IsOpen()) {
    closesocket(Native(handle_));
    handle_ = kClosed;
  }
  if (started_) {
    WSACleanup();
    started_ = false;
  }
}

}  // namespace zq::link
