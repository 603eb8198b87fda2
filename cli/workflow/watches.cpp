#include "watches.h"

#include <algorithm>
#include <cstdio>

#include "numbers.h"
#include "protocol/protocol.h"

namespace zq::cli {
namespace {

using protocol::WatchSpace;

struct SpaceName {
  const char* name;
  WatchSpace space;
  uint32_t first;
  uint32_t end;  // one past the last address
};
// "data" is internal RAM as direct addressing reaches it below the SFRs;
// "idata" all of it (indirectly, and the stack).
constexpr SpaceName kSpaceNames[] = {
    {"data", WatchSpace::kIdata, 0x00, 0x80},     {"idata", WatchSpace::kIdata, 0x00, 0x100},
    {"xdata", WatchSpace::kXdata, 0x00, 0x10000}, {"sfr", WatchSpace::kSfr, 0x80, 0x100},
    {"bit", WatchSpace::kBit, 0x00, 0x100},
};

// The byte that holds bit `bit`: 20-2F for the low 128, the SFR whose
// address is the bit's with its low three bits clear for the others.
std::pair<debug::MemorySpace, uint16_t> ByteOfBit(uint16_t bit) {
  if (bit < 0x80) return {debug::MemorySpace::kIdata, static_cast<uint16_t>(0x20 + bit / 8)};
  return {debug::MemorySpace::kSfr, static_cast<uint16_t>(bit & 0xF8)};
}

debug::MemorySpace MemoryOf(WatchSpace space) {
  switch (space) {
    case WatchSpace::kSfr:
      return debug::MemorySpace::kSfr;
    case WatchSpace::kXdata:
      return debug::MemorySpace::kXdata;
    default:
      return debug::MemorySpace::kIdata;
  }
}

// The target with a watch's bytes as they were: the old value evaluated
// as the new one is.
class Before : public debug::Target {
 public:
  Before(debug::Target& now, const RecordedBreakpoint& b) : now_(now), b_(b) {}
  std::vector<uint8_t> Read(debug::MemorySpace space, uint16_t address,
                            std::size_t length) override {
    auto bytes = now_.Read(space, address, length);
    const WatchSpace watched = protocol::WatchSpaceOf(b_.watch->head2);
    for (std::size_t i = 0; i < b_.value.size(); ++i) {
      const auto at = static_cast<uint16_t>(b_.address + i);
      if (watched == WatchSpace::kBit) {
        const auto [s, byte] = ByteOfBit(at);
        if (s != space || byte < address || byte >= address + length) continue;
        uint8_t& held = bytes[byte - address];
        const auto mask = static_cast<uint8_t>(1u << (at & 7));
        held = static_cast<uint8_t>(b_.value[i] != 0 ? held | mask : held & ~mask);
      } else if (MemoryOf(watched) == space && at >= address && at < address + length) {
        bytes[at - address] = b_.value[i];
      }
    }
    return bytes;
  }
  void Write(debug::MemorySpace, uint16_t, std::span<const uint8_t>) override {}
  uint16_t Pc() override { return now_.Pc(); }

