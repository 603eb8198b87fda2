// Text the tool prints: hex dumps, the progress line and JSON objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zq::cli {

// 16 bytes per line: "0x0100  02 00 06 ...  |..u.....|", address first.
std::string HexDump(uint32_t address, std::span<const uint8_t> bytes);

// One state of the progress bar, without carriage return or newline:
// "program [##########----------]  2048/4096 B  10.2 KiB/s  0:01 left".
std::string ProgressLine(std::string_view label, std::size_t done, std::size_t total,
                         std::chrono::milliseconds elapsed);

// "1.5 KiB/s"-style rate of `bytes` over `elapsed`.
std::string RateText(std::size_t bytes, std::chrono::milliseconds elapsed);

// A flat JSON object, members in the order added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, int64_t value);
  JsonObject& Add(std::string_view key, bool value);
  // A member whose value is already JSON text (an array or object).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  [[nodiscard]] std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// The length of the well-formed UTF-8 sequence of two to four bytes at
// `text[at]`, with its code point in `code`; 0 where there is none (ASCII,
// or bytes that are no UTF-8).
std::size_t Utf8Sequence(std::string_view text, std::size_t at, uint32_t& code);

}  // namespace zq::cli
