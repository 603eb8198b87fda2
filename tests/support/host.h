// What black-box tests need to know of the process they run in.
#pragma once

namespace zq::test {

// True inside a Windows program run by Wine.
bool UnderWine();

// Open files, devices and other handles of this process, for leak checks.
int OpenHandleCount();

}  // namespace zq::test
