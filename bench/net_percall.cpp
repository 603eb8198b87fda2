// The per-call cost of HardwareValidate on the ports that ZQEMU_COM1 to
// ZQEMU_COM<n> name (bench/net sets them: the simulator's terminal, then
// the same simulator through ser2net), calls made back to back and calls
// made after a pause, in which ser2net has released its device: medians in
// microseconds, one JSON object per port on standard output.
//
//   net_percall PORTS CALLS REPETITIONS PAUSE_MS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zqemu.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of `calls` calls (each timed alone); -1 if any failed.
double MedianCall(uint8_t port, int calls, std::chrono::milliseconds pause) {
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto t0 = Clock::now();
    const int32_t r = HardwareValidate(port);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (r != ZQ_OK) return -1;
  }
  return Median(us);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: net_percall PORTS CALLS REPETITIONS PAUSE_MS\n");
    return 2;
  }
  const int ports = std::atoi(argv[1]);
  const int calls = std::atoi(argv[2]);
  const int repetitions = std::atoi(argv[3]);
  const std::chrono::milliseconds pause(std::atoi(argv[4]));
  for (int p = 1; p <= ports; ++p) {
    const char* name = std::getenv(("ZQEMU_COM" + std::to_string(p)).c_str());
    std::vector<double> backToBack;
    std::vector<double> paused;
    for (int r = 0; r < repetitions; ++r) {
      backToBack.push_back(
          MedianCall(static_cast<uint8_t>(p), calls, std::chrono::milliseconds(0)));
      paused.push_back(MedianCall(static_cast<uint8_t>(p), std::max(calls / 4, 3), pause));
    }
    std::printf("{\"port\": \"%s\", \"back_to_back_us\": %.1f, \"after_pause_us\": %.1f}\n",
                name != nullptr ? name : "", Median(backToBack), Median(paused));
  }
  return 0;
}
