// Windows file operations. Names are found by the file system, which
// ignores letter case itself.
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "fs.h"

namespace zq::ini {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now, reporting the result.
  bool Close() {
    const bool closed = !valid() || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Removes the temporary file unless the replacement went through.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  ~TempFileGuard() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Arm(std::wstring path) { path_ = std::move(path); }
  void Release() { path_.clear(); }

 private:
  std::wstring path_;
};

std::wstring NativePath(RelativePath file) {
  std::wstring path = L".";
  for (std::u16string_view component : file) {
    path += L'\\';
    path.append(component.begin(), component.end());
  }
  return path;
}

std::u16string Wide16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

FileError ErrorFor(const std::wstring& path, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason =
      length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
    reason.pop_back();
  }
  return FileError{Wide16(path), Wide16(reason)};
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// The file that really holds the contents when the name is a link.
std::wstring FinalPath(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file.get(), final.data(),
                                           static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                       FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= final.size()) return path;
  final.resize(length);
  return final;
}

int Fault(const FaultHook& faults, ReplaceStep step) { return faults ? faults(step) : 0; }

std::wstring BaseOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Temporary files are named ".TOOLS.INI.iniregister-XXXXXX" beside the file,
// a pattern no other program uses, so the stale ones can be found.
std::wstring TempPrefix(const std::wstring& target) {
  return FolderOf(target) + L"\\." + BaseOf(target) + L".iniregister-";
}
constexpr std::size_t kTempSuffixLength = 6;

std::wstring RandomSuffix() {
  static constexpr wchar_t kChars[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring suffix;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) suffix += kChars[random() % 62];
  return suffix;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Writes all of `bytes` at the file's start and cuts the file there.
DWORD WriteAllAt(HANDLE handle, std::string_view bytes, const FaultHook& faults, bool truncate) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return GetLastError();
  std::size_t written = 0;
  while (written < bytes.size()) {
    if (const int code = Fault(faults, ReplaceStep::kWrite)) return static_cast<DWORD>(code);
    const std::size_t chunk = bytes.size() - written;
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data() + written,
                   static_cast<DWORD>(chunk > 0x10000000 ? 0x10000000 : chunk), &put, nullptr)) {
      return GetLastError();
    }
    written += put;
  }
  if (!truncate) return ERROR_SUCCESS;
  if (const int code = Fault(faults, ReplaceStep::kTruncate)) return static_cast<DWORD>(code);
  return SetEndOfFile(handle) ? ERROR_SUCCESS : GetLastError();
}

// The lock is a byte far beyond any end of the file: it serialises the runs
// and keeps no other program from reading or writing the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

struct ConfigFile::State {
  std::wstring path;    // as the tool names it
  std::u16string name;  // the same, for messages
  std::wstring target;  // the file that holds the contents (links followed)
  Handle handle{INVALID_HANDLE_VALUE};
  bool writable = false;
  DWORD openError = ERROR_SUCCESS;  // why it could not be opened for writing
  BY_HANDLE_FILE_INFORMATION info{};
  std::string old;  // what ReadAll read
};

ConfigFile::ConfigFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConfigFile::ConfigFile(ConfigFile&&) noexcept = default;
ConfigFile& ConfigFile::operator=(ConfigFile&&) noexcept = default;
ConfigFile::~ConfigFile() = default;

