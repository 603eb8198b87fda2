#include "pins.h"

#include <unistd.h>

namespace zq::sim {
namespace {

// A longer line is refused whole, without keeping more of it.
constexpr std::size_t kMaxLine = 256;
constexpr int kReadsPerPump = 8;
constexpr uint8_t kInt0 = 0x04, kInt1 = 0x08;  // P3.2, P3.3

constexpr bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Levels(uint8_t levels) {
  return std::string("INT0=") + ((levels & kInt0) != 0 ? '1' : '0') +
         " INT1=" + ((levels & kInt1) != 0 ? '1' : '0');
}

void Answer(int fd, const std::string& text) {
  // The host that does not read its answers loses them, not the pins.
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
}

}  // namespace

PinCommand ParsePinCommand(std::string_view line, uint8_t levels) {
  PinCommand out{levels, {}};
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && Blank(line[at])) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !Blank(line[end])) ++end;
    const std::string_view word = line.substr(at, end - at);
    at = end;
    uint8_t pin = 0;
    if (word == "INT0=0" || word == "INT0=1") pin = kInt0;
    if (word == "INT1=0" || word == "INT1=1") pin = kInt1;
    if (pin == 0) {
      return {levels, "error: " + std::string(word) + ": give INT0=0, INT0=1, INT1=0 or INT1=1"};
    }
    out.levels = static_cast<uint8_t>(word.back() == '1' ? out.levels | pin : out.levels & ~pin);
  }
  return out;
}

void PinLine::Pump(isa8051::Core& core) {
  char buffer[512];
  // A bounded share per call, so that a host that never stops writing
  // cannot hold the target up.
  for (int reads = 0; reads < kReadsPerPump; ++reads) {
    const ssize_t n = read(terminal_.Master(), buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c != '\n') {
        if (partial_.size() < kMaxLine) {
          partial_ += c;
        } else {
          overlong_ = true;
        }
        continue;
      }
      const uint8_t drive = static_cast<uint8_t>(core.state().periph.drive >> 24);
      if (overlong_) {
        Answer(terminal_.Master(),
               "error: a line longer than " + std::to_string(kMaxLine) + " characters");
      } else {
        const PinCommand command = ParsePinCommand(partial_, drive);
        if (command.error.empty()) {
          if (command.levels != drive) core.DrivePins(3, command.levels);
          Answer(terminal_.Master(), Levels(command.levels));
        } else {
          Answer(terminal_.Master(), command.error);
        }
      }
      partial_.clear();
      overlong_ = false;
    }
  }
}

}  // namespace zq::sim
