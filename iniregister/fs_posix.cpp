// POSIX file operations. The tool works on Windows installation trees (for
// example inside a Wine prefix), so a name whose exact case is missing is
// looked up case-insensitively, as Windows would find it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "text.h"

namespace zq::ini {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting the result (a delayed write error shows here).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

class DirHandle {
 public:
  explicit DirHandle(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Removes the temporary file unless the replacement went through.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

bool SameNameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that is `name` in the exact case or, failing that, the
// first one in byte order that equals it ignoring ASCII case.
std::string FindEntry(const std::string& dir, const std::string& name) {
  const std::string exact = dir + "/" + name;
  if (Exists(exact)) return exact;
  DirHandle handle(dir);
  if (handle.get() == nullptr) return exact;
  std::string best;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string candidate = entry->d_name;
    if (SameNameIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  return best.empty() ? exact : dir + "/" + best;
}

std::string ResolvePath(RelativePath file) {
  std::string path = ".";
  for (std::u16string_view component : file) path = FindEntry(path, Utf16ToUtf8(component));
  return path;
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileError ErrorFor(const std::string& path, int code) {
  return FileError{Utf8ToUtf16(path), Utf8ToUtf16(std::strerror(code))};
}

// Follows symbolic links to the file that really holds the contents; that
// file need not exist yet (a dangling link is written through, too).
bool FollowLinks(std::string& path, int& error) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      error = errno;
      return false;
    }
    const std::string link(target.data(), static_cast<std::size_t>(length));
    path = (!link.empty() && link[0] == '/') ? link : DirName(path) + "/" + link;
  }
  error = ELOOP;
  return false;
}

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int Fault(const FaultHook& faults, ReplaceStep step) { return faults ? faults(step) : 0; }

}  // namespace

FileContents ReadWholeFile(RelativePath file) {
  const std::string path = ResolvePath(file);
  FileContents contents;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return contents;  // kMissing
    contents.status = ReadStatus::kFailed;
    contents.error = ErrorFor(path, errno);
    return contents;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      contents.status = ReadStatus::kFailed;
      contents.error = ErrorFor(path, errno);
      contents.bytes.clear();
      return contents;
    }
    contents.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  contents.status = ReadStatus::kOk;
  return contents;
}

std::optional<FileError> ReplaceFileContents(RelativePath file, std::string_view bytes,
                                             const FaultHook& faults) {
  std::string target = ResolvePath(file);
  int error = 0;
  if (!FollowLinks(target, error)) return ErrorFor(target, error);

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return ErrorFor(target, errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return ErrorFor(target, EISDIR);
    // The file's own protection decides, though the rename would only need
    // the folder's: a read-only TOOLS.INI stays as it is.
    UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe.valid()) return ErrorFor(target, errno);
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : DefaultFileMode();

  std::string tempPath = DirName(target) + "/." + BaseName(target) + ".XXXXXX";
  if (const int code = Fault(faults, ReplaceStep::kCreateTemp)) return ErrorFor(target, code);
  UniqueFd fd(::mkstemp(tempPath.data()));
  if (!fd.valid()) return ErrorFor(target, errno);
  TempFileGuard guard(tempPath);

  if (::fchmod(fd.get(), mode) != 0) return ErrorFor(target, errno);
  if (exists) {
    // Keeps owner and group where we may; only a privileged user can give a
    // file away, and then the old file's owner is the right one.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), st.st_uid, st.st_gid);
  }

  std::size_t written = 0;
  while (written < bytes.size()) {
    if (const int code = Fault(faults, ReplaceStep::kWrite)) return ErrorFor(target, code);
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return ErrorFor(target, errno);
    }
    written += static_cast<std::size_t>(put);
  }
  if (const int code = Fault(faults, ReplaceStep::kSync)) return ErrorFor(target, code);
  if (::fsync(fd.get()) != 0) return ErrorFor(target, errno);
  if (fd.Close() != 0) return ErrorFor(target, errno);

  if (const int code = Fault(faults, ReplaceStep::kRename)) return ErrorFor(target, code);
  if (::rename(tempPath.c_str(), target.c_str()) != 0) return ErrorFor(target, errno);
  guard.Release();

  // Makes the rename itself durable; the new contents are in place already,
  // so a failure here changes nothing for the caller.
  UniqueFd dir(::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return std::nullopt;
}

void DeleteFileQuietly(RelativePath file) { ::unlink(ResolvePath(file).c_str()); }

int DiskFullErrorCode() { return ENOSPC; }

}  // namespace zq::ini
