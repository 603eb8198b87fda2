// Files the tool reads and writes, and the images they hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image.h"

namespace zq::cli {

enum class FileFormat { kAuto, kIntelHex, kBinary };

// "hex"/"ihex"/"ihx" or "bin"/"binary"; kAuto for an empty text; throws a
// usage ToolError otherwise.
FileFormat ParseFormat(const std::string& text);
// kAuto resolved by the name of a file to read: .bin, .raw and .img are
// binary, the rest Intel HEX.
FileFormat FormatOf(const std::string& path, FileFormat given);
// Whether a file name says Intel HEX: .hex or .ihx, in any case.
bool IsHexName(const std::string& path);
// kAuto resolved by the name of a file to write: .hex and .ihx are Intel
// HEX, .bin binary; any other name is a usage error (so that a typo gives
// no file of an unexpected kind).
FileFormat OutputFormatOf(const std::string& path, FileFormat given);

// The most bytes a file that holds a 64 KiB image can have: binary 65536;
// Intel HEX with one data byte per record, generous line ends and room for
// blank lines and a trailer.
inline constexpr std::size_t kMaxBinaryFile = 0x10000;
inline constexpr std::size_t kMaxHexFile = 8u << 20;

// A whole file of at most `limit` bytes; a larger one is refused without
// reading more than `limit` + 1 bytes, with `tooLarge` as the reason. A file
// ToolError names the path and the reason.
std::vector<uint8_t> ReadFileBytes(const std::string& path, std::size_t limit,
                                   const char* tooLarge = "more than a 64 KiB image can take");

// The image a file holds: Intel HEX, or binary placed at `base`. An image
// without data is a file error.
Image LoadImage(const std::string& path, FileFormat format, uint32_t base);

// Where `path` leads: its symbolic links followed to the file that holds
// the contents, which need not exist yet (a link that leads nowhere is
// written through, creating its target); `path` unchanged when it is no
// link. False with errno set where the links do not end (a loop). One whole
// file per platform (links_posix.cpp, links_windows.cpp).
bool FollowLinks(std::string& path);

// A file being written: created (as a temporary beside it) when the command
// starts, so that a path that cannot be written fails before the transfer,
// and put in place by Commit only; a failed or interrupted command leaves an
// earlier file as it was. Where the system has unnamed files (Linux), the
// temporary has no name until Commit, so not even a killed run leaves it
// behind. A symbolic link stays a link: its target is what is replaced (and
// messages name the path as given). A path that names something other than
// a regular file (a device such as /dev/stdout, a FIFO) is written in place.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const std::string& bytes);
  void Commit();

 private:
  [[noreturn]] void Fail(const char* what, int error);
  void Discard();

  // Picks a free temporary name beside the file and makes it with `make`.
  template <class Make>
  void NameTemporary(Make make);

  std::string path_;       // as given, for messages
  std::string target_;     // where it leads, links followed: the file written
  std::string temporary_;  // the temporary's name once it has one
  std::FILE* file_ = nullptr;
  bool unnamed_ = false;   // an unnamed temporary, named at Commit only
  bool replaces_ = false;  // false when written in place
  std::filesystem::perms perms_ = std::filesystem::perms::unknown;  // of the file replaced
};

}  // namespace zq::cli
