// The tool on Linux: device paths reach the library through ZQEMU_COM<n>.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace zq::cli {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::FILE* DivertLibraryOutput() {
  std::fflush(stdout);
  const int own = dup(STDOUT_FILENO);
  if (own < 0) return stdout;
  std::FILE* out = fdopen(own, "w");
  if (out == nullptr) {
    close(own);
    return stdout;
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  return out;
}

bool MapDevicePath(const std::string& path, uint8_t& port, std::string& error) {
  const auto n =
      ChooseMappedPort(path, [](const std::string& name) { return getenv(name.c_str()); });
  if (!n) {
    error = path + ": every port variable ZQEMU_COM1 to ZQEMU_COM255 is taken";
    return false;
  }
  if (setenv(PortVariable(*n).c_str(), path.c_str(), 1) != 0) {
    error = path + ": the port variable could not be set";
    return false;
  }
  port = *n;
  return true;
}

PortProblem DiagnosePort(uint8_t port) {
  const char* mapped = getenv(PortVariable(port).c_str());
  const std::string path = (mapped != nullptr && *mapped != '\0')
                               ? std::string(mapped)
                               : "/dev/ttyS" + std::to_string(port - 1);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ClassifyOpenError(errno);
  termios t{};
  PortProblem problem = PortProblem::kOpensNow;
  if (tcgetattr(fd, &t) != 0) {
    problem = PortProblem::kNotSerial;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = PortProblem::kBusy;
  }
  close(fd);
  return problem;
}

}  // namespace zq::cli
