// The serving thread: it reads the host's bytes from the line, cuts them into
// frames (frames.cpp), has the firmware answer each (probe.cpp), shapes the
// answer by the fault in force (fault.cpp) and sends it at the line's pace
// (pacing.cpp).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "frames.h"
#include "simulator.h"
#include "wake.h"

namespace zq::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The host writes each frame in one write, so a frame whose end the command
// byte does not tell is complete once the line has been quiet this long.
constexpr std::chrono::milliseconds kQuiet{5};
// A frame still incomplete after this much silence was cut short by the
// host; it is dropped so that it does not swallow the next one.
constexpr std::chrono::milliseconds kAbandon{300};

void LogFrame(const std::vector<uint8_t>& frame) {
  std::string line = "zqsim: <";
  char hex[4];
  for (uint8_t b : frame) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

std::optional<Fault> Simulator::TakeFault(uint8_t opcode) {
  const auto lock = Lock();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->opcode && *it->opcode != opcode) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    Fault hit = *it;
    if (it->times == 1) {
      faults_.erase(it);
    } else if (it->times > 1) {
      --it->times;
    }
    return hit;
  }
  return std::nullopt;
}

void Simulator::Handle(const std::vector<uint8_t>& frame, Clock::time_point arrival) {
  // On a paced line the frame is in once its last byte has crossed the line,
  // and the probe takes its turnaround time before it answers; the answer's
  // bytes are timed from then, however late this thread wakes.
  std::optional<Clock::time_point> answerFrom;
  if (pacer_.Paced()) {
    answerFrom =
        arrival + pacer_.ByteTime() * static_cast<long>(frame.size()) + options_.turnaround;
  }
  Answer answer;
  int master;
  {
    const auto lock = Lock();
    master = terminal_.Master();
    if (options_.recordFrames) frames_.push_back({frame, ReadLineState(master)});
    answer = Respond(model_, frame);
  }
  framesChanged_.notify_all();
  targetChanged_.notify_all();
  if (options_.verbose) LogFrame(frame);

  const Output out = Shape(std::move(answer), TakeFault(frame[0]));
  if (out.hangUp) {
    ReplaceTerminal();
    return;
  }
  if (out.silent) return;
  if (out.ackAfter > std::chrono::milliseconds::zero()) {
    if (!pacer_.Pause(out.ackAfter)) return;
    answerFrom.reset();
  }
  // The answer leaves as one stream, as from a UART, unless a fault pauses it.
  if (!out.pauseAfter) {
    pacer_.Transmit(master, out.bytes.data(), out.bytes.size(), answerFrom);
    return;
  }
  if (!pacer_.Transmit(master, out.bytes.data(), *out.pauseAfter, answerFrom)) return;
  if (!pacer_.Pause(out.pause)) return;
  pacer_.Transmit(master, out.bytes.data() + *out.pauseAfter, out.bytes.size() - *out.pauseAfter);
}

void Simulator::Serve() {
  std::vector<uint8_t> pending;
  auto lastInput = Clock::now();
  auto firstInput = lastInput;  // when the oldest pending byte came in
  uint8_t chunk[4096];
  for (;;) {
    // Take every frame that is known to be complete.
    bool waitingForQuiet = false;
    while (!pending.empty()) {
      const FrameExtent e = ExtentOf(pending);
      const bool quiet = Clock::now() - lastInput >= kQuiet;
      std::size_t take = 0;
      if (e.kind == FrameExtent::kComplete) {
        take = e.length;
      } else if (e.kind == FrameExtent::kUntilQuiet && pending.size() >= e.length) {
        if (quiet) {
          take = pending.size();
        } else {
          waitingForQuiet = true;
        }
      } else if (Clock::now() - lastInput >= kAbandon) {
        pending.clear();
      }
      if (take == 0) break;
      const std::vector<uint8_t> frame(pending.begin(), pending.begin() + static_cast<long>(take));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
      Handle(frame, firstInput);
      firstInput = Clock::now();
    }

    const int master = Master();
    pollfd p[2] = {{master, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    const int timeout = waitingForQuiet   ? static_cast<int>(kQuiet.count())
                        : pending.empty() ? -1
                                          : static_cast<int>(kAbandon.count());
    if (pending.empty()) {
      const auto lock = Lock();
      if (!idleSince_) idleSince_ = Clock::now();
    }
    const int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      const auto lock = Lock();
      idleSince_.reset();
    }
    if (p[1].revents != 0) {
      char wake[16];
      const ssize_t w = read(stopPipe_[0], wake, sizeof wake);
      unsigned asked = 0;
      for (ssize_t i = 0; i < w; ++i) {
        if (wake[i] == kWakeStop) return;
        asked += wake[i] == kWakeHangUp;
      }
      pending.clear();
      ReplaceTerminal();
      {
        const auto lock = Lock();
        hangUpsDone_ += asked;
      }
      framesChanged_.notify_all();
      continue;
    }
    if ((p[0].revents & POLLIN) != 0) {
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) {
        if (pending.empty()) firstInput = Clock::now();
        pending.insert(pending.end(), chunk, chunk + got);
        lastInput = Clock::now();
      }
    } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
      // Only the keeper holds the slave open, so this is transient.
      pacer_.Pause(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace zq::sim
