// IniRegister: registers the device database and the probe's target driver
// in TOOLS.INI of the IDE installation in the current directory.
//
// Exit codes: 0 registered; 1 start-up failed; 2 a write of TOOLS.INI failed
// (the message on standard error names the file and the reason).
#include <exception>
#include <string>
#include <string_view>

#include "console.h"
#include "file_store.h"
#include "registration.h"

namespace {

constexpr std::u16string_view kNoModuleHandleMessage = u"错误: GetModuleHandle 失败\n";

constexpr int kExitRegistered = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitWriteFailed = 2;

int Run() {
  using namespace zq::ini;
  if (!HaveModuleHandle()) {
    PrintToStdout(kNoModuleHandleMessage);
    return kExitStartupFailed;
  }
  // No application framework is initialised, so its failure message is not
  // part of this program.
  FileProfileStore store(kConfigFile);
  FileSystemDeleter deleter;
  if (const auto error = Register(store, deleter)) {
    PrintToStderr(WriteFailureMessage(*error));
    return kExitWriteFailed;
  }
  return kExitRegistered;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    // Only resource exhaustion (memory) gets here; the registration did not
    // complete, so it is not reported as success.
    const std::string_view what = e.what();
    zq::ini::PrintToStderr(u"错误: " + std::u16string(what.begin(), what.end()) + u"\n");
    return kExitWriteFailed;
  } catch (...) {
    return kExitWriteFailed;
  }
}
