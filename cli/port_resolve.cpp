#include "port_resolve.h"

#include <cstdlib>

#include "platform.h"
#include "port.h"

namespace zq::cli {

std::optional<uint8_t> ResolvePort(const std::string& given, std::string& name,
                                   std::string& error) {
  std::string text = given;
  if (text.empty()) {
    const char* env = std::getenv("ZQPROBE_PORT");
    if (env != nullptr) text = env;
  }
  const auto parsed = ParsePortSpec(text);
  if (!parsed.error.empty()) {
    error = parsed.error;
    return std::nullopt;
  }
  name = parsed.port.Name();
  if (parsed.port.number) return *parsed.port.number;
  uint8_t port = 0;
  if (!MapDevicePath(parsed.port.path, port, error)) return std::nullopt;
  return port;
}

}  // namespace zq::cli