 private:
  debug::Target& now_;
  const RecordedBreakpoint& b_;
};

std::string HexText(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (const uint8_t v : bytes) {
    char t[8];
    std::snprintf(t, sizeof t, bytes.size() == 1 ? "0x%02X" : "%02X", v);
    out += (out.empty() ? "" : " ") + std::string(t);
  }
  return out;
}

// The watch's expression as a value, where it is in scope at the stop and
// still names the watched place.
std::optional<std::string> Typed(const debug::Program& program, debug::Target& target,
                                 const RecordedBreakpoint& b) {
  const auto r = program.Evaluate(b.where, target, program.CurrentFrame(target));
  if (!r.value || !r.value->unavailable.empty()) return std::nullopt;
  const auto& l = r.value->location;
  const bool bit = protocol::WatchSpaceOf(b.watch->head2) == WatchSpace::kBit;
  if (l.address != b.address || (l.kind == debug::Location::Kind::kBit) != bit ||
      (l.kind != debug::Location::Kind::kBit && l.kind != debug::Location::Kind::kMemory)) {
    return std::nullopt;
  }
  return debug::FormatBare(*r.value);
}

}  // namespace

std::optional<engine::WatchHit> WatchReport(Session& probe) {
  const auto r = probe.ReadData(op::kReadWatchReport, 0, protocol::kWatchReportLength, {});
  if (r.at(protocol::kWatchReportSlot) == protocol::kWatchNoSlot) return std::nullopt;
  engine::WatchHit hit;
  hit.slot = r[protocol::kWatchReportSlot];
  hit.access = r[protocol::kWatchReportAccess];
  hit.head2 = protocol::WatchHead2(0, static_cast<WatchSpace>(r[protocol::kWatchReportSpace]));
  hit.address = static_cast<uint16_t>(r[protocol::kWatchReportAddress] |
                                      r[protocol::kWatchReportAddress + 1] << 8);
  return hit;
}

std::optional<engine::WatchHit> StopWatch(Context& c) {
  const auto list = RecordedBreakpoints(c.probe.PortName());
  if (std::none_of(list.begin(), list.end(),
                   [](const RecordedBreakpoint& b) { return b.watch.has_value(); })) {
    return std::nullopt;
  }
  return WatchReport(c.probe);
}

bool ProbeWatches(Session& probe) {
  try {
    const auto r = probe.ReadData(op::kReadWatchReport, 0, protocol::kWatchReportLength, {});
    return (r.at(protocol::kWatchReportCapabilities) & protocol::kWatchCapable) != 0;
  } catch (const Interrupted&) {
    throw;
  } catch (const ToolError&) {
    // Refused, or the probe is gone: the status says which (and throws
    // when it is gone).
    (void)probe.CpuDack();
    return false;
  }
}

std::string WatchSpaceName(uint8_t head2) {
  static constexpr const char* kNames[] = {"idata", "sfr", "xdata", "bit"};
  return kNames[static_cast<std::size_t>(protocol::WatchSpaceOf(head2)) & 3u];
}

uint8_t AccessBits(bool read, bool write) {
  return static_cast<uint8_t>((read ? protocol::kWatchRead : 0) |
                              (write ? protocol::kWatchWrite : 0));
}

std::optional<WatchTarget> WatchAddress(const std::string& text, uint32_t bytes, uint8_t access,
                                        std::string& error) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string name = text.substr(0, colon);
  if (name == "code") {
    error =
        "code memory does not change while the program runs; a watch covers data memory "
        "(data, idata, xdata, sfr, bit)";
    return WatchTarget{};
  }
  const auto* s = std::find_if(std::begin(kSpaceNames), std::end(kSpaceNames),
                               [&](const SpaceName& n) { return name == n.name; });
  if (s == std::end(kSpaceNames)) return std::nullopt;
  const auto address = ParseValue(text.substr(colon + 1));
  if (!address || bytes == 0 || *address < s->first || *address + bytes > s->end) {
    char range[48];
    std::snprintf(range, sizeof range, "0x%02X-0x%02X", s->first, s->end - 1);
    const std::string at = EscapeControls(text.substr(colon + 1));
    error = (address ? Count(bytes, s->space == WatchSpace::kBit ? "bit" : "byte") + " from " + at +
                           ": outside "
                     : at + " is no address of ") +
            s->name + " (" + range + ")";
    return WatchTarget{};
  }
  WatchTarget t;
  t.watch = {protocol::WatchHead2(access, s->space), static_cast<uint16_t>(bytes)};
  t.address = static_cast<uint16_t>(*address);
  t.what = EscapeControls(text);
  return t;
}

