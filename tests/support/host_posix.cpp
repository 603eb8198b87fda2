#include <dirent.h>
#include <stdlib.h>

#include <string>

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

bool MapPort(unsigned port, const char* path) {
  const std::string name = "ZQEMU_COM" + std::to_string(port);
  return (*path == '\0' ? unsetenv(name.c_str()) : setenv(name.c_str(), path, 1)) == 0;
}

}  // namespace zq::test
