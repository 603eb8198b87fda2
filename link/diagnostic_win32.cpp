#include <cstdio>

#include "diagnostic.h"

namespace zq::link {

void PrintDiagnostic(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace zq::link
