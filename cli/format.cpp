#include "format.h"

#include <algorithm>
#include <cstdio>

#include "numbers.h"

namespace zq::cli {

std::string HexDump(uint32_t address, std::span<const uint8_t> bytes) {
  std::string out;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    const auto row = bytes.subspan(line, std::min<std::size_t>(16, bytes.size() - line));
    char head[16];
    std::snprintf(head, sizeof head, "0x%04X ", static_cast<unsigned>(address + line) & 0xFFFF);
    out += head;
    std::string ascii;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 8) out += ' ';
      if (i < row.size()) {
        out += ' ' + HexString(row.subspan(i, 1));
        ascii += (row[i] >= 0x20 && row[i] < 0x7F) ? static_cast<char>(row[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + ascii + "|\n";
  }
  return out;
}

std::string RateText(std::size_t bytes, std::chrono::milliseconds elapsed) {
  const double seconds = std::max<double>(static_cast<double>(elapsed.count()), 1.0) / 1000.0;
  const double rate = static_cast<double>(bytes) / seconds;
  char s[32];
  if (rate >= 1024.0) {
    std::snprintf(s, sizeof s, "%.1f KiB/s", rate / 1024.0);
  } else {
    std::snprintf(s, sizeof s, "%.0f B/s", rate);
  }
  return s;
}

std::string ProgressLine(std::string_view label, std::size_t done, std::size_t total,
                         std::chrono::milliseconds elapsed) {
  constexpr std::size_t kWidth = 24;
  const std::size_t filled = total == 0 ? kWidth : std::min(kWidth, done * kWidth / total);
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '-');
  std::string left = "--:--";
  if (done > 0 && done <= total) {
    const auto ms =
        elapsed.count() * static_cast<long long>(total - done) / static_cast<long long>(done);
    const long long s = (ms + 999) / 1000;
    char t[32];
    std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
    left = t;
  }
  char counts[64];
  std::snprintf(counts, sizeof counts, "%zu/%zu B", done, total);
  return std::string(label) + " [" + bar + "]  " + counts + "  " + RateText(done, elapsed) + "  " +
         left + " left";
}

std::size_t Utf8Sequence(std::string_view text, std::size_t at, uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t n = lead >= 0xF0 && lead <= 0xF4  ? 4
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                                                      : 0;
  if (n == 0 || at + n > text.size()) return 0;
  code = lead & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t code = 0;
    if (const std::size_t n = Utf8Sequence(text, i, code); n > 0) {
      // A UTF-8 character (a source line's, a file name's) as itself, in
      // ASCII: \uXXXX, beyond the first plane as its surrogate pair.
      char u[16];
      if (code > 0xFFFF) {
        code -= 0x10000;
        std::snprintf(u, sizeof u, "\\u%04x\\u%04x", 0xD800 + (code >> 10),
                      0xDC00 + (code & 0x3FF));
      } else {
        std::snprintf(u, sizeof u, "\\u%04x", code);
      }
      out += u;
      i += n - 1;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control bytes and other bytes beyond ASCII (a probe's text is
        // not known to be UTF-8) are escaped, so the output is always valid.
        if (const auto b = static_cast<unsigned char>(c); b < 0x20 || b >= 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(b));
          out += u;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonObject::Key(std::string_view key) {
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key) + ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

}  // namespace zq::cli
