// What the tool needs from the operating system, one whole file per
// platform (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "port.h"
#include "sentences.h"

namespace zq::cli {

// Whether standard error is a terminal (the progress bar is drawn only then).
bool StderrIsTerminal();

// Keeps standard output for the tool's own output and sends what the
// library prints there (its channel diagnostics) to standard error instead,
// so that dumps and JSON stay clean. Returns the tool's output stream.
std::FILE* DivertLibraryOutput();

// Makes the library reach the device `path` under a port number of its own
// (through ZQEMU_COM<n>). False with `error` set where that is impossible.
bool MapDevicePath(const std::string& path, uint8_t& port, std::string& error);

// Tries to open the device behind `port` the way the library would, to find
// out why the library could not.
PortProblem DiagnosePort(uint8_t port);

}  // namespace zq::cli
