#include <dirent.h>

#include "host.h"

namespace zq::test {

bool UnderWine() { return false; }

int OpenHandleCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace zq::test
