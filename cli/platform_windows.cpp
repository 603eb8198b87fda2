// The tool on Windows: ports are named COM<n> only; the library opens
// \\.\COM<n> itself.
#include <io.h>
#include <stdio.h>

#include "platform.h"

namespace zq::cli {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::FILE* DivertLibraryOutput() {
  std::fflush(stdout);
  const int own = _dup(_fileno(stdout));
  if (own < 0) return stdout;
  std::FILE* out = _fdopen(own, "w");
  if (out == nullptr) {
    _close(own);
    return stdout;
  }
  _dup2(_fileno(stderr), _fileno(stdout));
  return out;
}

bool MapDevicePath(const std::string& path, uint8_t&, std::string& error) {
  error = path + ": on Windows a port is named COM<n> (for example COM3)";
  return false;
}

PortProblem DiagnosePort(uint8_t) { return PortProblem::kUnknown; }

}  // namespace zq::cli
