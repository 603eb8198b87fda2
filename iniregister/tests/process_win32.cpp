#include <windows.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "process.h"

namespace zq::ini::test {
namespace {

// The exit code of a terminated run; the tool's own are 0 to 2.
constexpr UINT kKilled = 0xDEAD;

std::wstring ToolPath() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"IniRegister.exe";
}

std::string Drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0)
    bytes.append(buffer, got);
  CloseHandle(pipe);
  return bytes;
}

}  // namespace

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// Whether the current directory lists `name` (a link whose target is gone
// is listed, though it does not "exist").
bool Listed(const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    if (entry.path().filename().string() == name) return true;
  }
  return false;
}

// Runs a Unix program under Wine. Wine gives no exit code of a Unix
// process, so the caller looks for the effect it wants, within `wait`.
bool RunUnixUntil(const std::wstring& program, const std::wstring& commandLine,
                  const std::function<bool()>& done) {
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The test paths hold no blanks or quotes.
SymbolicLink::SymbolicLink(const std::string& target, std::string link) : link_(std::move(link)) {
  if (UnderWine()) {
    made_ = RunUnixUntil(L"/bin/ln", L"/bin/ln -s " + Wide(target) + L" " + Wide(link_),
                         [this] { return Listed(link_); });
    return;
  }
  std::wstring to = Wide(target);
  for (wchar_t& c : to) c = c == L'/' ? L'\\' : c;
  made_ = CreateSymbolicLinkW(Wide(link_).c_str(), to.c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

SymbolicLink::~SymbolicLink() {
  if (!made_) return;
  if (UnderWine()) {
    RunUnixUntil(L"/bin/rm", L"/bin/rm -f " + Wide(link_), [this] { return !Listed(link_); });
  } else {
    DeleteFileW(Wide(link_).c_str());
  }
}

ToolRun RunIniRegister(const std::filesystem::path& dir, const ToolOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  std::wstring tool = ToolPath();
  // The test arguments hold no blanks or quotes.
  std::wstring commandLine = L"\"" + tool + L"\"";
  for (const std::string& arg : options.args)
    commandLine += L" " + std::wstring(arg.begin(), arg.end());
  const std::wstring folder = dir.wstring();
  const BOOL started = CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, folder.c_str(), &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    throw std::runtime_error("CreateProcessW");
  }
  if (options.killAfter) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*options.killAfter);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms.count())) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, kKilled);
    }
  }
  // The tool writes a few lines at most, far below a pipe's buffer.
  ToolRun run;
  run.out = Drain(outRead);
  run.err = Drain(errRead);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exitCode = code == kKilled ? -1 : static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace zq::ini::test
