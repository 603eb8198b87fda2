// Windows file operations. Names are found by the file system, which
// ignores letter case itself.
#include <windows.h>

#include <string>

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
  explicit TempFileGuard(std::wstring path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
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

}  // namespace

FileContents ReadWholeFile(RelativePath file) {
  const std::wstring path = NativePath(file);
  FileContents contents;
  Handle handle(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return contents;
    contents.status = ReadStatus::kFailed;
    contents.error = ErrorFor(path, code);
    return contents;
  }
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) {
      contents.status = ReadStatus::kFailed;
      contents.error = ErrorFor(path, GetLastError());
      contents.bytes.clear();
      return contents;
    }
    if (got == 0) break;
    contents.bytes.append(buffer, got);
  }
  contents.status = ReadStatus::kOk;
  return contents;
}

std::optional<FileError> ReplaceFileContents(RelativePath file, std::string_view bytes,
                                             const FaultHook& faults) {
  const std::wstring path = NativePath(file);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return ErrorFor(path, GetLastError());
  std::wstring target = path;
  if (exists) {
    // A read-only or otherwise protected TOOLS.INI stays as it is, although
    // replacing it would only need rights on the folder.
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return ErrorFor(path, ERROR_ACCESS_DENIED);
    }
    Handle probe(CreateFileW(path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) return ErrorFor(path, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) target = FinalPath(path);
  }

  if (const int code = Fault(faults, ReplaceStep::kCreateTemp)) {
    return ErrorFor(path, static_cast<DWORD>(code));
  }
  wchar_t tempName[MAX_PATH + 1] = {};
  if (GetTempFileNameW(FolderOf(target).c_str(), L"ini", 0, tempName) == 0) {
    return ErrorFor(path, GetLastError());
  }
  const std::wstring tempPath = tempName;
  TempFileGuard guard(tempPath);
  Handle temp(CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!temp.valid()) return ErrorFor(path, GetLastError());

  std::size_t written = 0;
  while (written < bytes.size()) {
    if (const int code = Fault(faults, ReplaceStep::kWrite)) {
      return ErrorFor(path, static_cast<DWORD>(code));
    }
    const std::size_t chunk = bytes.size() - written;
    DWORD put = 0;
    if (!WriteFile(temp.get(), bytes.data() + written,
                   static_cast<DWORD>(chunk > 0x10000000 ? 0x10000000 : chunk), &put, nullptr)) {
      return ErrorFor(path, GetLastError());
    }
    written += put;
  }
  if (const int code = Fault(faults, ReplaceStep::kSync)) {
    return ErrorFor(path, static_cast<DWORD>(code));
  }
  if (!FlushFileBuffers(temp.get())) return ErrorFor(path, GetLastError());
  if (!temp.Close()) return ErrorFor(path, GetLastError());

  if (const int code = Fault(faults, ReplaceStep::kRename)) {
    return ErrorFor(path, static_cast<DWORD>(code));
  }
  // ReplaceFileW keeps the old file's attributes and security; a new file
  // takes the folder's.
  const BOOL replaced = exists ? ReplaceFileW(target.c_str(), tempPath.c_str(), nullptr,
                                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                               : MoveFileExW(tempPath.c_str(), target.c_str(),
                                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!replaced) return ErrorFor(path, GetLastError());
  guard.Release();
  return std::nullopt;
}

void DeleteFileQuietly(RelativePath file) { DeleteFileW(NativePath(file).c_str()); }

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

}  // namespace zq::ini
