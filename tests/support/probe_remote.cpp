// The probe of black-box tests on Windows: a simulator served natively beside
// Wine by zqsim_server, one loopback TCP connection per probe. The server
// links the Wine prefix's dosdevices/com<n> to the simulator's pseudo-
// terminal, so the library under test opens it as \\.\COMn.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_codec.h"
#include "probe.h"
#include "remote.h"

namespace zq::test {
namespace {

using sim::codec::Reader;
using sim::codec::Writer;
using sim::remote::Op;
using sim::remote::Status;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "remote probe: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Winsock for the whole run.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup failed");
    return true;
  }();
  (void)started;
}

SOCKET Connect() {
  StartWinsock();
  const char* where = std::getenv(sim::remote::kServerVariable);
  if (where == nullptr) {
    Fail(std::string(sim::remote::kServerVariable) +
         " is not set: run the tests through ctest, which starts zqsim_server");
  }
  const std::string address(where);
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) Fail("bad server address " + address);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints,
                  &found) != 0) {
    Fail("cannot resolve " + address);
  }
  const SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected =
      s != INVALID_SOCKET && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) Fail("cannot connect to zqsim_server at " + address);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

class RemoteProbe final : public Probe {
 public:
  explicit RemoteProbe(unsigned port) : port_(static_cast<uint8_t>(port)), socket_(Connect()) {
    Call(Op::kOpen, Writer{}(uint64_t{port}));
  }
  ~RemoteProbe() override {
    // Waits until the port is gone, so that the next probe on the same port
    // number cannot lose its link to this one's removal.
    Call(Op::kClose);
    closesocket(socket_);
  }
  RemoteProbe(const RemoteProbe&) = delete;
  RemoteProbe& operator=(const RemoteProbe&) = delete;

  [[nodiscard]] uint8_t Port() const override { return port_; }
  [[nodiscard]] std::vector<sim::ReceivedFrame> Received() const override {
    return Result<std::vector<sim::ReceivedFrame>>(Op::kFrames);
  }
  void ClearFrames() override { Call(Op::kClearFrames); }
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) override {
    return Result<bool>(Op::kWaitForFrames, Writer{}(uint64_t{count})(timeout));
  }
  bool WaitQuiet(std::chrono::milliseconds settle, std::chrono::milliseconds timeout) override {
    return Result<bool>(Op::kWaitQuiet, Writer{}(settle)(timeout));
  }
  void Inject(const sim::Fault& fault) override { Call(Op::kInject, Writer{}(fault)); }
  void ClearFaults() override { Call(Op::kClearFaults); }
  void SendUnsolicited(const Bytes& bytes) override { Call(Op::kSendUnsolicited, Writer{}(bytes)); }
  void HangUp() override { Call(Op::kHangUp); }
  [[nodiscard]] sim::Model GetModel() override { return Result<sim::Model>(Op::kGetModel); }
  void SetModel(const sim::Model& model) override { Call(Op::kSetModel, Writer{}(model)); }

 private:
  // Sends one request and returns the results of its response.
  std::vector<uint8_t> Call(Op op, const Writer& args = Writer{}) const {
    const auto request = sim::remote::Framed(static_cast<uint8_t>(op), args.Bytes());
    if (!SendAll(request.data(), request.size())) Fail("the server went away");
    uint8_t header[sim::remote::kHeaderSize];
    if (!ReceiveAll(header, sizeof header)) Fail("the server went away");
    const auto length = sim::remote::BodyLength(header);
    if (!length) Fail("broken response");
    std::vector<uint8_t> body(*length);
    if (!ReceiveAll(body.data(), body.size())) Fail("the server went away");
    if (body[0] != static_cast<uint8_t>(Status::kOk)) {
      Fail("the server refused request " + std::to_string(static_cast<int>(op)) + " on COM" +
           std::to_string(port_));
    }
    body.erase(body.begin());
    return body;
  }

  template <class T>
  T Result(Op op, const Writer& args = Writer{}) const {
    T value{};
    if (!sim::codec::Decode(Call(op, args), value)) Fail("undecodable response");
    return value;
  }

  bool SendAll(const uint8_t* p, std::size_t n) const {
    while (n > 0) {
      const int put = send(socket_, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
      if (put <= 0) return false;
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }

  bool ReceiveAll(uint8_t* p, std::size_t n) const {
    while (n > 0) {
      const int got = recv(socket_, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  uint8_t port_;
  SOCKET socket_;
};

}  // namespace

std::unique_ptr<Probe> MakeProbe(unsigned port) { return std::make_unique<RemoteProbe>(port); }

}  // namespace zq::test
