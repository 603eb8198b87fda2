// A simulated probe on port number n for black-box tests of the library.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port_env.h"
#include "simulator.h"

namespace zq::test {

using Bytes = std::vector<uint8_t>;

// A link path of its own per port and process, so that the port survives the
// simulator's hang-ups (a new pseudo-terminal behind the same path).
inline std::string LinkFor(unsigned port) {
  return "/tmp/zq-test-" + std::to_string(getpid()) + "-com" + std::to_string(port);
}

struct SimPort {
  explicit SimPort(unsigned number = 3)
      : port(static_cast<uint8_t>(number)),
        sim(sim::Options{.link = LinkFor(number)}),
        mapping(number, sim.Port()) {}

  // The frames received so far, bytes only.
  [[nodiscard]] std::vector<Bytes> Frames() const {
    std::vector<Bytes> out;
    for (const auto& f : sim.Frames()) out.push_back(f.bytes);
    return out;
  }

  uint8_t port;
  sim::Simulator sim;
  PortMapping mapping;
};

// A fixture with one simulated probe on port 3.
class ProbeTest : public ::testing::Test {
 protected:
  SimPort probe{3};
  static constexpr uint8_t kPort = 3;

  [[nodiscard]] std::vector<Bytes> Frames() const { return probe.Frames(); }
  void Inject(sim::Fault f) { probe.sim.Inject(std::move(f)); }
};

}  // namespace zq::test
