// The address of --listen, the same on every platform.
#include "session.h"
#include "transport.h"

namespace zq::cli::dap {

ListenAddress ParseListenAddress(const std::string& address) {
  ListenAddress a{"127.0.0.1", address};
  if (const auto colon = address.rfind(':'); colon != std::string::npos) {
    a.host = address.substr(0, colon);
    a.port = address.substr(colon + 1);
    if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') {
      a.host = a.host.substr(1, a.host.size() - 2);
    }
  }
  const bool numeric = !a.port.empty() && a.port.size() <= 5 &&
                       a.port.find_first_not_of("0123456789") == std::string::npos &&
                       std::stoul(a.port) <= 65535;
  if (a.host.empty() || !numeric) {
    throw ToolError(kExitUsage, "--listen " + address +
                                    ": give HOST:PORT or PORT (a number up to 65535), for "
                                    "example 127.0.0.1:4711");
  }
  return a;
}

}  // namespace zq::cli::dap
