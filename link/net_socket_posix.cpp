// NetSocket on POSIX sockets.
//
// Fork safety as for the serial ports (fork_guard.h): the socket is made
// with SOCK_CLOEXEC through the fork gate and registered, so that a child
// forked at any instant closes it at once and the parent's fork returns only
// once it has; a child never keeps the connection, and with it the far
// port, from the parent's next call (a port server takes one client).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "fork_guard.h"
#include "net_socket.h"
#include "poll_until.h"

namespace zq::link {
namespace {

using timeouts::Clock;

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  AddressList addresses;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.list);
  if (resolved != 0) {
    error_ = resolved == EAI_SYSTEM ? errno : ENOENT;
    return Connected::kUnresolved;
  }
  Connected outcome = Connected::kFailed;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    const int fd = OpenRegistered([a] {
      return ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    });
    if (fd < 0) {
      error_ = errno;
      continue;
    }
    handle_ = fd;
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS || result == EINTR) {
      const int revents = PollUntil(fd, POLLOUT, deadline);
      if (revents == 0) {
        error_ = ETIMEDOUT;
        Close();
        return Connected::kTimedOut;
      }
      socklen_t size = sizeof result;
      if (revents < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
        result = errno;
      }
    }
    if (result == 0) {
      // Frames are small and wanted at once; the ACK of every received
      // segment goes out at once too (TCP_QUICKACK, renewed per receive),
      // so that a server with Nagle's algorithm on never waits for it.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return Connected::kOk;
    }
    error_ = result;
    Close();
    if (result == ECONNREFUSED) {
      outcome = Connected::kRefused;
    } else if (result == ETIMEDOUT) {
      outcome = Connected::kTimedOut;
    }
    if (Clock::now() >= deadline) return Connected::kTimedOut;
  }
  return outcome;
}

NetSocket::Ready NetSocket::Wait(bool forWriting, Clock::time_point deadline) {
  if (!IsOpen()) return Ready::kFailed;
  const int fd = static_cast<int>(handle_);
  const int revents = PollUntil(fd, forWriting ? POLLOUT : POLLIN, deadline);
  if (revents == 0) return Ready::kTimedOut;
  if (revents < 0 || (revents & POLLNVAL) != 0) {
    error_ = revents < 0 ? errno : EBADF;
    return Ready::kFailed;
  }
  // An error or a hang-up is read by the next receive or send.
  return Ready::kReady;
}

long NetSocket::Receive(uint8_t* buffer, std::size_t length) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, length, 0);
    if (n > 0) {
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return static_cast<long>(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    error_ = errno;
    return kError;
  }
}

long NetSocket::Send(const uint8_t* buffer, std::size_t length) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    // MSG_NOSIGNAL: a connection the server dropped fails the send; it
    // never raises SIGPIPE in the host.
    const ssize_t n = ::send(fd, buffer, length, MSG_NOSIGNAL);
    if (n >= 0) return n > 0 ? static_cast<long>(n) : kWouldBlock;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    error_ = errno;
    return kError;
  }
}

// As a hung-up terminal reads.
void NetSocket::NoteEndOfStream() { error_ = EIO; }

bool NetSocket::EndSending() {
  return IsOpen() && ::shutdown(static_cast<int>(handle_), SHUT_WR) == 0;
}

void NetSocket::Close() {
  if (!IsOpen()) return;
  const int fd = static_cast<int>(handle_);
  CloseRegistered(fd);
  handle_ = kClosed;
}

}  // namespace zq::link
