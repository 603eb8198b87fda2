// The recovery files on the disk: made before an erase, removed once the kept
// bytes are back.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "intel_hex.h"
#include "numbers.h"
#include "platform.h"
#include "recovery.h"
#include "session.h"

namespace zq::cli {
namespace {

namespace fs = std::filesystem;

// A folder of the user's own for the files, made when missing.
bool Ready(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (fs::create_directory(folder, ec)) {
    fs::permissions(folder, fs::perms::owner_all, ec);
  }
  if (fs::is_directory(folder, ec)) return true;
  error = folder.string() + ": cannot be made (" +
          (ec ? ec.message() : std::string("not a folder")) + ")";
  return false;
}

}  // namespace

std::vector<std::string> RecoveryFolders() {
  std::vector<std::string> out;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && fs::path(state).is_absolute()) {
    out.push_back((fs::path(state) / "zqprobe").string());
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (!ec) out.push_back(temp.string());
  return out;
}

RecoveryFile::RecoveryFile(const std::string& port, const std::vector<Segment>& kept) {
  const std::string text = WriteIntelHex(Image{kept});
  const std::time_t now = std::time(nullptr);
  std::string error = "no folder for it";
  for (const auto& folder : RecoveryFolders()) {
    if (!Ready(folder, error)) continue;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const std::string path = (fs::path(folder) / RecoveryFileName(port, now, attempt)).string();
      std::FILE* file = CreatePrivateFile(path);
      if (file == nullptr) {
        if (errno == EEXIST) continue;
        error = path + ": " + std::strerror(errno);
        break;
      }
      errno = 0;
      bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      written = written && SyncToDisk(file, path);
      const int reason = errno != 0 ? errno : EIO;
      written = std::fclose(file) == 0 && written;
      if (written) {
        path_ = path;
        return;
      }
      std::remove(path.c_str());
      error = path + ": " + std::strerror(reason);
      break;
    }
  }
  throw ToolError(kExitFile, "the " + Count(Image{kept}.Size(), "byte") +
                                 " the erase would keep cannot be saved to a recovery file (" +
                                 error + "), so nothing was erased");
}

RecoveryFile::~RecoveryFile() {
  if (!kept_) std::remove(path_.c_str());
}

}  // namespace zq::cli
