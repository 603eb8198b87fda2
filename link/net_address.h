// Network port names: rfc2217://HOST:PORT (telnet with the COM-PORT-OPTION,
// RFC 2217) and socket://HOST:PORT (raw TCP), where HOST is a host name, an
// IPv4 address or an IPv6 address in brackets ([::1]). Pure text handling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq::link {

enum class NetScheme : uint8_t {
  kRfc2217,  // telnet COM-PORT-OPTION: line settings and purge reach the far port
  kRaw,      // bytes only; the far port keeps the server's settings
};

struct NetAddress {
  NetScheme scheme = NetScheme::kRfc2217;
  std::string host;  // without the brackets of an IPv6 address
  uint16_t port = 0;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// Does `name` start with a network scheme? A name that does is a network
// port whether or not the rest is valid (and is then refused, never tried as
// a device path).
bool IsNetworkPortName(std::string_view name);

// The address `name` gives; nullopt when it is no network port name or is
// malformed (no port, a port outside 1 to 65535, an empty or bracketless
// IPv6 host, characters a host name cannot hold, anything after the port).
std::optional<NetAddress> ParseNetworkPortName(std::string_view name);

}  // namespace zq::link
