#include "framing.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace zq::cli::dap {
namespace {

constexpr std::string_view kTypeField = "Content-Type:";
constexpr std::string_view kLengthField = "Content-Length:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string Bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The byte count of a header's Content-Length field, or why there is none.
std::optional<std::size_t> BodyLength(std::string_view header, std::string& error) {
  std::optional<std::size_t> length;
  while (!header.empty()) {
    const auto end = header.find("\r\n");
    const std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
    if (line.substr(0, kLengthField.size()) != kLengthField) continue;  // Content-Type and such
    std::string_view value = line.substr(kLengthField.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::size_t n = 0;
    bool digits = !value.empty() && value.size() <= 9;
    for (const char ch : value) {
      if (ch < '0' || ch > '9') digits = false;
      if (digits) n = n * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (!digits) {
      error = "the header's Content-Length \"" + std::string(value) + "\" is not a byte count";
      return std::nullopt;
    }
    if (n > kMaxBody) {
      error = "the header's Content-Length " + std::to_string(n) + " is more than the " +
              Bytes(kMaxBody) + " a message may have";
      return std::nullopt;
    }
    length = n;
  }
  if (!length) error = "a message header without Content-Length";
  return length;
}

enum class FieldKind { kKnown, kPartial, kOther };

// Whether `text` starts with a header field of the protocol, or may once
// more bytes come.
FieldKind Field(std::string_view text) {
  for (const std::string_view name : {kLengthField, kTypeField}) {
    if (text.substr(0, name.size()) == name) return FieldKind::kKnown;
    if (text.size() < name.size() && name.substr(0, text.size()) == text)
      return FieldKind::kPartial;
  }
  return FieldKind::kOther;
}

}  // namespace

std::string Frame(std::string_view body) {
  std::string out = std::string(kLengthField) + " " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

void FrameReader::Feed(std::string_view bytes) { buffer_.append(bytes); }

bool FrameReader::SkipToHeader(std::size_t from) {
  const auto at = buffer_.find(kLengthField, from);
  if (at == std::string::npos) {
    buffer_.clear();
    return false;
  }
  buffer_.erase(0, at);
  return true;
}

FrameReader::Item FrameReader::Fail(std::string why) {
  afterError_ = true;
  return Item{{}, std::move(why)};
}

std::optional<FrameReader::Item> FrameReader::Next() {
  while (!buffer_.empty()) {
    // Blank lines between messages are harmless.
    const auto start = buffer_.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      buffer_.clear();
      return std::nullopt;
    }
    buffer_.erase(0, start);
    if (const auto field = Field(buffer_); field != FieldKind::kKnown) {
      if (field == FieldKind::kPartial) return std::nullopt;
      // Bytes that are no header (the rest of a body whose length was
      // given short, or noise): everything up to the next header goes.
      const std::size_t before = buffer_.size();
      const auto at = buffer_.find(kLengthField);
      if (at == std::string::npos && before <= kMaxHeader) return std::nullopt;
      if (at == std::string::npos) {
        buffer_.clear();
      } else {
        buffer_.erase(0, at);
      }
      if (std::exchange(afterError_, true)) continue;
      return Item{{}, Bytes(before - buffer_.size()) + " without a message header skipped"};
    }
    const auto headerEnd = buffer_.find(kHeaderEnd);
    if (headerEnd == std::string::npos) {
      if (buffer_.size() <= kMaxHeader) return std::nullopt;
      SkipToHeader(1);
      return Fail("a message header longer than " + Bytes(kMaxHeader));
    }
    std::string error;
    const auto length = BodyLength(std::string_view(buffer_).substr(0, headerEnd), error);
    const std::size_t bodyStart = headerEnd + kHeaderEnd.size();
    if (!length) {
      buffer_.erase(0, bodyStart);
      return Fail(error);
    }
    if (buffer_.size() - bodyStart < *length) return std::nullopt;
    std::string body = buffer_.substr(bodyStart, *length);
    if (nlohmann::json::accept(body)) {
      buffer_.erase(0, bodyStart + *length);
      afterError_ = false;
      return Item{std::move(body), {}};
    }
    // A length longer than the message takes in the next one's header.
    if (const auto inner = body.find(kLengthField); inner != std::string::npos) {
      buffer_.erase(0, bodyStart + inner);
      return Fail("the header's Content-Length " + std::to_string(*length) +
                  " is more than the message's " + Bytes(inner));
    }
    buffer_.erase(0, bodyStart + *length);
    std::string why;
    try {
      const auto parsed = nlohmann::json::parse(body);
      why = parsed.dump();  // not reached: accept() said no
    } catch (const nlohmann::json::exception& e) {
      why = e.what();
    }
    return Fail("the message is not JSON (" + why + ")");
  }
  return std::nullopt;
}

std::optional<FrameReader::Item> FrameReader::Stalled() {
  if (auto item = Next()) return item;
  if (buffer_.empty()) return std::nullopt;
  const auto headerEnd = buffer_.find(kHeaderEnd);
  if (headerEnd == std::string::npos ||
      buffer_.compare(0, kLengthField.size(), kLengthField) != 0) {
    const std::size_t n = buffer_.size();
    buffer_.clear();
    return Fail(Bytes(n) + " without a whole message header skipped");
  }
  std::string error;
  const auto length = BodyLength(std::string_view(buffer_).substr(0, headerEnd), error);
  const std::size_t bodyStart = headerEnd + kHeaderEnd.size();
  const std::size_t have = buffer_.size() - bodyStart;
  if (!SkipToHeader(bodyStart)) buffer_.clear();
  return Fail("the header's Content-Length " + (length ? std::to_string(*length) : "?") +
              " is more than the " + Bytes(have) + " that came");
}

}  // namespace zq::cli::dap
