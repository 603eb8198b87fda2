// The serial ports of the machine and what the system knows of them, for
// `zqprobe list`; one whole file per platform (port_list_linux.cpp,
// port_list_windows.cpp).
#pragma once

#include <string>
#include <vector>

#include "port.h"

namespace zq::cli {

struct SerialPortInfo {
  std::string device;            // what --port takes: "/dev/ttyUSB0", "COM3"
  std::string com;               // "COM1" where the library reaches it under a number
  std::vector<std::string> ids;  // other names: /dev/serial/by-id/... links
  std::string kind;              // "USB", "built-in", "ZQEMU_COM7", "ACPI", ...
  std::string vendorId;          // USB: "0403"
  std::string productId;         // USB: "6001"
  std::string manufacturer;
  std::string product;  // the device's own name, or Windows' friendly name
  std::string serial;   // the USB serial number string
  std::string driver;   // "ftdi_sio", "cdc_acm", "serial"
  std::string problem;  // "missing" where a variable names no device
};

// Where the Linux backend looks; tests give a tree of their own. The
// Windows backend reads the registry and ignores these.
struct PortListRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// Every serial port found, in a stable order (by device name, numbers in
// numeric order); `env` reads the ZQEMU_COM<n> variables.
std::vector<SerialPortInfo> ListSerialPorts(const EnvLookup& env, const PortListRoots& roots = {});

// What the device behind `device` is (a path, or "\\.\COM3" on Windows),
// so that two names of one device compare equal: on Linux the device and
// inode numbers of the file the path leads to, links followed; on Windows
// the device the COM name resolves to. The name itself where it leads to
// nothing that can be looked at.
std::string DeviceIdentity(const std::string& device);

// Orders device names as people count them: ttyS2 before ttyS10, COM2 before
// COM10.
bool DeviceNameLess(const std::string& a, const std::string& b);

}  // namespace zq::cli
