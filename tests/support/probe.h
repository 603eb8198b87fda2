// A simulated probe on one port number, as black-box tests drive it: its
// frame log, its faults and its model. On Linux it is a simulator in this
// process on a pseudo-terminal; a Windows test build reaches a simulator
// running natively beside Wine in the same terms.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "api.h"
#include "model.h"
#include "simulator.h"
#include "timing.h"

namespace zq::test {

using Bytes = std::vector<uint8_t>;

class Probe {
 public:
  virtual ~Probe() = default;

  [[nodiscard]] virtual uint8_t Port() const = 0;
  [[nodiscard]] virtual std::vector<sim::ReceivedFrame> Received() const = 0;
  virtual void ClearFrames() = 0;
  virtual bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) = 0;
  // Waits until the probe has answered everything and been idle for
  // `settle`: nothing it answers late can still reach the host.
  virtual bool WaitQuiet(std::chrono::milliseconds settle, std::chrono::milliseconds timeout) = 0;
  virtual void Inject(const sim::Fault& fault) = 0;
  virtual void ClearFaults() = 0;
  virtual void SendUnsolicited(const Bytes& bytes) = 0;
  virtual void HangUp() = 0;
  [[nodiscard]] virtual sim::Model GetModel() = 0;
  virtual void SetModel(const sim::Model& model) = 0;

  // The received frames, bytes only.
  [[nodiscard]] std::vector<Bytes> Frames() const {
    std::vector<Bytes> out;
    for (const auto& f : Received()) out.push_back(f.bytes);
    return out;
  }
  // Changes the model in place.
  template <class F>
  void Update(F&& change) {
    sim::Model m = GetModel();
    change(m);
    SetModel(m);
  }
  // Waits until `reached(model)` holds: the sign that the target, running on
  // its own, got somewhere. False if it did not within `timeout`.
  template <class F>
  bool WaitForModel(F&& reached, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto limit = std::chrono::steady_clock::now() + timeout;
    while (!reached(GetModel())) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// A fresh simulated probe reachable as port number `port`.
std::unique_ptr<Probe> MakeProbe(unsigned port);

// A fixture with one simulated probe on port 3.
class ProbeTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kPort = 3;
  std::unique_ptr<Probe> probe = MakeProbe(kPort);

  [[nodiscard]] std::vector<Bytes> Frames() const { return probe->Frames(); }
  void Inject(const sim::Fault& f) { probe->Inject(f); }
};

}  // namespace zq::test
