#include "file_store.h"

#include <thread>

#include "profile.h"

namespace zq::ini {
namespace {

// How often a waiting run tries the lock again.
constexpr std::chrono::milliseconds kLockPoll{10};

// The reason of a lock that was not had in time.
std::u16string LockTimeoutReason(std::chrono::milliseconds wait) {
  const bool seconds = wait.count() % 1000 == 0;
  const std::string digits = std::to_string(seconds ? wait.count() / 1000 : wait.count());
  return u"文件被另一个进程锁定, 等待 " + std::u16string(digits.begin(), digits.end()) +
         (seconds ? u" 秒后放弃" : u" 毫秒后放弃");
}

// Holds the deletions of R1 back until the run has succeeded.
class DeferredDeleter final : public FileDeleter {
 public:
  void DeleteQuietly(RelativePath file) override { files_.emplace_back(file.begin(), file.end()); }
  void Flush(FileDeleter& deleter) const {
    for (const auto& file : files_) deleter.DeleteQuietly(file);
  }

 private:
  std::vector<std::vector<std::u16string_view>> files_;
};

}  // namespace

std::optional<FileError> EditFile(RelativePath file, const Editor& edit,
                                  const EditOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.lockWait;
  for (;;) {
    auto opened = ConfigFile::Open(file);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    ConfigFile& config = std::get<ConfigFile>(opened);
    if (config.exists()) {
      FileError error;
      for (;;) {
        const ConfigFile::LockStatus status = config.TryLock(error);
        if (status == ConfigFile::LockStatus::kHeld) break;
        if (status == ConfigFile::LockStatus::kFailed) return error;
        if (std::chrono::steady_clock::now() >= deadline) {
          return FileError{config.name(), LockTimeoutReason(options.lockWait)};
        }
        if (options.onLockBusy) options.onLockBusy();
        std::this_thread::sleep_for(kLockPoll);
      }
      // Another run replaced the file while this one waited: its lock is on
      // the old one, so start over on the new.
      if (!config.StillCurrent()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          return FileError{config.name(), LockTimeoutReason(options.lockWait)};
        }
        continue;
      }
      config.RemoveStaleTemporaries();
    }
    auto read = config.ReadAll();
    if (auto* error = std::get_if<FileError>(&read)) return *error;
    std::optional<std::string> bytes;
    if (config.exists()) bytes = std::move(std::get<std::string>(read));

    const EditOutcome outcome = edit(bytes);
    if (outcome.refusal) return FileError{config.name(), *outcome.refusal};
    if (!outcome.bytes) return std::nullopt;
    const CommitResult result = config.Commit(*outcome.bytes, options.faults);
    switch (result.status) {
      case CommitStatus::kDone:
        return std::nullopt;
      case CommitStatus::kFailed:
        return result.error;
      case CommitStatus::kRaced:
        if (std::chrono::steady_clock::now() >= deadline) {
          return FileError{config.name(), LockTimeoutReason(options.lockWait)};
        }
        break;
    }
  }
}

std::optional<FileError> RegisterInFile(RelativePath file, FileDeleter& deleter,
                                        const EditOptions& options) {
  DeferredDeleter deferred;
  const auto error = EditFile(
      file,
      [&deferred](const std::optional<std::string>& bytes) {
        EditOutcome outcome;
        if (bytes) outcome.refusal = UneditableEncoding(*bytes);
        if (outcome.refusal) return outcome;
        Profile profile = bytes ? Profile::Parse(*bytes) : Profile();
        ProfileInMemory store(profile);
        deferred = DeferredDeleter();
        Register(store, deferred);
        std::string edited = profile.Bytes();
        if (!bytes || edited != *bytes) outcome.bytes = std::move(edited);
        return outcome;
      },
      options);
  if (error) return error;
  deferred.Flush(deleter);
  return std::nullopt;
}

}  // namespace zq::ini
