// The probe of black-box tests on Linux: a simulator in this process, its
// pseudo-terminal behind a link of its own, and ZQEMU_COM<n> pointing at it.
#include <unistd.h>

#include <string>

#include "port_env.h"
#include "probe.h"

namespace zq::test {
namespace {

// One link per port and process, so that the port survives the simulator's
// hang-ups (a new pseudo-terminal behind the same path).
std::string LinkFor(unsigned port) {
  return "/tmp/zq-test-" + std::to_string(getpid()) + "-com" + std::to_string(port);
}

class LocalProbe final : public Probe {
 public:
  explicit LocalProbe(unsigned port)
      : port_(static_cast<uint8_t>(port)),
        sim_(sim::Options{.link = LinkFor(port)}),
        mapping_(port, sim_.Port()) {}

  [[nodiscard]] uint8_t Port() const override { return port_; }
  [[nodiscard]] std::vector<sim::ReceivedFrame> Received() const override { return sim_.Frames(); }
  void ClearFrames() override { sim_.ClearFrames(); }
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) override {
    return sim_.WaitForFrames(count, timeout);
  }
  bool WaitQuiet(std::chrono::milliseconds settle, std::chrono::milliseconds timeout) override {
    return sim_.WaitQuiet(settle, timeout);
  }
  void Inject(const sim::Fault& fault) override { sim_.Inject(fault); }
  void ClearFaults() override { sim_.ClearFaults(); }
  void SendUnsolicited(const Bytes& bytes) override { sim_.SendUnsolicited(bytes); }
  void HangUp() override { sim_.HangUp(); }
  [[nodiscard]] sim::Model GetModel() override {
    return sim_.WithModel([](const sim::Model& m) { return m; });
  }
  void SetModel(const sim::Model& model) override {
    sim_.WithModel([&](sim::Model& m) { m = model; });
  }

 private:
  uint8_t port_;
  sim::Simulator sim_;
  PortMapping mapping_;
};

}  // namespace

std::unique_ptr<Probe> MakeProbe(unsigned port) { return std::make_unique<LocalProbe>(port); }

}  // namespace zq::test
