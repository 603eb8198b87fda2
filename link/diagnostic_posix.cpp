#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "diagnostic.h"

namespace zq::link {

// A pipe whose reader has gone must not kill the host with SIGPIPE: the
// signal is blocked on this thread for the write, a SIGPIPE the write raised
// is taken back, and the mask is restored; a SIGPIPE of the host's own that
// was already pending stays.
void PrintDiagnostic(const char* text) {
  sigset_t pipeOnly, before, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  std::fputs(text, stdout);
  std::fflush(stdout);
  if (!alreadyPending) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace zq::link
