// One wait for a descriptor, for the POSIX channel, sockets and fork guard.
#pragma once

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "timeouts.h"

namespace zq::link {

// poll's revents for `events` on `fd` by `deadline`; 0 on time-out, -1 on
// failure. Resumes after signals with the time that remains.
inline int PollUntil(int fd, short events, timeouts::Clock::time_point deadline) {
  for (;;) {
    const auto ts = timeouts::ToTimespec<timespec>(deadline - timeouts::Clock::now());
    pollfd p{fd, events, 0};
    const int n = ppoll(&p, 1, &ts, nullptr);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace zq::link
