// CnComm on a Linux terminal device: termios, with Linux's serial ioctls (low-latency
// mode, the line-error counters).
//
// Port n is the device named by the environment variable ZQEMU_COM<n> when it
// is set and not empty, otherwise /dev/ttyS<n-1>. The variable is read at
// every Open, so a host can repoint a port between calls.
//
// Exclusive use: flock on every port, which holds against every other caller
// of this library, root included, and ends with the last descriptor of its
// holder, however that holder ends. TIOCEXCL in addition keeps out ordinary
// programs that do not lock, but only on real terminals: on a pseudo-terminal
// the flag stays on the device after its holder has gone (killed, say) and
// would lock every later ordinary user out. A port that another program holds
// with TIOCEXCL is busy even for root, and the flag is cleared only by the
// call that set it.
#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cncomm.h"
#include "diagnostic.h"
#include "open_failure.h"
#include "timeouts.h"

namespace zq {
namespace {

using link::PrintDiagnostic;
using timeouts::Clock;

// Waits for `events` on `fd` for at most `left`; resumes after signals with
// the time that remains. Returns poll's revents, 0 on time-out, -1 on error.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto ts = timeouts::ToTimespec<timespec>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    const int n = ppoll(&p, 1, &ts, nullptr);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// How much earlier than the computed arrival of a reply's rest a read stops
// sleeping and starts watching the line: more than the timer's usual slack.
constexpr std::chrono::microseconds kSleepMargin{100};
// A rest shorter than this is cheaper to wait for in poll than to sleep for.
constexpr std::chrono::microseconds kSleepAtLeast{1000};
// Bytes that come in during a sleep are stamped with the time the read finds
// them, up to one sleep later than they came; the gap between two bytes is
// therefore measured to within this much. A longer sleep would let a byte
// that followed a pause of well over 100 ms pass for a timely one (at 1200
// baud the rest of a reply can take seconds). Finer than Windows' own timer.
constexpr std::chrono::milliseconds kSleepAtMost{10};

void SleepUntil(Clock::time_point deadline) {
  // The steady clock is CLOCK_MONOTONIC.
  const auto ts = timeouts::ToTimespec<timespec>(deadline.time_since_epoch());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool ReadErrorCounts(int fd, LineErrorCounts* out) {
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
  *out = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
  return true;
}

// The device of port n: ZQEMU_COM<n> when set and not empty, else
// /dev/ttyS<n-1>. False when the port number is out of range or the path
// does not fit, which is refused rather than cut to another path.
bool FormatPortDevice(uint32_t portNumber, char* out, std::size_t size) {
  if (portNumber < kFirstPort || portNumber > kLastPort) return false;
  char var[16];
  std::snprintf(var, sizeof var, "ZQEMU_COM%u", portNumber);
  const char* mapped = std::getenv(var);
  const int n = (mapped != nullptr && *mapped != '\0')
                    ? std::snprintf(out, size, "%s", mapped)
                    : std::snprintf(out, size, "/dev/ttyS%u", portNumber - 1);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

link::OpenFailure FailureOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return link::OpenFailure::kMissing;
    case ENAMETOOLONG:
      return link::OpenFailure::kNameTooLong;
    case EMFILE:
    case ENFILE:
      return link::OpenFailure::kTooManyFiles;
    case EBUSY:
    case EWOULDBLOCK:
      return link::OpenFailure::kBusy;
    case EACCES:
    case EPERM:
    case EROFS:
      return link::OpenFailure::kNotPermitted;
    case EISDIR:
      return link::OpenFailure::kNotATerminal;
    default:
      return link::OpenFailure::kOther;
  }
}

// Fork safety. A host that forks while one of its threads holds a port
// would leave the child a copy of the descriptor, and with it the flock
// (which belongs to the open file, not to the process): the parent's next
// call would find its own port busy, and a child that lives on would keep
// the port. Three things together prevent that:
//  - every port descriptor is in g_openDescriptors from the instant it
//    exists to the instant before it is closed, and the child closes all of
//    them first thing (O_CLOEXEC alone would leave them until exec);
//  - open-and-register and unregister-and-close are one step as fork sees
//    it: callers pass through the fork gate across them, and fork (the
//    prepare handler) closes the gate and waits until no call is inside, so
//    a fork never falls between the two;
//  - the parent's fork returns only once the child has closed its copies
//    (the child closes the write end of a pipe made for the fork), so no
//    later call can meet a lock that a child has not yet dropped.
// The slots are atomics because calls on several ports register at once;
// the child reads them with the gate closed, so it sees a whole table.

// The descriptors of the channels open in this process (fd + 1; 0: free).
std::array<std::atomic<int>, kLastPort> g_openDescriptors{};

// The gate: calls inside one of the two steps are counted; a fork holds the
// mutex from its prepare handler to its parent and child handlers, and while
// it waits for the count to fall to zero, `forking` keeps new calls out (a
// stream of opens on other threads must not hold off a fork). A mutex that
// the forking thread unlocks in the child, rather than a reader-writer
// lock: glibc tells a writer's unlock from a reader's by the thread id, and
// the child's thread has another.
struct ForkGate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  int inside = 0;
  bool forking = false;
};
ForkGate g_forkGate;

// Whether this thread's fork holds the gate's mutex (the prepare handler
// may give up waiting, and the parent and child handlers must then not
// release it).
thread_local bool t_forkHoldsGate = false;

// The pipe of the fork in progress: the child closes both ends once its
// copies of the port descriptors are closed, the parent waits for the end of
// file. Only the forking thread touches it, with the gate's mutex held.
int g_childClosed[2] = {-1, -1};

// A fork waits this long for calls inside the gate, and the parent this
// long for its child; past that (a host that forks from a signal handler
// that interrupted a call, a child stopped before it ran) the fork goes on
// as it would without this library.
constexpr int kForkWaitSeconds = 1;

bool AnyDescriptorOpen() {
  return std::any_of(g_openDescriptors.begin(), g_openDescriptors.end(),
                     [](const std::atomic<int>& slot) { return slot.load() != 0; });
}

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The deadline of a wait of kForkWaitSeconds from now (the realtime
// clock, which pthread_mutex_timedlock and a default condition use).
timespec ForkWaitDeadline() {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += kForkWaitSeconds;
  return until;
}

void HoldForkGate() {
  const int saved = errno;
  ForkGate& g = g_forkGate;
  const timespec until = ForkWaitDeadline();
  t_forkHoldsGate = pthread_mutex_timedlock(&g.mutex, &until) == 0;
  if (t_forkHoldsGate) {
    g.forking = true;
    while (g.inside > 0 && pthread_cond_timedwait(&g.changed, &g.mutex, &until) == 0) {
    }
  }
  // Only with the gate held: the pipe is the holder's (a fork that gave up
  // waiting for the gate must not overwrite the pipe of the one that has it).
  if (t_forkHoldsGate && AnyDescriptorOpen() && pipe2(g_childClosed, O_CLOEXEC) != 0) {
    g_childClosed[0] = g_childClosed[1] = -1;
  }
  errno = saved;
}

void ReleaseForkGate() {
  ForkGate& g = g_forkGate;
  if (t_forkHoldsGate) {
    g.forking = false;
    pthread_cond_broadcast(&g.changed);
    pthread_mutex_unlock(&g.mutex);
  }
  t_forkHoldsGate = false;
}

// The child's one thread: no call is inside, and the condition's waiters
// (threads of the parent) do not exist here, so it starts afresh.
void ReleaseForkGateInChild() {
  ForkGate& g = g_forkGate;
  g.inside = 0;
  g.forking = false;
  pthread_cond_init(&g.changed, nullptr);
  // A mutex this fork did not get is held by a thread the child does not
  // have: it starts afresh, too.
  if (t_forkHoldsGate) {
    pthread_mutex_unlock(&g.mutex);
  } else {
    pthread_mutex_init(&g.mutex, nullptr);
  }
  t_forkHoldsGate = false;
}

void AwaitChildInParent() {
  const int saved = errno;
  // The pipe is this fork's only if it holds the gate.
  if (t_forkHoldsGate) CloseQuietly(g_childClosed[1]);
  if (t_forkHoldsGate && g_childClosed[0] >= 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(kForkWaitSeconds);
    char byte = 0;
    // Only the end of file comes: nobody writes to the pipe.
    while (WaitFor(g_childClosed[0], POLLIN, deadline) > 0 &&
           ::read(g_childClosed[0], &byte, 1) < 0 && errno == EINTR) {
    }
    CloseQuietly(g_childClosed[0]);
  }
  ReleaseForkGate();
  errno = saved;
}

void CloseDescriptorsInChild() {
  const int saved = errno;
  for (auto& slot : g_openDescriptors) {
    const int entry = slot.exchange(0);
    if (entry != 0) ::close(entry - 1);
  }
  CloseQuietly(g_childClosed[1]);
  CloseQuietly(g_childClosed[0]);
  ReleaseForkGateInChild();
  errno = saved;
}

// Before the first descriptor is opened, and outside the gate: a fork on
// another thread holds the C library's handler lock while it runs the
// handlers, and so while it waits for the gate.
void InstallForkHandlers() {
  static const int installed =
      pthread_atfork(HoldForkGate, AwaitChildInParent, CloseDescriptorsInChild);
  (void)installed;
}

// One step inside the gate: waits while a fork is in progress.
class InsideForkGate {
 public:
  InsideForkGate() {
    ForkGate& g = g_forkGate;
    pthread_mutex_lock(&g.mutex);
    while (g.forking) pthread_cond_wait(&g.changed, &g.mutex);
    ++g.inside;
    pthread_mutex_unlock(&g.mutex);
  }
  ~InsideForkGate() {
    ForkGate& g = g_forkGate;
    pthread_mutex_lock(&g.mutex);
    if (--g.inside == 0 && g.forking) pthread_cond_broadcast(&g.changed);
    pthread_mutex_unlock(&g.mutex);
  }
  InsideForkGate(const InsideForkGate&) = delete;
  InsideForkGate& operator=(const InsideForkGate&) = delete;
};

bool RegisterDescriptor(int fd) {
  for (auto& slot : g_openDescriptors) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return true;
  }
  return false;
}

void UnregisterDescriptor(int fd) {
  for (auto& slot : g_openDescriptors) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// open(2) of a port: the descriptor is registered before a fork can see it.
// A table with no free slot (more channels open at once than there are
// ports) refuses the open rather than hand out a descriptor a child would
// keep.
int OpenPortDescriptor(const char* path, int flags) {
  InstallForkHandlers();
  const InsideForkGate gate;
  const int fd = ::open(path, flags);
  if (fd < 0 || RegisterDescriptor(fd)) return fd;
  ::close(fd);
  errno = ENFILE;
  return -1;
}

// Unregistered before the close, so that a fork never closes a number the
// host reuses, and under the gate, so that no fork falls between the two.
void ClosePortDescriptor(int fd) {
  const InsideForkGate gate;
  UnregisterDescriptor(fd);
  ::close(fd);
}

// A port descriptor that closes itself unless it is released.
class PortFd {
 public:
  PortFd(const char* path, int flags) : fd_(OpenPortDescriptor(path, flags)) {}
  ~PortFd() {
    if (fd_ >= 0) ClosePortDescriptor(fd_);
  }
  PortFd(const PortFd&) = delete;
  PortFd& operator=(const PortFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Is `fd` this process's controlling terminal? TIOCGSID answers only for
// one's own terminal (and for pseudo-terminal masters, hence the session).
bool IsControllingTerminal(int fd) {
  pid_t session = 0;
  return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

// The slave side of a pseudo-terminal, where TIOCEXCL outlives its holder.
bool IsPseudoTerminalSlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const unsigned m = major(st.st_rdev);
  return m == PTY_SLAVE_MAJOR ||
         (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

}  // namespace

namespace link {

std::string PortDevice(uint32_t port) {
  char name[kDeviceNameSize];
  return FormatPortDevice(port, name, sizeof name) ? std::string(name) : std::string();
}

}  // namespace link

void CnComm::Init() {
  native_ = NativePort{};
  std::memset(deviceName_, 0, sizeof deviceName_);
}

void CnComm::Uninit() {}

bool CnComm::IsOpen() const { return native_.fd != NativePort::kClosed || net_.IsOpen(); }

bool CnComm::FormatDeviceName(uint32_t portNumber) {
  return FormatPortDevice(portNumber, deviceName_, sizeof deviceName_);
}

bool CnComm::OpenHandle() {
  using link::OpenFailure;
  // O_NONBLOCK: the open must not wait for modem lines, and all waiting is
  // done in poll under the channel's time-outs.
  PortFd fd(deviceName_, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd.get() < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO, as for a device without its
    // driver): it is there, and no serial port.
    struct stat st {};
    const bool socket = error == ENXIO && ::stat(deviceName_, &st) == 0 && S_ISSOCK(st.st_mode);
    link::SetLastOpenFailure(socket ? OpenFailure::kNotATerminal : FailureOfErrno(error));
    return false;
  }
  // Refused before anything is written or changed: a non-terminal (a
  // regular file, a directory), and the host's own terminal, whose user
  // would get frame bytes and a raw line, and whose background job would
  // be stopped by SIGTTOU.
  if (!ReadLine(fd.get(), &native_.line)) {
    link::SetLastOpenFailure(OpenFailure::kNotATerminal);
    return false;
  }
  if (IsControllingTerminal(fd.get())) {
    link::SetLastOpenFailure(OpenFailure::kControllingTerminal);
    return false;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    link::SetLastOpenFailure(FailureOfErrno(errno));
    return false;
  }
  int heldExclusively = 0;
  if (ioctl(fd.get(), TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
    link::SetLastOpenFailure(OpenFailure::kBusy);
    return false;
  }
  native_.setExclusive = !IsPseudoTerminalSlave(fd.get()) && ioctl(fd.get(), TIOCEXCL) == 0;
  native_.fd = fd.release();
  return true;
}

bool CnComm::ConfigureLine(uint32_t baudRate) {
  // The settings read by OpenHandle are the port's current ones.
  if (!WriteProbeLine(native_.fd, &native_.line, baudRate)) return false;
  native_.byteTimeNs = 10'000'000'000LL / baudRate;
  return true;
}

bool CnComm::ConfigureDriver() {
  // A USB-serial adapter's default latency timer (16 ms) would otherwise cap
  // every acknowledge round trip. Silent where the driver has no such mode.
  serial_struct serial{};
  // Close gives the port back as this call found it.
  if (ioctl(native_.fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    native_.setLowLatency = ioctl(native_.fd, TIOCSSERIAL, &serial) == 0;
  }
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
  if (net_.IsOpen()) return net_.Read(buffer, length);
  if (!IsOpen() || length == 0) return 0;
  if (LineErrorsPending()) PrintDiagnostic(kLineErrorDiagnostic);
  const auto start = Clock::now();
  std::optional<Clock::time_point> lastByte;
  uint32_t got = 0;
  int failure = 0;
  bool hungUp = false;
  // Right after a write the answer is not in yet: wait before reading,
  // which spares a read that would only say "nothing yet".
  bool wait = !native_.inputLikely;
  while (got < length) {
    if (wait) {
      const auto now = Clock::now();
      const auto left = timeouts::ReadWaitLeft(start, lastByte, now);
      if (left == timeouts::Duration::zero()) break;
      const int revents = WaitFor(native_.fd, POLLIN, now + left);
      if (revents < 0) {
        failure = errno;
        break;
      }
      if (revents == 0) continue;  // the time-out decides at the top
      // A hang-up may still leave bytes to read; the next empty read fails.
      hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    const ssize_t n = ::read(native_.fd, buffer + got, length - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      lastByte = Clock::now();
      wait = false;
      // The rest cannot cross the line faster than the baud rate allows:
      // sleep until shortly before it can be in (at most kSleepAtMost),
      // instead of waking for every byte or FIFO load, and wait in poll for
      // the last of it.
      if (got < length) {
        const auto rest = timeouts::Duration(native_.byteTimeNs * (length - got));
        const auto left = timeouts::ReadWaitLeft(start, lastByte, *lastByte);
        if (rest > kSleepAtLeast) {
          SleepUntil(*lastByte +
                     std::min<timeouts::Duration>({rest - kSleepMargin, left, kSleepAtMost}));
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN || hungUp) {
      failure = (n == 0 || errno == EAGAIN) ? EIO : errno;
      break;
    }
    wait = true;
  }
  if (failure != 0) {
    char text[64];
    std::snprintf(text, sizeof text, kReadFailedFormat, failure);
    PrintDiagnostic(text);
    Close();
    return 0;
  }
  native_.inputLikely = got == length;
  return got;
}

uint32_t CnComm::Write(const uint8_t* buffer, uint32_t length) {
  if (net_.IsOpen()) return net_.Write(buffer, length);
  if (!IsOpen() || length == 0) return 0;
  // A pending line error needs no action before a write: there is no
  // pending asynchronous write to abort here, and nothing is printed.
  (void)LineErrorsPending();
  native_.inputLikely = false;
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
      // A driver may call itself writable and still take nothing.
      if (Clock::now() >= deadline) break;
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
  net_.Close();
  if (!IsOpen()) return;
  // Discard both directions; never tcdrain, which can hang on a stalled line.
  tcflush(native_.fd, TCIOFLUSH);
  if (native_.setLowLatency) {
    serial_struct serial{};
    if (ioctl(native_.fd, TIOCGSERIAL, &serial) == 0) {
      serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
      ioctl(native_.fd, TIOCSSERIAL, &serial);
    }
  }
  if (native_.setExclusive) ioctl(native_.fd, TIOCNXCL);
  ClosePortDescriptor(native_.fd);
  native_.fd = NativePort::kClosed;
  native_.setExclusive = false;
  native_.setLowLatency = false;
}

}  // namespace zq