std::optional<WatchTarget> WatchExpression(const debug::Program& program, debug::Target& target,
                                           const std::string& expression, uint8_t access,
                                           std::string& error, const debug::Frame* frame) {
  const auto r =
      program.Evaluate(expression, target, frame ? *frame : program.CurrentFrame(target));
  if (!r.value) {
    error = r.error;
    return std::nullopt;
  }
  const debug::Value& v = *r.value;
  const auto& l = v.location;
  WatchTarget t;
  t.what = EscapeControls(expression);
  t.typed = true;
  switch (l.kind) {
    case debug::Location::Kind::kRegister: {
      std::string registers;
      for (const auto& reg : l.registers) registers += (registers.empty() ? "" : ", ") + reg;
      error = t.what + " is kept in registers (" + registers +
              "), not in memory: the probe watches memory only";
      return std::nullopt;
    }
    case debug::Location::Kind::kNone:
      error = t.what + " has no place in memory" +
              (v.unavailable.empty() ? std::string() : ": " + v.unavailable);
      return std::nullopt;
    case debug::Location::Kind::kBit:
      t.watch = {protocol::WatchHead2(access, WatchSpace::kBit), 1};
      t.address = l.address;
      return t;
    case debug::Location::Kind::kMemory:
      break;
  }
  WatchSpace space = WatchSpace::kIdata;
  switch (l.space) {
    case debug::MemorySpace::kCode:
      error = t.what + " is in code memory, which does not change while the program runs";
      return std::nullopt;
    case debug::MemorySpace::kSfr:
      space = WatchSpace::kSfr;
      break;
    case debug::MemorySpace::kXdata:
      space = WatchSpace::kXdata;
      break;
    case debug::MemorySpace::kIdata:
      break;
  }
  const uint32_t size = std::max<uint32_t>(v.type.size, 1);
  const uint32_t end = space == WatchSpace::kXdata ? 0x10000 : 0x100;
  t.watch = {protocol::WatchHead2(access, space),
             static_cast<uint16_t>(std::min<uint32_t>(size, end - l.address))};
  t.address = l.address;
  return t;
}

std::vector<uint8_t> WatchedBytes(debug::Target& target, const RecordedBreakpoint& b) {
  if (!b.watch) return {};
  const WatchSpace space = protocol::WatchSpaceOf(b.watch->head2);
  if (space != WatchSpace::kBit) return target.Read(MemoryOf(space), b.address, b.watch->bytes);
  std::vector<uint8_t> bits;
  for (uint32_t i = 0; i < b.watch->bytes; ++i) {
    const auto bit = static_cast<uint16_t>(b.address + i);
    const auto [s, byte] = ByteOfBit(bit);
    bits.push_back((target.Read(s, byte, 1).at(0) >> (bit & 7)) & 1u);
  }
  return bits;
}

std::string WatchChange(const debug::Program* program, debug::Target& target, RecordedBreakpoint& b,
                        uint8_t access) {
  std::string text = EscapeControls(b.where) + " ";
  const auto now = WatchedBytes(target, b);
  std::optional<std::string> after = program ? Typed(*program, target, b) : std::nullopt;
  if ((access & protocol::kWatchWrite) != 0) {
    std::optional<std::string> before;
    if (after) {
      Before old(target, b);
      before = Typed(*program, old, b);
    }
    if (!after || !before || b.value.size() != now.size()) {
      before = b.value.size() == now.size() ? HexText(b.value) : "?";
      after = HexText(now);
    }
    text += *before + " -> " + *after;
  } else {
    text += "read (" + (after ? *after : HexText(now)) + ")";
  }
  b.value = now;
  return text;
}

std::string WatchListed(const RecordedBreakpoint& b) {
  if (!b.watch) return {};
  const auto space = protocol::WatchSpaceOf(b.watch->head2);
  const uint8_t access = protocol::WatchAccessOf(b.watch->head2);
  char at[16];
  std::snprintf(at, sizeof at, space == WatchSpace::kXdata ? "0x%04X" : "0x%02X", b.address);
  return "watchpoint " + EscapeControls(b.where) + " (" + WatchSpaceName(b.watch->head2) + " " +
         at + ", " + Count(b.watch->bytes, space == WatchSpace::kBit ? "bit" : "byte") + ", " +
         (access == protocol::kWatchRead    ? "read"
          : access == protocol::kWatchWrite ? "write"
                                            : "access") +
         ")";
}

std::string WatchDescribed(const RecordedBreakpoint& b) {
  std::string text = "watchpoint " + std::to_string(b.number) + ": " + EscapeControls(b.where);
  const uint8_t access = b.watch ? protocol::WatchAccessOf(b.watch->head2) : 0;
  if (access == protocol::kWatchRead) text += " (read)";
  if (access == (protocol::kWatchRead | protocol::kWatchWrite)) text += " (access)";
  if (!b.condition.empty()) text += " if " + EscapeControls(b.condition);
  return text;
}

}  // namespace zq::cli
