// Serial ports on Windows: the COM ports of the registry's SERIALCOMM key
// (every port driver enters its ports there), with the friendly name,
// maker and USB identity that SetupAPI keeps for the ports class.
#include <windows.h>
// After windows.h, which it needs.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "port_list.h"

namespace zq::cli {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct DeviceListCloser {
  void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListCloser>;

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// "COM3" -> port 3, as the library opens it; 0 for other names.
unsigned ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
  if (name.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
  return static_cast<unsigned>(std::stoul(name.substr(3)));
}

std::string Property(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(list, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                         nullptr)) {
    return {};
  }
  return Narrow(buffer);
}

// "USB\VID_0403&PID_6001&REV_0600" -> "0403", "6001".
void UsbIds(const std::string& hardwareId, SerialPortInfo& info) {
  const auto vid = hardwareId.find("VID_");
  const auto pid = hardwareId.find("PID_");
  if (vid == std::string::npos || pid == std::string::npos) return;
  info.kind = "USB";
  info.vendorId = hardwareId.substr(vid + 4, 4);
  info.productId = hardwareId.substr(pid + 4, 4);
}

// Friendly names and makers of the ports class, by port name.
void AddSetupApiDetails(std::map<std::string, SerialPortInfo>& ports) {
  DeviceList list(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
  if (list.get() == INVALID_HANDLE_VALUE) {
    list.release();
    return;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list.get(), i, &device); ++i) {
    Key key(SetupDiOpenDevRegKey(list.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (key.get() == INVALID_HANDLE_VALUE) {
      key.release();
      continue;
    }
    wchar_t name[64] = {};
    DWORD size = sizeof name - 2;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      continue;
    }
    const std::string port = Narrow(name);
    auto& info = ports[port];
    info.device = port;
    info.product = Property(list.get(), device, SPDRP_FRIENDLYNAME);
    info.manufacturer = Property(list.get(), device, SPDRP_MFG);
    info.driver = Property(list.get(), device, SPDRP_SERVICE);
    UsbIds(Property(list.get(), device, SPDRP_HARDWAREID), info);
  }
}

}  // namespace

std::string DeviceIdentity(const std::string& device) {
  std::string name = device;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  // The first of the targets the DOS device name stands for, such as
  // \Device\Serial0 (under Wine, the Unix device it links to).
  std::string target(1024, '\0');
  const DWORD n = QueryDosDeviceA(name.c_str(), target.data(), static_cast<DWORD>(target.size()));
  if (n == 0) return device;
  target.resize(std::strlen(target.c_str()));
  return target.empty() ? device : target;
}

bool DeviceNameLess(const std::string& a, const std::string& b) {
  const unsigned na = ComNumber(a);
  const unsigned nb = ComNumber(b);
  if (na != 0 && nb != 0) return na < nb;
  if ((na != 0) != (nb != 0)) return na != 0;
  return a < b;
}

std::vector<SerialPortInfo> ListSerialPorts(const EnvLookup& env, const PortListRoots&) {
  std::map<std::string, SerialPortInfo> ports;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &opened) ==
      ERROR_SUCCESS) {
    const Key key(opened);
    for (DWORD i = 0;; ++i) {
      wchar_t valueName[256] = {};
      wchar_t data[64] = {};
      DWORD nameLength = 255;
      DWORD dataSize = sizeof data - 2;
      DWORD type = 0;
      const LONG r = RegEnumValueW(key.get(), i, valueName, &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataSize);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS || type != REG_SZ) continue;
      const std::string port = Narrow(data);
      auto& info = ports[port];
      info.device = port;
      info.ids.push_back(Narrow(valueName));  // "\Device\Serial0"
    }
  }
  AddSetupApiDetails(ports);
  // The library reaches a network port where ZQEMU_COM<n> names one (and
  // that COM port then not under its number).
  std::map<unsigned, std::string> network;
  for (unsigned n = 1; n <= 255; ++n) {
    const char* name = env(PortVariable(n));
    if (name != nullptr && !NetworkPortKind(name).empty()) network[n] = name;
  }
  std::vector<SerialPortInfo> out;
  for (auto& [name, info] : ports) {
    if (info.device.empty()) continue;
    if (const unsigned n = ComNumber(name); n >= 1 && n <= 255 && network.count(n) == 0)
      info.com = "COM" + std::to_string(n);
    if (info.kind.empty()) info.kind = "SERIALCOMM";
    out.push_back(std::move(info));
  }
  for (const auto& [n, name] : network) {
    SerialPortInfo info;
    info.device = name;
    info.com = "COM" + std::to_string(n);
    info.kind = PortVariable(n) + ", " + NetworkPortKind(name);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return DeviceNameLess(a.device, b.device);
  });
  return out;
}

}  // namespace zq::cli
