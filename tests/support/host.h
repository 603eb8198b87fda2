// What black-box tests need to know of the process they run in.
#pragma once

namespace zq::test {

// True inside a Windows program run by Wine.
bool UnderWine();

// Open files, devices and other handles of this process, for leak checks.
int OpenHandleCount();

// Points port number `port` at the device `path` (on Linux through
// ZQEMU_COM<n>; an empty path removes the mapping). False where a test cannot
// name a port's device itself (Windows: COM<n> only).
bool MapPort(unsigned port, const char* path);

}  // namespace zq::test
