#include <cstdio>
#include <string>

#include "console.h"
#include "text.h"

namespace zq::ini {
namespace {

void PrintTo(std::FILE* stream, std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void PrintToStdout(std::u16string_view text) { PrintTo(stdout, text); }
void PrintToStderr(std::u16string_view text) { PrintTo(stderr, text); }

bool HaveModuleHandle() { return true; }

}  // namespace zq::ini
