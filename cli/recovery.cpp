// The pure pieces of the recovery files: their names and the sentence that
// names what was left without its kept bytes.
#include "recovery.h"

#include <chrono>
#include <cstdio>

#include "numbers.h"

namespace zq::cli {
namespace {

constexpr std::size_t kMaxPortChars = 64;

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A word of a command line as a shell or cmd.exe takes it: in double quotes
// when it holds anything but plain characters and separators.
std::string Quoted(const std::string& word) {
  for (const char c : word) {
    if (!Plain(c) && c != '/' && c != '\\' && c != ':') return "\"" + word + "\"";
  }
  return word;
}

}  // namespace

std::string RecoveryFileName(std::string_view port, std::time_t when, unsigned attempt) {
  std::string name = "zqprobe-recovery-";
  std::string_view rest = port;
  // A device path's leading separators say nothing ("/dev/ttyUSB0").
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t n = 0;
  for (const char c : rest) {
    if (n++ == kMaxPortChars) break;
    name += Plain(c) ? c : '_';
  }
  if (rest.empty()) name += "port";
  using namespace std::chrono;
  const auto at = sys_seconds(seconds(when));
  const auto day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss time(at - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "-%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  name += stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name + ".hex";
}

std::vector<uint32_t> SubSectorsOf(const std::vector<Segment>& ranges) {
  std::vector<uint32_t> out;
  for (const auto& r : ranges) {
    if (r.data.empty()) continue;
    for (uint32_t at = r.address / kSubSector * kSubSector; at < r.End(); at += kSubSector) {
      if (out.empty() || out.back() < at) out.push_back(at);
    }
  }
  return out;
}

std::string LostBytesSentence(const std::vector<uint32_t>& subSectors, const std::string& file,
                              const std::string& port) {
  std::vector<Segment> spans;
  for (const uint32_t at : subSectors) {
    if (!spans.empty() && spans.back().End() == at) {
      spans.back().data.resize(spans.back().data.size() + kSubSector);
    } else {
      spans.push_back({at, std::vector<uint8_t>(kSubSector)});
    }
  }
  const std::string quoted = Quoted(file);
  const std::string portOption = port.empty() ? "" : "--port " + Quoted(port) + " ";
  return std::string(subSectors.size() == 1 ? "Sub-sector " : "Sub-sectors ") + RangesText(spans) +
         " may be without the bytes they kept, which are saved in " + file +
         "; write them back with: zqprobe " + portOption + "write code 0 " + quoted + " --no-erase";
}

std::string WithLostBytes(const std::string& cause, const std::string& sentence) {
  const bool ended = !cause.empty() && (cause.back() == '?' || cause.back() == '.');
  return cause + (ended ? " " : ". ") + sentence;
}

}  // namespace zq::cli
