// Fork safety for the channel's descriptors (serial ports and network
// sockets), POSIX only: a host that forks while one of its threads holds a
// port must not leave the child a copy that keeps the port (a serial port's
// flock, a port server's one connection) from the parent's next call.
//
// Every descriptor opened through OpenRegistered is registered from the
// instant it exists to the instant before CloseRegistered closes it; a
// forked child closes all of them first thing (the close-on-exec flag alone
// would leave them until an exec); a fork never falls between an open and
// its registration or between an unregistration and its close; and the
// parent's fork returns only once the child has closed its copies.
#pragma once

#include <type_traits>

namespace zq::link {

namespace detail {
int OpenRegistered(int (*open)(void* context), void* context);
}  // namespace detail

// Calls `open` (which makes a descriptor, with its close-on-exec flag, or
// returns -1 with errno set) and registers the descriptor, as one step for
// a fork. A registry with no free slot refuses the descriptor: it is closed
// and -1 returned with errno ENFILE, rather than handed out for a child to
// keep.
template <typename Open>
int OpenRegistered(Open&& open) {
  using Callable = std::remove_reference_t<Open>;
  return detail::OpenRegistered(
      [](void* context) -> int { return (*static_cast<Callable*>(context))(); }, &open);
}

// Unregisters and closes `fd` (from OpenRegistered), as one step for a fork.
void CloseRegistered(int fd);

}  // namespace zq::link
