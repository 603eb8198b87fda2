#include "profile.h"

#include <optional>
#include <vector>

#include "text.h"

namespace zq::ini {
namespace {

using Units = std::u16string_view;

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c; }

bool SameName(Units a, Units b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

Units Trim(Units s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the text: its content is [begin, end), its line end [end, next).
struct Line {
  std::size_t begin;
  std::size_t end;
  std::size_t next;
  bool HasLineEnd() const { return next != end; }
};

std::vector<Line> SplitLines(Units text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && text[end] != kCr && text[end] != kLf) ++end;
    std::size_t next = end;
    if (next < text.size()) {
      next += (text[next] == kCr && next + 1 < text.size() && text[next + 1] == kLf) ? 2 : 1;
    }
    lines.push_back({begin, end, next});
    begin = next;
  }
  return lines;
}

// What a line is, and where its name (and for a key, its value) stands.
struct Parsed {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  Units name;
  std::size_t nameBegin = 0;   // offset of the name in the text (keys)
  std::size_t valueBegin = 0;  // offset after the '=' (keys)
};

Parsed ParseLine(Units text, const Line& line) {
  const Units content = text.substr(line.begin, line.end - line.begin);
  Parsed parsed;
  std::size_t first = 0;
  while (first < content.size() && IsBlank(content[first])) ++first;
  if (first == content.size()) return parsed;  // blank line
  if (content[first] == u'[') {
    const std::size_t close = content.rfind(u']');
    if (close != Units::npos && close > first) {
      parsed.kind = Parsed::kSection;
      parsed.name = Trim(content.substr(first + 1, close - first - 1));
      return parsed;
    }
  }
  if (content[first] == u';') return parsed;  // comment
  const std::size_t equals = content.find(u'=');
  if (equals == Units::npos) return parsed;
  parsed.kind = Parsed::kKey;
  parsed.name = Trim(content.substr(0, equals));
  parsed.nameBegin = line.begin + static_cast<std::size_t>(parsed.name.data() - content.data());
  parsed.valueBegin = line.begin + equals + 1;
  return parsed;
}

// Where a section stands: the index of its header and one past its last line.
struct SectionSpan {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionSpan> FindSection(Units text, const std::vector<Line>& lines, Units name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed header = ParseLine(text, lines[i]);
    if (header.kind != Parsed::kSection || !SameName(header.name, name)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && ParseLine(text, lines[end]).kind != Parsed::kSection) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(Units text, const std::vector<Line>& lines,
                                   const SectionSpan& span, Units name) {
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const Parsed parsed = ParseLine(text, lines[i]);
    if (parsed.kind == Parsed::kKey && SameName(parsed.name, name)) return i;
  }
  return std::nullopt;
}

bool IsBlankLine(Units text, const Line& line) {
  return Trim(text.substr(line.begin, line.end - line.begin)).empty();
}

}  // namespace

Profile Profile::Parse(std::string_view bytes) {
  Profile profile;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    profile.encoding_ = TextEncoding::kUtf16Le;
    std::size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      profile.units_.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    }
    if (i < bytes.size()) profile.oddByte_ = bytes.substr(i);
    return profile;
  }
  std::size_t start = 0;
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    profile.encoding_ = TextEncoding::kUtf8;
    start = 3;
  }
  profile.units_.reserve(bytes.size() - start);
  for (std::size_t i = start; i < bytes.size(); ++i) profile.units_.push_back(byte(i));
  return profile;
}

std::string Profile::Bytes() const {
  std::string bytes;
  switch (encoding_) {
    case TextEncoding::kUtf16Le:
      bytes = "\xFF\xFE";
      for (char16_t unit : units_) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      bytes += oddByte_;
      return bytes;
    case TextEncoding::kUtf8:
      bytes = "\xEF\xBB\xBF";
      break;
    case TextEncoding::kBytes:
      break;
  }
  for (char16_t unit : units_) bytes.push_back(static_cast<char>(unit));
  return bytes;
}

std::u16string Profile::Encode(std::u16string_view text) const {
  switch (encoding_) {
    case TextEncoding::kUtf16Le:
      return std::u16string(text);
    case TextEncoding::kUtf8: {
      std::u16string units;
      for (char c : Utf16ToUtf8(text)) units.push_back(static_cast<unsigned char>(c));
      return units;
    }
    case TextEncoding::kBytes:
      break;
  }
  // 8-bit text: a character beyond one byte has no faithful form; it becomes
  // '?', as a code-page conversion would do.
  std::u16string units;
  for (char16_t c : text) units.push_back(c <= 0xFF ? c : u'?');
  return units;
}

std::u16string Profile::Decode(std::u16string_view units) const {
  if (encoding_ != TextEncoding::kUtf8) return std::u16string(units);
  std::string bytes;
  for (char16_t unit : units) bytes.push_back(static_cast<char>(unit));
  return Utf8ToUtf16(bytes);
}

std::u16string Profile::LineEnd() const {
  const std::size_t at = units_.find_first_of(u"\r\n");
  if (at == std::u16string::npos) return u"\r\n";
  if (units_[at] == kLf) return u"\n";
  return (at + 1 < units_.size() && units_[at + 1] == kLf) ? u"\r\n" : u"\r";
}

std::u16string Profile::Read(std::u16string_view section, std::u16string_view key) const {
  const std::vector<Line> lines = SplitLines(units_);
  const auto span = FindSection(units_, lines, Encode(section));
  if (!span) return {};
  const auto index = FindKey(units_, lines, *span, Encode(key));
  if (!index) return {};
  const Line& line = lines[*index];
  const std::size_t valueBegin = ParseLine(units_, line).valueBegin;
  const std::u16string decoded = Decode(Units(units_).substr(valueBegin, line.end - valueBegin));
  Units value = Trim(decoded);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value.substr(0, kReadLimit));
}

void Profile::Write(std::u16string_view section, std::u16string_view key,
                    std::u16string_view value) {
  const std::u16string lineEnd = LineEnd();
  const std::u16string encodedKey = Encode(key);
  const std::vector<Line> lines = SplitLines(units_);
  const auto span = FindSection(units_, lines, Encode(section));

  if (!span) {
    std::u16string added;
    if (!lines.empty() && !lines.back().HasLineEnd()) added += lineEnd;
    added += u"[" + Encode(section) + u"]" + lineEnd;
    added += encodedKey + u"=" + Encode(value) + lineEnd;
    units_ += added;
    return;
  }

  if (const auto index = FindKey(units_, lines, *span, encodedKey)) {
    const Line& line = lines[*index];
    const Parsed parsed = ParseLine(units_, line);
    const std::u16string replacement = std::u16string(parsed.name) + u"=" + Encode(value);
    units_.replace(line.begin, line.end - line.begin, replacement);
    return;
  }

  std::size_t last = span->header;
  for (std::size_t i = span->header + 1; i < span->end; ++i) {
    if (!IsBlankLine(units_, lines[i])) last = i;
  }
  const Line& after = lines[last];
  std::u16string added = encodedKey + u"=" + Encode(value) + lineEnd;
  if (!after.HasLineEnd()) added = lineEnd + added;  // the file's last line
  units_.insert(after.next, added);
}

}  // namespace zq::ini
