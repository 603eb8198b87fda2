#include <windows.h>

#include <string>

#include "console.h"
#include "text.h"

namespace zq::ini {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// On a console the text goes out as wide characters, so it shows whatever
// the console's code page; redirected, it is UTF-8.
void PrintTo(DWORD stream, std::u16string_view text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()),
                  static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string utf8 = Utf16ToUtf8(text);
  WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void PrintToStdout(std::u16string_view text) { PrintTo(STD_OUTPUT_HANDLE, text); }
void PrintToStderr(std::u16string_view text) { PrintTo(STD_ERROR_HANDLE, text); }

bool HaveModuleHandle() { return GetModuleHandleW(nullptr) != nullptr; }

}  // namespace zq::ini
