// Symbolic links of the files the tool writes, on Windows: the file a name
// leads to is the final path of a handle opened through it. Under Wine that
// is also how a link made on the Linux side shows: as a plain file whose
// final path is its target.
#include <windows.h>

#include <cctype>
#include <string>

#include "files.h"

namespace zq::cli {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "\\?\C:\dir\file" as "C:\dir\file", "\\?\UNC\host\share" as "\\host\share".
std::string WithoutLongPrefix(std::string path) {
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\" + path.substr(7);
  if (path.rfind("\\\\?\\", 0) == 0 && path.size() > 6 && path[5] == ':') return path.substr(4);
  return path;
}

}  // namespace

bool FollowLinks(std::string& path) {
  const Handle file(CreateFileA(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Nothing there yet (or nothing that can be looked at): written as named.
  if (file.get() == INVALID_HANDLE_VALUE) return true;
  std::string final(MAX_PATH, '\0');
  DWORD n = GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= final.size()) return true;
  final.resize(n);
  final = WithoutLongPrefix(final);
  // A name that is no link keeps the form it was given in.
  std::string full(MAX_PATH, '\0');
  const DWORD m =
      GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (m > 0 && m < full.size()) {
    full.resize(m);
    if (SameNoCase(full, final)) return true;
  }
  path = final;
  return true;
}

}  // namespace zq::cli
