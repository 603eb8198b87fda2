// Win32 state of one open serial channel.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zq {

// "\\.\COM1024" fits, and a network port name with a host name of up to
// 253 characters.
inline constexpr std::size_t kDeviceNameSize = 280;

struct NativePort {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB line{};               // line settings as read from the port and changed by Open
  COMMTIMEOUTS timeouts{};  // time-outs as read from the port and changed by Open
};

}  // namespace zq
