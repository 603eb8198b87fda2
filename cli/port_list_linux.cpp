// Serial ports on Linux: /dev/ttyS*, ttyUSB* and ttyACM*, described from
// sysfs (the USB device above the tty: vendor, product, serial, driver) and
// /dev/serial/by-id, and the devices the ZQEMU_COM<n> variables name
// (a simulator's pseudo-terminal, for instance).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "port_list.h"

namespace zq::cli {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kLastPort = 255;

bool IsPortName(const std::string& name) {
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    const std::string p = prefix;
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
        name.find_first_not_of("0123456789", p.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The first line of a sysfs attribute, or empty.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// The path a link leads to, its relative targets taken from its folder.
fs::path Resolve(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return fs::weakly_canonical(path, ec);
  const fs::path full = target.is_absolute() ? target : path.parent_path() / target;
  const fs::path canonical = fs::weakly_canonical(full, ec);
  return ec ? full.lexically_normal() : canonical;
}

// What sysfs tells of /sys/class/tty/<name>; false for the placeholders
// that the 8250 driver registers for ports that are not there.
bool Describe(const fs::path& sys, const std::string& name, SerialPortInfo& info) {
  std::error_code ec;
  const fs::path classDir = sys / "class" / "tty" / name;
  const fs::path deviceLink = classDir / "device";
  if (!fs::exists(deviceLink, ec)) return name.rfind("ttyS", 0) != 0;
  const fs::path device = Resolve(deviceLink);
  if (device.string().find("/serial8250") != std::string::npos) return false;
  // The USB device is the nearest folder above with an idVendor.
  const fs::path top = fs::weakly_canonical(sys, ec);
  fs::path usb;
  for (fs::path p = device; !p.empty() && p != top && p != p.parent_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec)) {
      usb = p;
      break;
    }
  }
  // The driver that names the chip's kind (ftdi_sio, cdc_acm, serial): the
  // nearest one below the USB device, past the serial core's own ("port",
  // "ctrl" of the serial-base bus).
  for (fs::path q = device; !q.empty() && q != top && q != usb && q != q.parent_path();
       q = q.parent_path()) {
    const fs::path driver = fs::read_symlink(q / "driver", ec);
    if (!ec && driver.string().find("/serial-base/") == std::string::npos) {
      info.driver = driver.filename().string();
      break;
    }
  }
  if (!usb.empty()) {
    info.kind = "USB";
    info.vendorId = Attribute(usb / "idVendor");
    info.productId = Attribute(usb / "idProduct");
    info.manufacturer = Attribute(usb / "manufacturer");
    info.product = Attribute(usb / "product");
    info.serial = Attribute(usb / "serial");
    return true;
  }
  info.kind = "built-in";
  return true;
}

}  // namespace

std::string DeviceIdentity(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return device;
  return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool DeviceNameLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    const auto digits = s.find_last_not_of("0123456789") + 1;
    const std::string number = s.substr(digits);
    return std::pair{s.substr(0, digits),
                     number.empty() || number.size() > 9 ? -1L : std::stol(number)};
  };
  return split(a) < split(b);
}

std::vector<SerialPortInfo> ListSerialPorts(const EnvLookup& env, const PortListRoots& roots) {
  std::map<std::string, SerialPortInfo> found;  // by device path
  std::error_code ec;
  const fs::path dev(roots.dev);
  for (const auto& entry : fs::directory_iterator(dev, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsPortName(name)) continue;
    SerialPortInfo info;
    info.device = entry.path().string();
    if (!Describe(roots.sys, name, info)) continue;
    // The library reaches /dev/ttyS<n-1> as COM<n> unless a variable moves it.
    if (name.rfind("ttyS", 0) == 0) {
      const unsigned n = static_cast<unsigned>(std::stoul(name.substr(4))) + 1;
      const char* moved = n <= kLastPort ? env(PortVariable(n)) : nullptr;
      if (n <= kLastPort && (moved == nullptr || *moved == '\0')) {
        info.com = "COM" + std::to_string(n);
      }
    }
    found[info.device] = std::move(info);
  }
  for (unsigned n = 1; n <= kLastPort; ++n) {
    const std::string variable = PortVariable(n);
    const char* path = env(variable);
    if (path == nullptr || *path == '\0') continue;
    auto& info = found[path];
    if (info.device.empty()) {
      info.device = path;
      info.kind = variable;
      // A network port is no file: the variable names the server.
      if (const std::string network = NetworkPortKind(path); !network.empty()) {
        info.kind += ", " + network;
      } else if (!fs::exists(path, ec)) {
        info.problem = "missing";
      }
    }
    info.com = "COM" + std::to_string(n);
  }
  // /dev/serial/by-id names the USB ports by what they are.
  std::map<std::string, std::string> canonical;  // canonical path -> device key
  for (const auto& [device, info] : found) canonical[Resolve(device).string()] = device;
  for (const auto& entry : fs::directory_iterator(dev / "serial" / "by-id", ec)) {
    const auto at = canonical.find(Resolve(entry.path()).string());
    if (at != canonical.end()) found[at->second].ids.push_back(entry.path().string());
  }
  std::vector<SerialPortInfo> out;
  for (auto& [device, info] : found) {
    std::sort(info.ids.begin(), info.ids.end());
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return DeviceNameLess(a.device, b.device);
  });
  return out;
}

}  // namespace zq::cli
