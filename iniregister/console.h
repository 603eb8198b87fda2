// Console output and the start-up check, one whole implementation per
// platform (console_posix.cpp, console_win32.cpp).
#pragma once

#include <string_view>

namespace zq::ini {

// Windows shows the text on a console with wide-character output and writes
// UTF-8 when the stream is redirected; POSIX writes UTF-8.
void PrintToStdout(std::u16string_view text);
void PrintToStderr(std::u16string_view text);

// Whether the program's own module handle can be had (always on POSIX).
bool HaveModuleHandle();

}  // namespace zq::ini
