#include "helpers.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "memory.h"
#include "numbers.h"
#include "platform.h"
#include "suggest.h"
#include "symbolic.h"

namespace zq::cli {
namespace {

// The pair with which the debugger host reaches the target's small separate
// area (addresses below 0x100).
constexpr Session::IndirectPair kAreaPair{op::kAreaIndirectAddress, op::kAreaIndirectData};

}  // namespace

uint32_t Value(const std::string& text, const char* what, uint32_t max) {
  const auto v = ParseValue(text, max);
  if (!v) Usage(std::string(what) + " " + text + ": give a value from 0 to " + HexWidth(max, max));
  return *v;
}

uint32_t Length(const std::string& text, const char* what) {
  const auto v = ParseValue(text, kCodeSpace);
  if (!v || *v == 0) {
    Usage(std::string(what) + " " + text + ": give a length from 1 to " +
          std::to_string(kCodeSpace));
  }
  return *v;
}

void CheckRange(uint32_t address, std::size_t length) {
  if (length == 0) Usage("the length must be at least 1");
  if (address + length > kCodeSpace) {
    Usage(Count(length, "byte") + " at " + Hex16(address) + " go beyond the 64 KiB address space");
  }
}

namespace {

// The data spaces by the probe's command pairs; xdata, idata and sfr name
// them as the simulator uses them, with the addresses each holds there, and
// space0 to space2 by number only.
struct SpaceName {
  std::string_view name;
  uint8_t command;
  std::optional<std::pair<uint32_t, uint32_t>> range;
};
constexpr auto Named(const protocol::DataSpace& s) {
  return SpaceName{s.name, s.read, std::pair{s.first, s.last}};
}
constexpr SpaceName kSpaceNames[] = {
    Named(protocol::kDataSpaces[0]),
    Named(protocol::kDataSpaces[1]),
    Named(protocol::kDataSpaces[2]),
    {"space0", protocol::kDataSpaces[0].read, std::nullopt},
    {"space1", protocol::kDataSpaces[1].read, std::nullopt},
    {"space2", protocol::kDataSpaces[2].read, std::nullopt},
};
static_assert(protocol::kDataSpaces.size() == 3);

// "0x80, 0x82, 0x84": the spaces' read commands.
std::string SpaceCommands() {
  std::string text;
  for (const auto& s : protocol::kDataSpaces) text += (text.empty() ? "" : ", ") + Hex8(s.read);
  return text;
}

std::vector<std::string> SpaceWords() {
  std::vector<std::string> words;
  for (const auto& space : kSpaceNames) words.emplace_back(space.name);
  return words;
}

}  // namespace

uint8_t DataSpace(const std::string& name) {
  for (const auto& space : kSpaceNames) {
    if (name == space.name) return space.command;
    if (ParseValue(name, 0xFF) == space.command) return space.command;
  }
  std::string message = "data space " + name +
                        ": use space0, space1 or space2 (xdata, idata, sfr; or " + SpaceCommands() +
                        ")";
  if (const auto guess = Closest(name, SpaceWords())) message += "; did you mean " + *guess + "?";
  Usage(message);
}

CommandBuilder& SpaceArgument(CommandBuilder& command, std::string& into) {
  return command
      .Positional(
          "SPACE", into,
          ("xdata, idata, sfr (or space0, space1, space2, or " + SpaceCommands() + ")").c_str())
      .Type("xdata|idata|sfr|space0|space1|space2")
      .Check([](const std::string& name) { DataSpace(name); });
}

void CheckDataRange(const std::string& space, uint32_t address, std::size_t length) {
  if (length == 0) return;
  for (const auto& s : kSpaceNames) {
    if (space != s.name || !s.range) continue;
    const auto [low, high] = *s.range;
    const std::string range = HexWidth(low, high) + "-" + HexWidth(high, high);
    const std::string what = Count(length, "byte") + " at " + HexWidth(address, high);
    if (address < low) {
      Usage(std::string(s.name) + " is " + range + "; " + what +
            (length == 1 ? " is below it" : " start below it"));
    }
    if (address + length - 1 > high) {
      Usage(std::string(s.name) + " is " + range + "; " + what +
            (length == 1 ? " goes beyond it" : " go beyond it"));
    }
  }
}

CommandBuilder& DataAddressValue(CommandBuilder& command) {
  return command.Type("0-0xFFFF|NAME").Check([](const std::string& text) {
    if (text.empty() || (ParseValue(text) && !ParseValue(text, 0xFFFF))) {
      Usage("ADDR " + text + ": give a value from 0 to 0xFFFF, or a variable or SFR name");
    }
  });
}

CommandBuilder& CodeAddressValue(CommandBuilder& command, const char* what) {
  return command.Type(kCodeAddressType).Check([what](const std::string& text) {
    CheckCodeNumber(text, what);
  });
}

void CheckHexBytes(const std::string& text) {
  if (!ParseHexBytes(text))
    Usage("--bytes: give bytes as hex digit pairs, for example \"02 00 06\"");
}

Session::IndirectPair ErasePair(const std::string& text) {
  const auto comma = text.find(',');
  const auto a = ParseValue(text.substr(0, comma), 0xFF);
  const auto d =
      comma == std::string::npos ? std::nullopt : ParseValue(text.substr(comma + 1), 0xFF);
  if (!a || !d) Usage("--pair " + text + ": give two byte values, for example 0x00,0x00");
  const Session::IndirectPair pair{static_cast<uint8_t>(*a), static_cast<uint8_t>(*d)};
  const auto named = [&](Session::IndirectPair p) {
    return pair.address == p.address && pair.data == p.data;
  };
  if (named({cmd::kProgramIndirectAddress, cmd::kProgramIndirectData})) {
    Usage("--pair " + text +
          ": that pair reaches program memory itself, so the erase frame would write the "
          "byte 0x88 instead of erasing; use another pair, such as the default 0x00,0x00");
  }
  if (named(kAreaPair)) {
    Usage("--pair " + text +
          ": that pair reaches the target's separate area, so the erase frame would write the "
          "byte 0x88 there instead of erasing; use another pair, such as the default 0x00,0x00");
  }
  return pair;
}

void CheckPair(const std::string& text) { ErasePair(text); }

const char kPairHelp[] =
    "indirect-address and indirect-data register values of the erase frames; not 0xFF,0x00 "
    "(program memory) or 0x0E,0xA5 (the separate area), with which an erase frame is a "
    "one-byte write of 0x88";

const char kDiscardRecoveryHelp[] =
    "erase even though an earlier erase on the port left a recovery file whose bytes may not be "
    "back, and remove that file";

std::string RangesJson(const Image& image) {
  std::string json = "[";
  for (const auto& s : image.segments) {
    if (json.size() > 1) json += ',';
    json += JsonObject()
                .Add("address", int64_t{s.address})
                .Add("length", int64_t(s.data.size()))
                .Text();
  }
  return json + "]";
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

RunEnd AwaitStop(Context& c, const std::string& what, std::chrono::steady_clock::time_point start,
                 double timeout, std::chrono::milliseconds interval) {
  const Output::Waiting waiting(c.out, what);
  // A stop that comes soon (a breakpoint in a loop, a condition passed) is
  // seen soon: the pause between polls grows from a tenth of a millisecond
  // to `interval`.
  std::chrono::microseconds pause(100);
  for (;;) {
    const uint8_t status = c.probe.CpuDack();
    if ((status & kStatusStopped) != 0) return RunEnd::kStopped;
    if (StopRequested()) return RunEnd::kInterrupted;
    if (Seconds(std::chrono::steady_clock::now() - start) >= timeout) return RunEnd::kTimedOut;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, interval);
  }
}

}  // namespace zq::cli
