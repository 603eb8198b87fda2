// Any TOOLS.INI and any sequence of the tool's reads and writes through the
// profile engine: no crash, no hang, an untouched file comes back byte for
// byte, a write changes at most the one line it is about, and a value
// written reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "profile.h"

namespace {

using zq::ini::Profile;

// Names and values the tool itself could write: no blanks at the ends, no
// quotes around, no line breaks, at most what a read yields.
std::u16string Token(FuzzedDataProvider& in, std::size_t max, bool value) {
  static constexpr char16_t kNameChars[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
  static constexpr char16_t kValueChars[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.()\\=[];\" '";
  const std::u16string_view chars = value ? kValueChars : kNameChars;
  std::u16string out;
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(value ? 0 : 1, max);
  for (std::size_t i = 0; i < n; ++i) {
    out += chars[in.ConsumeIntegralInRange<std::size_t>(0, chars.size() - 1)];
  }
  if (value) {
    // Values with blank or quote ends are read back trimmed; keep them plain.
    while (!out.empty() && (out.front() == u' ' || out.front() == u'"' || out.front() == u'\'')) {
      out.erase(0, 1);
    }
    while (!out.empty() && (out.back() == u' ' || out.back() == u'"' || out.back() == u'\'')) {
      out.pop_back();
    }
  }
  return out;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Everything of `before` that `after` does not keep as it was lies within
// one line of `before`.
bool ChangesAtMostOneLine(const std::string& before, const std::string& after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  for (std::size_t i = prefix; i < before.size() - suffix; ++i) {
    if (IsLineBreak(before[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string file = in.ConsumeRandomLengthString(4096);
  Profile profile = Profile::Parse(file);
  if (profile.Bytes() != file) std::abort();  // nothing written, nothing changed

  const bool byteOriented = profile.encoding() != zq::ini::TextEncoding::kUtf16Le;
  for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
    const std::u16string section = Token(in, 12, false);
    const std::u16string key = Token(in, 12, false);
    if (in.ConsumeBool()) {
      (void)profile.Read(section, key);
      continue;
    }
    const std::u16string value = Token(in, zq::ini::kReadLimit, true);
    const std::string before = profile.Bytes();
    profile.Write(section, key, value);
    if (profile.Read(section, key) != value) std::abort();
    if (byteOriented && !ChangesAtMostOneLine(before, profile.Bytes())) std::abort();
    // What the engine wrote parses back to the same file.
    if (Profile::Parse(profile.Bytes()).Bytes() != profile.Bytes()) std::abort();
  }
  return 0;
}
