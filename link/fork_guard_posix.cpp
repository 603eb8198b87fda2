// The fork gate and the registry of the channel's descriptors (fork_guard.h).
//
// Three things together keep a forked child from holding a port:
//  - every descriptor is in g_openDescriptors from the instant it exists to
//    the instant before it is closed, and the child closes all of them first
//    thing (O_CLOEXEC and SOCK_CLOEXEC alone would leave them until exec);
//  - open-and-register and unregister-and-close are one step as fork sees
//    it: callers pass through the fork gate across them, and fork (the
//    prepare handler) closes the gate and waits until no call is inside, so
//    a fork never falls between the two;
//  - the parent's fork returns only once the child has closed its copies
//    (the child closes the write end of a pipe made for the fork), so no
//    later call can meet a lock or a connection that a child has not yet
//    dropped.
// The slots are atomics because calls on several ports register at once;
// the child reads them with the gate closed, so it sees a whole table.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "cncomm.h"
#include "fork_guard.h"
#include "poll_until.h"
#include "timeouts.h"

namespace zq::link {
namespace {

using timeouts::Clock;

// The descriptors of the channels open in this process (fd + 1; 0: free):
// room for a serial port and a network connection on every port.
std::array<std::atomic<int>, 2 * kLastPort> g_openDescriptors{};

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
// copies of the descriptors are closed, the parent waits for the end of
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

// Whether `fd` is readable (data, end of file or an error) by `deadline`.
bool ReadableBy(int fd, Clock::time_point deadline) { return PollUntil(fd, POLLIN, deadline) > 0; }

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
    while (ReadableBy(g_childClosed[0], deadline) && ::read(g_childClosed[0], &byte, 1) < 0 &&
           errno == EINTR) {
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

}  // namespace

namespace detail {

int OpenRegistered(int (*open)(void* context), void* context) {
  InstallForkHandlers();
  const InsideForkGate gate;
  const int fd = open(context);
  if (fd < 0 || RegisterDescriptor(fd)) return fd;
  ::close(fd);
  errno = ENFILE;
  return -1;
}

}  // namespace detail

// Unregistered before the close, so that a fork never closes a number the
// host reuses, and under the gate, so that no fork falls between the two.
void CloseRegistered(int fd) {
  const InsideForkGate gate;
  UnregisterDescriptor(fd);
  ::close(fd);
}

}  // namespace zq::link
