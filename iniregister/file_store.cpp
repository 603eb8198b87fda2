#include "file_store.h"

#include "profile.h"

namespace zq::ini {

std::u16string FileProfileStore::Read(std::u16string_view section, std::u16string_view key) {
  // A file that is missing or cannot be read has no values.
  const FileContents contents = ReadWholeFile(file_);
  if (contents.status != ReadStatus::kOk) return {};
  return Profile::Parse(contents.bytes).Read(section, key);
}

std::optional<FileError> FileProfileStore::Write(std::u16string_view section,
                                                 std::u16string_view key,
                                                 std::u16string_view value) {
  const FileContents contents = ReadWholeFile(file_);
  // A file that exists but cannot be read is never replaced by one made from
  // nothing: that would lose it.
  if (contents.status == ReadStatus::kFailed) return contents.error;
  Profile profile = Profile::Parse(contents.bytes);
  profile.Write(section, key, value);
  std::string bytes = profile.Bytes();
  if (contents.status == ReadStatus::kOk && bytes == contents.bytes) return std::nullopt;
  return ReplaceFileContents(file_, bytes, faults_);
}

}  // namespace zq::ini
