// Symbolic links of the files the tool writes, on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files.h"

namespace zq::cli {

bool FollowLinks(std::string& path) {
  // As many links as the kernel follows in one lookup.
  constexpr int kMostLinks = 40;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == kMostLinks) {
      errno = ELOOP;
      return false;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    // A relative target is relative to the link's folder.
    const auto slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
}

}  // namespace zq::cli
