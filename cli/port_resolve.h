// The library's port number for the port a user named, as --port, a DAP
// launch's "port" or ZQPROBE_PORT gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::cli {

// `given`, or ZQPROBE_PORT when it is empty, as the library's port number;
// a device path is mapped to a free ZQEMU_COM<n>. Sets `name` to how
// messages name the port. nullopt with `error` set when it names no port.
std::optional<uint8_t> ResolvePort(const std::string& given, std::string& name, std::string& error);

}  // namespace zq::cli
