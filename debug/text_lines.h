// Splitting tool output (linker maps, .cdb files) into lines.
#pragma once

#include <string_view>

namespace zq::debug {

// The next line of `text`, taken off its front, whichever line end it uses:
// LF, CR LF, or a lone CR (old Mac editors).
inline std::string_view NextLine(std::string_view& text) {
  const auto end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, end);
  if (end == std::string_view::npos) {
    text = {};
  } else {
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return line;
}

}  // namespace zq::debug