std::variant<ConfigFile, FileError> ConfigFile::Open(RelativePath file) {
  auto state = std::make_unique<State>();
  state->path = NativePath(file);
  state->name = Wide16(state->path);
  state->target = state->path;
  const DWORD attributes = GetFileAttributesW(state->path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return ConfigFile(std::move(state));
    }
    return ErrorFor(state->path, code);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ErrorFor(state->path, ERROR_ACCESS_DENIED);
  }
  // Asked of every file, not only of those marked as reparse points: Wine
  // shows a link made on the Linux side as a plain file, and only the final
  // path of an opened handle says where it leads. A file that is no link
  // gives its own path back.
  state->target = FinalPath(state->path);

  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  state->handle = Handle(CreateFileW(state->target.c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  state->writable = state->handle.valid();
  if (!state->writable) {
    state->openError = GetLastError();
    state->handle = Handle(CreateFileW(state->target.c_str(), GENERIC_READ, kShare, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state->handle.valid()) {
      const DWORD code = GetLastError();
      // Gone since the look above: deleted, or in the middle of another
      // run's replacement (Wine's ReplaceFileW moves the old file aside
      // before the new one goes in). Missing, then, as if the look had seen
      // it so: a new file is created without replacing, and a run that
      // finds the other's file there first starts over on it.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return ConfigFile(std::move(state));
      }
      return ErrorFor(state->path, code);
    }
  }
  if (GetFileType(state->handle.get()) != FILE_TYPE_DISK) {
    return FileError{state->name, u"不是普通文件"};
  }
  if (!GetFileInformationByHandle(state->handle.get(), &state->info)) {
    return ErrorFor(state->path, GetLastError());
  }
  return ConfigFile(std::move(state));
}

const std::u16string& ConfigFile::name() const { return state_->name; }

bool ConfigFile::exists() const { return state_->handle.valid(); }

ConfigFile::LockStatus ConfigFile::TryLock(FileError& error) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(state_->handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return LockStatus::kHeld;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockStatus::kBusy;
  error = ErrorFor(state_->path, code);
  return LockStatus::kFailed;
}

bool ConfigFile::StillCurrent() const {
  Handle now(CreateFileW(state_->target.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return now.valid() && GetFileInformationByHandle(now.get(), &info) &&
         SameFile(info, state_->info);
}

void ConfigFile::RemoveStaleTemporaries() const {
  const std::wstring prefix = TempPrefix(state_->target);
  const std::wstring folder = FolderOf(state_->target);
  const std::wstring namePrefix = BaseOf(prefix);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        name.size() == namePrefix.size() + kTempSuffixLength) {
      stale.push_back(folder + L"\\" + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // A temporary that a live run holds open cannot be deleted.
  for (const std::wstring& path : stale) DeleteFileW(path.c_str());
}

std::variant<std::string, FileError> ConfigFile::ReadAll() {
  if (!exists()) return std::string();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(state_->handle.get(), buffer, sizeof buffer, &got, nullptr)) {
      return ErrorFor(state_->path, GetLastError());
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  state_->old = bytes;
  return bytes;
}

CommitResult ConfigFile::Commit(std::string_view bytes, const FaultHook& faults) {
  State& s = *state_;
  auto failed = [&s](DWORD code) {
    return CommitResult{CommitStatus::kFailed, ErrorFor(s.path, code)};
  };
  if (exists() && !s.writable) return failed(s.openError);

  // A replacement would leave the file's other hard links with the old
  // contents.
  bool inPlace = exists() && s.info.nNumberOfLinks > 1;
  // The guard goes after the handle is closed: an open temporary cannot be
  // deleted.
  TempFileGuard guard;
  Handle temp(INVALID_HANDLE_VALUE);
  std::wstring tempPath;
  if (!inPlace) {
    if (const int code = Fault(faults, ReplaceStep::kCreateTemp)) {
      return failed(static_cast<DWORD>(code));
    }
    for (int attempt = 0; !temp.valid(); ++attempt) {
      tempPath = TempPrefix(s.target) + RandomSuffix();
      temp = Handle(CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (temp.valid()) break;
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS && attempt < 100) continue;
      // A folder that may not be written: the file itself still may be.
      if (!exists() || code != ERROR_ACCESS_DENIED) return failed(code);
      inPlace = true;
      break;
    }
    if (temp.valid()) guard.Arm(tempPath);
  }

  if (inPlace) {
    const HANDLE handle = s.handle.get();
    DWORD code = WriteAllAt(handle, bytes, faults, true);
    if (code == ERROR_SUCCESS) code = static_cast<DWORD>(Fault(faults, ReplaceStep::kSync));
    if (code == ERROR_SUCCESS && !FlushFileBuffers(handle)) code = GetLastError();
    if (code == ERROR_SUCCESS) return {};
    // The old contents fit where they stood; put them back.
    if (WriteAllAt(handle, s.old, {}, true) == ERROR_SUCCESS) FlushFileBuffers(handle);
    return failed(code);
  }

  if (const DWORD code = WriteAllAt(temp.get(), bytes, faults, false)) return failed(code);
  if (const int code = Fault(faults, ReplaceStep::kSync)) return failed(static_cast<DWORD>(code));
  if (!FlushFileBuffers(temp.get())) return failed(GetLastError());
  if (!temp.Close()) return failed(GetLastError());

  if (const int code = Fault(faults, ReplaceStep::kRename)) {
    return failed(static_cast<DWORD>(code));
  }
  if (exists()) {
    // Keeps the old file's attributes and security.
    if (!ReplaceFileW(s.target.c_str(), tempPath.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
      return failed(GetLastError());
    }
  } else if (!MoveFileExW(tempPath.c_str(), s.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return {CommitStatus::kRaced, {}};
    }
    return failed(code);
  }
  guard.Release();
  return {};
}

void DeleteFileQuietly(RelativePath file) { DeleteFileW(NativePath(file).c_str()); }

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

}  // namespace zq::ini
