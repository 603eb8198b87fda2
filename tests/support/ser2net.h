// A real ser2net serving devices of this test on loopback ports it chooses:
// RFC 2217 (telnet with the COM-PORT-OPTION) or raw TCP. The process is this
// fixture's own, started with a configuration written for it and ended when
// the fixture goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zq::test {

enum class NetForm : uint8_t { kRfc2217, kRaw };

// The form the black-box suites run their probes through, from
// ZQ_TEST_PORT_FORM ("rfc2217" or "socket"); nullopt-like kNone otherwise.
enum class SuiteForm : uint8_t { kLocal, kRfc2217, kRaw };
SuiteForm SuitePortForm();

class Ser2net {
 public:
  struct Served {
    std::string device;
    NetForm form = NetForm::kRfc2217;
  };
  // Starts ser2net for `served` and waits until every port listens.
  explicit Ser2net(std::vector<Served> served);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // The network port name of served device `i`: rfc2217://127.0.0.1:N.
  [[nodiscard]] std::string Name(std::size_t i) const;
  [[nodiscard]] uint16_t TcpPort(std::size_t i) const { return ports_.at(i); }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Ends the server at once (SIGKILL), as a crash or a pulled cable would.
  void Kill();

  // Is ser2net installed?
  static bool Installed();

 private:
  bool Start();
  std::vector<Served> served_;
  std::vector<uint16_t> ports_;
  std::string folder_;
  pid_t pid_ = -1;
};

// A loopback TCP port nobody listens on at this moment.
uint16_t FreeLoopbackPort();

// True once something listens on 127.0.0.1:`port` (read from /proc/net/tcp,
// without connecting, since a connection to ser2net opens its device).
bool Listening(uint16_t port);

}  // namespace zq::test
