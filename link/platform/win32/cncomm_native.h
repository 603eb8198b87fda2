// Win32 state of one open serial channel.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zq {

// "\\.\COM1024" and its terminating zero fit with room to spare.
inline constexpr std::size_t kDeviceNameSize = 64;

struct NativePort {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB line{};               // line settings as read from the port and changed by Open
  COMMTIMEOUTS timeouts{};  // time-outs as read from the port and changed by Open
};

}  // namespace zq
