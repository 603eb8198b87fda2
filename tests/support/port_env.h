// Points the library's port number n at a device path for one test.
#pragma once

#include <stdlib.h>

#include <string>

namespace zq::test {

class PortMapping {
 public:
  PortMapping(unsigned port, const std::string& path) : name_("ZQEMU_COM" + std::to_string(port)) {
    setenv(name_.c_str(), path.c_str(), 1);
  }
  ~PortMapping() { unsetenv(name_.c_str()); }
  PortMapping(const PortMapping&) = delete;
  PortMapping& operator=(const PortMapping&) = delete;

 private:
  std::string name_;
};

}  // namespace zq::test
