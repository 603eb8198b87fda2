// The probe of black-box tests on Linux: a simulator in this process, its
// pseudo-terminal behind a link of its own, and ZQEMU_COM<n> pointing at it.
// With ZQ_TEST_PORT_FORM=rfc2217 (or socket) a ser2net of the test's own
// serves the link on a loopback port, and the variable names that network
// port instead: the same suites then run over the network.
#include <unistd.h>

#include <memory>
#include <string>

#include "port_env.h"
#include "probe.h"
#include "ser2net.h"

namespace zq::test {
namespace {

// One link per port and process, so that the port survives the simulator's
// hang-ups (a new pseudo-terminal behind the same path).
std::string LinkFor(unsigned port) {
  return "/tmp/zq-test-" + std::to_string(getpid()) + "-com" + std::to_string(port);
}

// The server in front of the link, when the suites run over the network.
std::unique_ptr<Ser2net> ServerFor(const std::string& link) {
  const SuiteForm form = SuitePortForm();
  if (form == SuiteForm::kLocal) return nullptr;
  return std::make_unique<Ser2net>(std::vector<Ser2net::Served>{
      {link, form == SuiteForm::kRfc2217 ? NetForm::kRfc2217 : NetForm::kRaw}});
}

class LocalProbe final : public Probe {
 public:
  explicit LocalProbe(unsigned port)
      : port_(static_cast<uint8_t>(port)),
        sim_(sim::Options{.link = LinkFor(port)}),
        server_(ServerFor(sim_.Port())),
        mapping_(port, server_ ? server_->Name(0) : sim_.Port()) {}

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
  std::unique_ptr<Ser2net> server_;
  PortMapping mapping_;
};

}  // namespace

std::unique_ptr<Probe> MakeProbe(unsigned port) { return std::make_unique<LocalProbe>(port); }

}  // namespace zq::test
