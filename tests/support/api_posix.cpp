// Loads the library under test with dlopen, as a host on Linux would.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "api.h"

namespace zq::test {

const Api& api() {
  static const Api loaded = [] {
    Api a;
    const char* path = std::getenv("ZQ_TEST_LIBRARY");
    void* lib = dlopen(path != nullptr ? path : ZQ_TEST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot load the library under test: %s\n", dlerror());
      std::abort();
    }
#define ZQ_API_LOAD(name) a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));
    ZQ_FOR_EACH_EXPORT(ZQ_API_LOAD)
#undef ZQ_API_LOAD
    return a;
  }();
  return loaded;
}

}  // namespace zq::test
