// Speed of the 8051 core beside ucsim's s51 on one SDCC-built program,
// measured side by side in one run: instructions per second of
//  - the core itself (isa8051::Core::Run, no simulator around it),
//  - the probe simulator at --clock max, driven through the library as a
//    debugger host does (breakpoint at done, CpuGo, CpuDack polled every
//    millisecond until it stops), from the simulator named by ZQ_BENCH_PORT,
//  - s51's `run` to the same breakpoint (its wall time less that of an s51
//    that only loads the image, so that start-up does not count).
// With `timers` the program runs its timers meanwhile (timer 0 interrupts
// every 256 machine cycles); the engines' instruction counts then differ by
// what the interrupt latencies give (s51 enters in one machine cycle, the
// core in the documented two), and each engine's rate is its own count over
// its own time. The core and the simulator also run with a data watch armed
// on an address the program never touches (XDATA 0xFFF0, read and write),
// which stops nothing and should cost next to nothing. Prints one JSON
// object. Usage:
//   core_bench IMAGE.ihx MAP ROUNDS [REPEATS [timers]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "intel_hex.h"
#include "isa8051/core.h"
#include "protocol/protocol.h"
#include "s51_reference.h"
#include "symbols.h"
#include "zqemu.h"

namespace {

using namespace zq;
using Clock = std::chrono::steady_clock;

// The whole text of the file at `path`; empty if it cannot be read.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr uint8_t kPort = 44;
constexpr uint8_t kXdataWrite = 0x81;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Memories {
  isa8051::State state;
  std::array<uint8_t, isa8051::kCodeSize> code{};
  std::array<uint8_t, isa8051::kXdataSize> xdata{};
};

// The watch the program never meets.
constexpr uint16_t kUntouched = 0xFFF0;

// Best times of the runs without and with the untouched watch, taken in
// turn so that the machine's load weighs on both alike.
struct Times {
  double plain = 1e9;
  double watched = 1e9;
};

// The core flat out: the best of `repeats` runs from reset to done each way.
bool RunCore(const cli::Image& image, uint16_t done, uint16_t rounds, bool timers, int repeats,
             Times& seconds, uint64_t& instructions) {
  auto m = std::make_unique<Memories>();
  m->code.fill(0xFF);
  for (const auto& s : image.segments) std::copy(s.data.begin(), s.data.end(), &m->code[s.address]);
  isa8051::BreakpointSet stops;
  stops.set(done);
  auto watches = std::make_unique<isa8051::Watches>();
  watches->Arm({.space = isa8051::AccessSpace::kXdata, .first = kUntouched});
  for (int i = 0; i < 2 * repeats; ++i) {
    const bool watched = i % 2 == 1;
    m->state = {};
    m->xdata.fill(0);
    m->xdata[0] = static_cast<uint8_t>(rounds);
    m->xdata[1] = static_cast<uint8_t>(rounds >> 8);
    m->xdata[2] = timers ? 1 : 0;
    isa8051::Core core(m->state, m->code, m->xdata);
    const auto start = Clock::now();
    const isa8051::RunResult r = core.Run(UINT64_MAX, &stops, watched ? watches.get() : nullptr);
    double& best = watched ? seconds.watched : seconds.plain;
    best = std::min(best, Seconds(start));
    if (r.reason != isa8051::StopReason::kBreakpoint) return false;
    if (watched && r.instructions != instructions) return false;
    instructions = r.instructions;
  }
  return true;
}

// The simulator through the library: programmed once, then the best of
// `repeats` runs from reset to the breakpoint at done each way.
bool RunSimulator(const cli::Image& image, uint16_t done, uint16_t rounds, bool timers, int repeats,
                  Times& seconds) {
  const char* link = std::getenv("ZQ_BENCH_PORT");
  if (link == nullptr) return false;
  setenv("ZQEMU_COM44", link, 1);
  for (const auto& s : image.segments) {
    if (MemoryWriteCode_Speedup(kPort, s.data.data(), static_cast<uint16_t>(s.address),
                                static_cast<uint32_t>(s.data.size())) != 0)
      return false;
  }
  const BREAKPOINT records[2] = {
      {.head0 = 0, .head1 = protocol::kRecordCode, .value0 = done},
      {.head0 = 1,
       .head1 = protocol::kRecordWatch,
       .head2 = protocol::WatchHead2(protocol::kWatchRead | protocol::kWatchWrite,
                                     protocol::WatchSpace::kXdata),
       .value0 = kUntouched,
       .value1 = 1}};
  const uint8_t count[3] = {static_cast<uint8_t>(rounds), static_cast<uint8_t>(rounds >> 8),
                            static_cast<uint8_t>(timers ? 1 : 0)};
  for (int i = 0; i < 2 * repeats; ++i) {
    const bool watched = i % 2 == 1;
    if (killBreakPoint(kPort, 0xFF) != ZQ_OK ||
        SetBreakPoint(kPort, watched ? 2 : 1, records) != ZQ_OK)
      return false;
    if (MemoryWriteData(kPort, kXdataWrite, count, 0, 3) != ZQ_OK) return false;
    if (CpuReset(kPort) != ZQ_OK) return false;
    const auto start = Clock::now();
    if (CpuGo(kPort) != ZQ_OK) return false;
    uint8_t status = 0;
    while ((status & protocol::kStatusAtBreakpoint) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (CpuDack(kPort, &status) != ZQ_OK) return false;
    }
    double& best = watched ? seconds.watched : seconds.plain;
    best = std::min(best, Seconds(start));
    if ((status & protocol::kStatusAtWatch) != 0) return false;
  }
  uint8_t pc[2] = {};
  return CpuGetPC(kPort, pc) == ZQ_OK && (pc[0] | pc[1] << 8) == done;
}

// s51's run: the best of `repeats`, less the best of as many loads alone.
bool RunS51(const std::string& hex, uint16_t done, uint16_t rounds, bool timers, int repeats,
            double& seconds, uint64_t& instructions) {
  test::S51Job load;
  load.hexFile = hex;
  load.xdata = {{0,
                 {static_cast<uint8_t>(rounds), static_cast<uint8_t>(rounds >> 8),
                  static_cast<uint8_t>(timers ? 1 : 0)}}};
  load.timeoutSeconds = 600;
  test::S51Job run = load;
  run.breakpoint = done;
  double best = 1e9, baseline = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const test::S51Result r = test::RunS51(run);
    const test::S51Result l = test::RunS51(load);
    if (!r.Ok() || !l.Ok() || r.Final().pc != done) {
      std::fprintf(stderr, "s51: %s%s\n", r.error.c_str(), l.error.c_str());
      return false;
    }
    best = std::min(best, r.seconds);
    baseline = std::min(baseline, l.seconds);
    instructions = r.instructions;
  }
  // A run as short as the load (a smoke run) still gives a figure.
  seconds = std::max(best - baseline, 1e-6);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: core_bench IMAGE.ihx MAP ROUNDS [REPEATS]\n");
    return 2;
  }
  const std::string hex = argv[1];
  const auto rounds = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 0));
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const bool timers = argc > 5 && std::string(argv[5]) == "timers";
  const cli::ImageResult image = cli::ParseIntelHex(ReadText(hex));
  const auto done = cli::SymbolTable::ReadSdccMap(ReadText(argv[2])).table.Find("_done");
  if (!image.Ok() || !done) {
    std::fprintf(stderr, "core_bench: cannot read %s or find _done in %s\n", argv[1], argv[2]);
    return 1;
  }

  Times coreSeconds, simSeconds;
  double s51Seconds = 0;
  uint64_t coreInstructions = 0, s51Instructions = 0;
  if (!RunCore(image.image, *done, rounds, timers, repeats, coreSeconds, coreInstructions)) {
    std::fprintf(stderr, "core_bench: the core did not reach done\n");
    return 1;
  }
  const bool sim = RunSimulator(image.image, *done, rounds, timers, repeats, simSeconds);
  if (!RunS51(hex, *done, rounds, timers, repeats, s51Seconds, s51Instructions)) return 1;
  // With the timers the counts differ a little (the interrupts' latency).
  const double apart =
      std::abs(static_cast<double>(s51Instructions) - static_cast<double>(coreInstructions)) /
      static_cast<double>(coreInstructions);
  if (timers ? apart > 0.02 : s51Instructions != coreInstructions) {
    std::fprintf(stderr, "core_bench: s51 counts %llu instructions, the core %llu\n",
                 static_cast<unsigned long long>(s51Instructions),
                 static_cast<unsigned long long>(coreInstructions));
    return 1;
  }
  const double n = static_cast<double>(coreInstructions);
  const double s51N = static_cast<double>(s51Instructions);
  const auto rate = [&](bool ran, double seconds) { return ran ? n / seconds : 0.0; };
  std::printf(
      "{\"rounds\": %u, \"timers\": %s, \"instructions\": %llu, \"s51_instructions\": %llu, "
      "\"core_s\": %.6f, \"core_ips\": %.0f, \"sim_s\": %.6f, \"sim_ips\": %.0f, "
      "\"s51_s\": %.6f, \"s51_ips\": %.0f, \"core_watched_s\": %.6f, "
      "\"core_watched_ips\": %.0f, \"sim_watched_s\": %.6f, \"sim_watched_ips\": %.0f}\n",
      rounds, timers ? "true" : "false", static_cast<unsigned long long>(coreInstructions),
      static_cast<unsigned long long>(s51Instructions), coreSeconds.plain,
      rate(true, coreSeconds.plain), sim ? simSeconds.plain : 0.0, rate(sim, simSeconds.plain),
      s51Seconds, s51N / s51Seconds, coreSeconds.watched, rate(true, coreSeconds.watched),
      sim ? simSeconds.watched : 0.0, rate(sim, simSeconds.watched));
  return 0;
}
