// UTF-8 <-> UTF-16 conversion for profile values, console output and paths.
#pragma once

#include <string>
#include <string_view>

namespace zq::ini {

// Malformed input (a bad UTF-8 sequence, a lone surrogate) becomes U+FFFD, so
// the conversions never fail.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace zq::ini
