// zqsim_server: simulated probes for tests that run under Wine.
//
//   zqsim_server --dir DIR [-v]
//
// Listens on a loopback TCP port, prints its number on the first line of
// standard output, and serves until SIGINT or SIGTERM. Each connection is one
// probe (remote.h): it opens a simulator whose port is the link DIR/com<n>, so
// that DIR being a Wine prefix's dosdevices makes it COMn for Windows
// programs; closing the connection removes the probe and its link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "model_codec.h"
#include "remote.h"
#include "simulator.h"
#include "stop_signals.h"

namespace zq::sim {
namespace {

using codec::Reader;
using codec::Writer;
using remote::Op;
using remote::Status;

bool ReadAll(int fd, uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  const uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// One request: its operation and its arguments.
std::optional<std::pair<Op, std::vector<uint8_t>>> NextRequest(int fd) {
  uint8_t header[remote::kHeaderSize];
  if (!ReadAll(fd, header, sizeof header)) return std::nullopt;
  const auto length = remote::BodyLength(header);
  if (!length) return std::nullopt;
  std::vector<uint8_t> body(*length);
  if (!ReadAll(fd, body.data(), body.size())) return std::nullopt;
  const auto op = static_cast<Op>(body[0]);
  body.erase(body.begin());
  return std::pair{op, std::move(body)};
}

bool Respond(int fd, Status status, const std::vector<uint8_t>& results = {}) {
  return WriteAll(fd, remote::Framed(static_cast<uint8_t>(status), results));
}

// Runs one request on the probe; nullopt when its arguments do not decode.
std::optional<std::vector<uint8_t>> Run(Simulator& sim, Op op, const std::vector<uint8_t>& args) {
  Reader in(args);
  Writer out;
  switch (op) {
    case Op::kFrames:
      out(sim.Frames());
      break;
    case Op::kClearFrames:
      sim.ClearFrames();
      break;
    case Op::kWaitForFrames: {
      uint64_t count = 0;
      std::chrono::milliseconds timeout{};
      in(count)(timeout);
      if (!in.Complete()) return std::nullopt;
      out(sim.WaitForFrames(static_cast<std::size_t>(count), timeout));
      break;
    }
    case Op::kWaitQuiet: {
      std::chrono::milliseconds settle{};
      std::chrono::milliseconds timeout{};
      in(settle)(timeout);
      if (!in.Complete()) return std::nullopt;
      out(sim.WaitQuiet(settle, timeout));
      break;
    }
    case Op::kInject: {
      Fault fault;
      in(fault);
      // A kind this simulator does not know would pass as no fault at all.
      if (!in.Complete() || fault.kind >= Fault::kKinds) return std::nullopt;
      sim.Inject(std::move(fault));
      break;
    }
    case Op::kClearFaults:
      sim.ClearFaults();
      break;
    case Op::kSendUnsolicited: {
      std::vector<uint8_t> bytes;
      in(bytes);
      if (!in.Complete()) return std::nullopt;
      sim.SendUnsolicited(bytes);
      break;
    }
    case Op::kHangUp:
      sim.HangUp();
      break;
    case Op::kGetModel:
      out(sim.WithModel([](const Model& m) { return m; }));
      break;
    case Op::kSetModel: {
      Model model;
      in(model);
      if (!in.Complete()) return std::nullopt;
      sim.WithModel([&](Model& m) { m = model; });
      break;
    }
    default:
      return std::nullopt;
  }
  return out.Take();
}

void Serve(int fd, const std::string& dir, bool verbose, uint64_t clockHz) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::unique_ptr<Simulator> sim;
  while (auto request = NextRequest(fd)) {
    auto& [op, args] = *request;
    if (!sim) {
      uint64_t port = 0;
      Reader in(args);
      in(port);
      bool opened = false;
      if (op == Op::kOpen && in.Complete() && port >= 1 && port <= 1024) {
        try {
          sim = std::make_unique<Simulator>(Options{
              .link = dir + "/com" + std::to_string(port), .verbose = verbose, .clockHz = clockHz});
          opened = true;
        } catch (const std::exception& e) {
          std::cerr << "zqsim_server: " << e.what() << '\n';
        }
      }
      if (!Respond(fd, opened ? Status::kOk : Status::kFailed) || !opened) break;
      continue;
    }
    if (op == Op::kClose) {
      sim.reset();  // removes the link before the client goes on
      Respond(fd, Status::kOk);
      break;
    }
    const auto results = Run(*sim, op, args);
    const Status status = results ? Status::kOk : Status::kFailed;
    if (!Respond(fd, status, results.value_or(std::vector<uint8_t>{}))) break;
  }
  sim.reset();
}

constexpr char kUsage[] = "usage: zqsim_server --dir DIR [--clock HZ|max] [-v]\n";

}  // namespace
}  // namespace zq::sim

int main(int argc, char** argv) {
  std::string dir;
  bool verbose = false;
  uint64_t clockHz = zq::sim::kDefaultClockHz;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--clock" && i + 1 < argc) {
      const auto hz = zq::sim::ParseClock(argv[++i]);
      if (!hz) {
        std::cerr << zq::sim::kUsage << zq::sim::kClockHelp;
        return 2;
      }
      clockHz = *hz;
    } else if (arg == "-v") {
      verbose = true;
    } else {
      std::cerr << zq::sim::kUsage << zq::sim::kClockHelp;
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << zq::sim::kUsage << zq::sim::kClockHelp;
    return 2;
  }

  const zq::sim::StopSignals stopSignals;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("zqsim_server: listen");
    return 1;
  }
  std::cout << ntohs(addr.sin_port) << std::endl;

  // Live connections, closed by their session when it ends.
  std::mutex mutex;
  std::list<int> connections;
  std::list<std::thread> sessions;
  std::thread acceptor([&] {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::lock_guard lock(mutex);
      const auto at = connections.insert(connections.end(), fd);
      sessions.emplace_back([&, fd, at] {
        zq::sim::Serve(fd, dir, verbose, clockHz);
        std::lock_guard done(mutex);
        close(fd);
        connections.erase(at);
      });
    }
  });

  stopSignals.Wait();
  // Ends the acceptor and every session; each session removes its probe.
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  {
    std::lock_guard lock(mutex);
    for (const int fd : connections) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : sessions) t.join();
  close(listener);
  return 0;
}
