// CnComm: one open serial port, synchronous, owned by one exported call.
//
// Open configures the line for the probe (8 data bits, no parity, one stop
// bit, raw binary, no flow control translation) at the given baud rate, takes
// the port exclusively and purges both directions. Read returns when all
// bytes are in, 100 ms after the last byte or 250 ms after it began; Write is
// bounded by 250 ms. A failed operating-system read or write closes the
// channel; every later Read or Write then returns 0 at once.
//
// A port whose device is a network port name (rfc2217://HOST:PORT,
// socket://HOST:PORT) is reached through a port server instead, under the
// same rules (net_channel.h).
#pragma once

#include <cstdint>

#include "cncomm_native.h"
#include "net_channel.h"

namespace zq {

inline constexpr uint32_t kFirstPort = 1;
inline constexpr uint32_t kLastPort = 1024;

// Printed to standard output when line errors are pending before a read.
inline constexpr char kLineErrorDiagnostic[] = "12222222222222\n";
// Printed to standard output, with the OS error code, when a read fails.
inline constexpr char kReadFailedFormat[] = "\nReadFile failed with last err:%d\n";

class CnComm {
 public:
  CnComm();
  virtual ~CnComm();
  CnComm(const CnComm&) = delete;
  CnComm& operator=(const CnComm&) = delete;

  bool Open(uint32_t portNumber, uint32_t baudRate);
  uint32_t Read(uint8_t* buffer, uint32_t length);
  uint32_t Write(const uint8_t* buffer, uint32_t length);
  virtual void Close();

  [[nodiscard]] bool IsOpen() const;
  [[nodiscard]] const char* DeviceName() const { return deviceName_; }

 protected:
  virtual void Init();
  virtual void Uninit();
  virtual bool OpenHandle();
  virtual bool ConfigureDriver();
  bool ConfigureLine(uint32_t baudRate);

 private:
  bool FormatDeviceName(uint32_t portNumber);
  bool LineErrorsPending();

  NativePort native_;
  link::NetChannel net_;  // open instead of native_ when the port is a network port
  char deviceName_[kDeviceNameSize];
};

}  // namespace zq
