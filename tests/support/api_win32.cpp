// Loads the library under test with LoadLibraryA, as a Windows host would:
// zqemu.dll beside the test program, unless ZQ_TEST_LIBRARY names another.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api.h"

namespace zq::test {
namespace {

std::string LibraryPath() {
  if (const char* path = std::getenv("ZQ_TEST_LIBRARY")) return path;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n);
  dir.erase(dir.find_last_of("\\/") + 1);
  return dir + "zqemu.dll";
}

}  // namespace

const Api& api() {
  static const Api loaded = [] {
    Api a;
    const std::string path = LibraryPath();
    const HMODULE lib = LoadLibraryA(path.c_str());
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot load the library under test %s: error %lu\n", path.c_str(),
                   GetLastError());
      std::abort();
    }
// void (*)() first: the generic function pointer type, whose casts are exempt
// from the incompatible-function-type warning.
#define ZQ_API_LOAD(name)                      \
  a.name = reinterpret_cast<decltype(a.name)>( \
      reinterpret_cast<void (*)()>(GetProcAddress(lib, #name)));
    ZQ_FOR_EACH_EXPORT(ZQ_API_LOAD)
#undef ZQ_API_LOAD
    return a;
  }();
  return loaded;
}

}  // namespace zq::test
