// One run on TOOLS.INI as one transaction: the file is opened, locked and
// read once, every step of the registration works on the parsed profile in
// memory, and the file is replaced once, or not at all when nothing changes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs.h"
#include "registration.h"

namespace zq::ini {

// The longest a run waits for another run that holds the lock.
inline constexpr std::chrono::seconds kLockWait{10};

struct EditOptions {
  std::chrono::milliseconds lockWait = kLockWait;
  FaultHook faults;
  // Called each time the run finds the lock held by another and waits: the
  // sign a test waits for before it lets the lock go.
  std::function<void()> onLockBusy;
};

// What an edit makes of the file's bytes.
struct EditOutcome {
  std::optional<std::string> bytes;       // nothing: the file stays as it is
  std::optional<std::u16string> refusal;  // why the file cannot be edited
};

// Given the file's bytes, or nothing for a missing file. It may be called
// again when another run created the missing file meanwhile.
using Editor = std::function<EditOutcome(const std::optional<std::string>& bytes)>;

// Opens, locks and reads the file, hands its bytes to `edit` and commits the
// result once. A failure, a refusal or a lock that cannot be had leaves the
// file as it was and is returned.
std::optional<FileError> EditFile(RelativePath file, const Editor& edit,
                                  const EditOptions& options = {});

// R1 to R4 on the file as one transaction. The older driver file is deleted
// only after TOOLS.INI holds the new entries (or needed none), so a run that
// fails leaves the installation as it found it.
std::optional<FileError> RegisterInFile(RelativePath file, FileDeleter& deleter,
                                        const EditOptions& options = {});

class FileSystemDeleter final : public FileDeleter {
 public:
  void DeleteQuietly(RelativePath file) override { DeleteFileQuietly(file); }
};

}  // namespace zq::ini
