#include "uart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zq::sim {
namespace {

constexpr std::size_t kBacklog = 64 * 1024;
// Bytes read from the host at most while the program is slower to take them.
constexpr std::size_t kInputKept = 64 * 1024;

}  // namespace

UartLine::UartLine(const std::string& logPath) : terminal_(Terminal::Open()) {
  if (!logPath.empty()) {
    log_ = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_ < 0) throw std::system_error(errno, std::generic_category(), logPath);
  }
}

UartLine::~UartLine() {
  if (log_ >= 0) close(log_);
}

void UartLine::Write(const std::vector<uint8_t>& bytes) {
  if (log_ >= 0) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(log_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a full disk: the line still gets the bytes
      at += static_cast<std::size_t>(n);
    }
  }
  backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
  while (backlog_.size() > kBacklog) backlog_.pop_front();
  while (!backlog_.empty()) {
    uint8_t chunk[512];
    std::size_t n = 0;
    for (; n < sizeof chunk && n < backlog_.size(); ++n) chunk[n] = backlog_[n];
    const ssize_t written = write(terminal_.Master(), chunk, n);
    if (written <= 0) break;  // full for now (EAGAIN), or no line
    backlog_.erase(backlog_.begin(), backlog_.begin() + written);
  }
}

void UartLine::Pump(isa8051::Core& core) {
  const std::vector<uint16_t> sent = core.TakeSent();
  if (!sent.empty() || !backlog_.empty()) {
    std::vector<uint8_t> bytes;
    bytes.reserve(sent.size());
    for (uint16_t frame : sent) bytes.push_back(static_cast<uint8_t>(frame));
    Write(bytes);
  }
  uint8_t buffer[512];
  while (input_.size() < kInputKept) {
    const ssize_t n = read(terminal_.Master(), buffer, sizeof buffer);
    if (n <= 0) break;
    input_.insert(input_.end(), buffer, buffer + n);
  }
  if (!input_.empty() && core.ReceiveSerial(static_cast<uint16_t>(0x100 | input_.front()))) {
    input_.pop_front();
  }
}

}  // namespace zq::sim
