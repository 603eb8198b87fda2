// The file operations the tool needs, one whole implementation per platform
// (fs_posix.cpp, fs_win32.cpp). Paths are relative to the current directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "registration.h"

namespace zq::ini {

enum class ReadStatus { kOk, kMissing, kFailed };

struct FileContents {
  ReadStatus status = ReadStatus::kMissing;
  std::string bytes;  // kOk
  FileError error;    // kFailed
};

FileContents ReadWholeFile(RelativePath file);

// The points of a replacement at which a test can make the operation fail.
enum class ReplaceStep { kCreateTemp, kWrite, kSync, kRename };

// Called before each step; a nonzero result is taken as the operating
// system's error code for that step, which then is not carried out.
using FaultHook = std::function<int(ReplaceStep)>;

// Replaces the file's contents as one step: the bytes go to a temporary file
// in the file's folder, are flushed to the disk and renamed over the file, so
// a reader sees the old file or the new one and never a part. The file's
// permissions are kept, a symbolic link stays and its target is replaced. A
// file that may not be written is left alone and reported.
std::optional<FileError> ReplaceFileContents(RelativePath file, std::string_view bytes,
                                             const FaultHook& faults = {});

void DeleteFileQuietly(RelativePath file);

// The operating system's code for a full disk (for tests that fake one).
int DiskFullErrorCode();

}  // namespace zq::ini
