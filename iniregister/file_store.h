// The profile store and file deleter of the real run: TOOLS.INI on disk,
// read and rewritten whole for every call.
#pragma once

#include "fs.h"
#include "registration.h"

namespace zq::ini {

class FileProfileStore final : public ProfileStore {
 public:
  explicit FileProfileStore(RelativePath file, FaultHook faults = {})
      : file_(file), faults_(std::move(faults)) {}

  std::u16string Read(std::u16string_view section, std::u16string_view key) override;
  std::optional<FileError> Write(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view value) override;

 private:
  RelativePath file_;
  FaultHook faults_;
};

class FileSystemDeleter final : public FileDeleter {
 public:
  void DeleteQuietly(RelativePath file) override { DeleteFileQuietly(file); }
};

}  // namespace zq::ini
