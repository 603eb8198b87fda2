#include "intel_hex.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "numbers.h"

namespace zq::cli {
namespace {

enum RecordType : uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kSegmentAddress = 0x02,
  kStartSegment = 0x03,
  kLinearAddress = 0x04,
  kStartLinear = 0x05,
};

struct Record {
  uint8_t type = 0;
  uint16_t offset = 0;
  std::vector<uint8_t> data;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One record from one line, or the reason it is not one.
std::optional<Record> DecodeLine(std::string_view line, std::string& why) {
  if (line.front() != ':') {
    why = "malformed record: it does not start with ':'";
    return std::nullopt;
  }
  line.remove_prefix(1);
  if (line.size() % 2 != 0 || line.size() < 10) {
    why = "malformed record: " + std::to_string(line.size()) +
          " hex digits after ':' (an even number, at least 10, is needed)";
    return std::nullopt;
  }
  if (line.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    why = "malformed record: a character that is not a hex digit";
    return std::nullopt;
  }
  const auto bytes = *ParseHexBytes(line);
  const std::size_t count = bytes[0];
  if (bytes.size() != count + 5) {
    why = "malformed record: its length byte says " + std::to_string(count) + " data bytes, " +
          std::to_string(bytes.size() - 5) + " are given";
    return std::nullopt;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const auto expected = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  if (bytes.back() != expected) {
    why =
        "bad checksum " + Hex8(bytes.back()) + " (the record's bytes give " + Hex8(expected) + ")";
    return std::nullopt;
  }
  Record r;
  r.offset = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  r.type = bytes[3];
  r.data.assign(bytes.begin() + 4, bytes.end() - 1);
  return r;
}

std::optional<std::size_t> RequiredLength(uint8_t type) {
  switch (type) {
    case kEndOfFile:
      return 0;
    case kSegmentAddress:
    case kLinearAddress:
      return 2;
    case kStartSegment:
    case kStartLinear:
      return 4;
    default:
      return std::nullopt;
  }
}

}  // namespace

ImageResult ParseIntelHex(std::string_view text) {
  ImageResult result;
  ImageBuilder builder;
  uint32_t base = 0;
  std::size_t lineNumber = 0;
  auto fail = [&](const std::string& why) {
    result.error = "line " + std::to_string(lineNumber) + ": " + why;
    return result;
  };
  while (!text.empty()) {
    ++lineNumber;
    const auto newline = text.find('\n');
    const auto line = Trim(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty()) continue;
    std::string why;
    const auto record = DecodeLine(line, why);
    if (!record) return fail(why);
    if (record->type == kData) {
      for (std::size_t i = 0; i < record->data.size(); ++i) {
        const uint32_t address = base + record->offset + static_cast<uint32_t>(i);
        if (address >= kCodeSpace) {
          return fail("data at " + Hex16(address) + " lies beyond the 64 KiB code space");
        }
        if (!builder.Put(address, record->data[i])) {
          return fail("address " + Hex16(address) + " is given a second time");
        }
      }
      continue;
    }
    const auto length = RequiredLength(record->type);
    if (!length) return fail("unknown record type " + Hex8(record->type));
    if (record->data.size() != *length) {
      return fail("malformed record: type " + Hex8(record->type) + " carries " +
                  std::to_string(*length) + " data bytes, not " +
                  std::to_string(record->data.size()));
    }
    const uint32_t value = *length == 2 ? (record->data[0] << 8 | record->data[1]) : 0;
    switch (record->type) {
      case kEndOfFile:
        result.image = builder.Build();
        return result;
      case kSegmentAddress:
        base = value << 4;
        break;
      case kLinearAddress:
        base = value << 16;
        break;
      default:
        break;  // start addresses mean nothing to a probe
    }
  }
  result.error = "no end-of-file record (:00000001FF) after line " + std::to_string(lineNumber);
  return result;
}

std::string WriteIntelHex(const Image& image, std::size_t bytesPerLine) {
  bytesPerLine = std::clamp<std::size_t>(bytesPerLine, 1, 255);
  std::string out;
  auto record = [&](uint32_t offset, uint8_t type, std::span<const uint8_t> data) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    out += ':' + HexString(bytes) + '\n';
  };
  for (const auto& s : image.segments) {
    for (std::size_t i = 0; i < s.data.size(); i += bytesPerLine) {
      const std::size_t n = std::min(bytesPerLine, s.data.size() - i);
      record(s.address + static_cast<uint32_t>(i), kData, std::span(s.data).subspan(i, n));
    }
  }
  record(0, kEndOfFile, {});
  return out;
}

}  // namespace zq::cli
