// CnComm on a POSIX terminal device (termios).
//
// Port n is the device named by the environment variable ZQEMU_COM<n> when it
// is set and not empty, otherwise /dev/ttyS<n-1>. The variable is read at
// every Open, so a host can repoint a port between calls.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baud.h"
#include "cncomm.h"
#include "timeouts.h"

namespace zq {
namespace {

using timeouts::Clock;

// Waits for `events` on `fd` for at most `left`; resumes after signals with
// the time that remains. Returns poll's revents, 0 on time-out, -1 on error.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    const auto ns = left > timeouts::Duration::zero() ? left : timeouts::Duration::zero();
    const timespec ts{static_cast<time_t>(ns.count() / 1'000'000'000),
                      static_cast<long>(ns.count() % 1'000'000'000)};
    pollfd p{fd, events, 0};
    const int n = ppoll(&p, 1, &ts, nullptr);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

bool ReadErrorCounts(int fd, LineErrorCounts* out) {
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
  *out = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
  return true;
}

// Raw binary line for the probe: 8N1, receiver on, no translation of any
// byte, no canonical mode, echo or signals, breaks ignored, no software flow
// control (Linux terminals start with IXON on, which would swallow 0x11 and
// 0x13). CRTSCTS and HUPCL stay as the port had them. CLOCAL is set so that a
// missing carrier never gates the line, as on a Windows port.
void MakeProbeLine(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                       IXOFF | IXANY | INPCK | IGNPAR);
  t->c_iflag |= IGNBRK;
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t->c_cflag |= CS8 | CREAD | CLOCAL;
  // One byte satisfies a read; with O_NONBLOCK an empty queue then reads as
  // EAGAIN and a hang-up as 0 or EIO, so the three cases stay apart.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

}  // namespace

void CnComm::Init() {
  native_ = NativePort{};
  std::memset(deviceName_, 0, sizeof deviceName_);
}

void CnComm::Uninit() {}

bool CnComm::IsOpen() const { return native_.fd != NativePort::kClosed; }

bool CnComm::FormatDeviceName(uint32_t portNumber) {
  char var[16];
  std::snprintf(var, sizeof var, "ZQEMU_COM%u", portNumber);
  const char* mapped = std::getenv(var);
  const int n = (mapped != nullptr && *mapped != '\0')
                    ? std::snprintf(deviceName_, sizeof deviceName_, "%s", mapped)
                    : std::snprintf(deviceName_, sizeof deviceName_, "/dev/ttyS%u", portNumber - 1);
  // A path that does not fit is refused rather than cut to another path.
  return n > 0 && static_cast<std::size_t>(n) < sizeof deviceName_;
}

bool CnComm::OpenHandle() {
  // O_NONBLOCK: the open must not wait for modem lines, and all waiting is
  // done in poll under the channel's time-outs.
  const int fd = ::open(deviceName_, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  termios probe{};
  // Not a terminal (a regular file, a directory): refused before any write.
  // Exclusive: flock holds against every other opener, root included;
  // TIOCEXCL also keeps out non-root opens that do not lock.
  if (tcgetattr(fd, &probe) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  native_.fd = fd;
  return true;
}

bool CnComm::ConfigureLine(uint32_t baudRate) {
  termios t{};
  if (tcgetattr(native_.fd, &t) != 0) return false;
  MakeProbeLine(&t);
  const auto standard = StandardSpeed(baudRate);
  if (cfsetspeed(&t, standard.value_or(B38400)) != 0) return false;
  if (tcsetattr(native_.fd, TCSANOW, &t) != 0) return false;
  if (!standard && !SetCustomSpeed(native_.fd, baudRate)) return false;
  native_.line = t;
  return true;
}

bool CnComm::ConfigureDriver() {
  // Whatever the probe sent after the previous call is stale now.
  if (tcflush(native_.fd, TCIOFLUSH) != 0) return false;
  native_.countsErrors = ReadErrorCounts(native_.fd, &native_.errors);
  return true;
}

bool CnComm::LineErrorsPending() {
  if (!native_.countsErrors) return false;
  LineErrorCounts now{};
  if (!ReadErrorCounts(native_.fd, &now) || now == native_.errors) return false;
  native_.errors = now;
  return true;
}

uint32_t CnComm::Read(uint8_t* buffer, uint32_t length) {
  if (!IsOpen() || length == 0) return 0;
  if (LineErrorsPending()) {
    std::fputs(kLineErrorDiagnostic, stdout);
    std::fflush(stdout);
  }
  const auto start = Clock::now();
  std::optional<Clock::time_point> lastByte;
  uint32_t got = 0;
  int failure = 0;
  bool hungUp = false;
  while (got < length) {
    const ssize_t n = ::read(native_.fd, buffer + got, length - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      lastByte = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) {
      failure = n == 0 ? EIO : errno;
      break;
    }
    if (hungUp) {
      failure = EIO;
      break;
    }
    const auto now = Clock::now();
    const auto left = timeouts::ReadWaitLeft(start, lastByte, now);
    if (left == timeouts::Duration::zero()) break;
    const int revents = WaitFor(native_.fd, POLLIN, now + left);
    if (revents < 0) {
      failure = errno;
      break;
    }
    // A hang-up may still leave bytes to read; the next empty read fails.
    hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  if (failure != 0) {
    std::printf(kReadFailedFormat, failure);
    std::fflush(stdout);
    Close();
    return 0;
  }
  return got;
}

uint32_t CnComm::Write(const uint8_t* buffer, uint32_t length) {
  if (!IsOpen() || length == 0) return 0;
  // A pending line error needs no action before a write: there is no
  // pending asynchronous write to abort here, and nothing is printed.
  (void)LineErrorsPending();
  const auto deadline = Clock::now() + timeouts::kWriteTotal;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(native_.fd, buffer + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const int revents = WaitFor(native_.fd, POLLOUT, deadline);
      if (revents == 0) break;  // the port did not take the rest in time
      if (revents > 0 && (revents & POLLOUT) != 0) continue;
    }
    Close();
    return 0;
  }
  return done;
}

void CnComm::Close() {
  if (!IsOpen()) return;
  // Discard both directions; never tcdrain, which can hang on a stalled line.
  tcflush(native_.fd, TCIOFLUSH);
  // TIOCEXCL outlives close on a pseudo-terminal and would lock out the
  // next non-root open.
  ioctl(native_.fd, TIOCNXCL);
  ::close(native_.fd);
  native_.fd = NativePort::kClosed;
}

}  // namespace zq
