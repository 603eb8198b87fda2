#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "intel_hex.h"
#include "numbers.h"
#include "platform.h"
#include "session.h"

namespace zq::cli {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void FileError(const std::string& path, const char* what, int error) {
  throw ToolError(kExitFile, path + ": " + what + " (" + std::strerror(error) + ")");
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

FileFormat ParseFormat(const std::string& text) {
  if (text.empty()) return FileFormat::kAuto;
  if (text == "hex" || text == "ihex" || text == "ihx") return FileFormat::kIntelHex;
  if (text == "bin" || text == "binary") return FileFormat::kBinary;
  throw ToolError(kExitUsage, "--format " + text + ": use hex or bin");
}

FileFormat FormatOf(const std::string& path, FileFormat given) {
  if (given != FileFormat::kAuto) return given;
  for (const char* ext : {".bin", ".raw", ".img"}) {
    if (EndsWith(path, ext)) return FileFormat::kBinary;
  }
  return FileFormat::kIntelHex;
}

bool IsHexName(const std::string& path) { return EndsWith(path, ".hex") || EndsWith(path, ".ihx"); }

FileFormat OutputFormatOf(const std::string& path, FileFormat given) {
  if (given != FileFormat::kAuto) return given;
  if (IsHexName(path)) return FileFormat::kIntelHex;
  if (EndsWith(path, ".bin")) return FileFormat::kBinary;
  throw ToolError(kExitUsage,
                  "-o " + path + ": name a .hex, .ihx or .bin file, or give --format hex or bin");
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, std::size_t limit,
                                   const char* tooLarge) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) FileError(path, "cannot be opened", errno);
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (bytes.size() + n > limit) {
      throw ToolError(kExitFile, path + ": larger than " + Count(limit, "byte") + ", " + tooLarge);
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f.get())) FileError(path, "cannot be read", errno);
  return bytes;
}

Image LoadImage(const std::string& path, FileFormat format, uint32_t base) {
  const bool binary = FormatOf(path, format) == FileFormat::kBinary;
  const auto bytes = ReadFileBytes(path, binary ? kMaxBinaryFile : kMaxHexFile);
  const auto result = binary ? ImageFromBinary(bytes, base)
                             : ParseIntelHex(std::string_view(
                                   reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!result.Ok()) throw ToolError(kExitFile, path + ": " + result.error);
  if (result.image.segments.empty()) throw ToolError(kExitFile, path + ": holds no data");
  return result.image;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(path_) {
  if (!FollowLinks(target_)) FileError(path_, "cannot be created", errno);
  std::error_code ec;
  const auto status = std::filesystem::status(target_, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    if (std::filesystem::is_directory(status)) FileError(path_, "cannot be created", EISDIR);
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) FileError(path_, "cannot be opened", errno);
    return;
  }
  replaces_ = true;
  // A file that is replaced keeps its permissions.
  if (std::filesystem::is_regular_file(status)) perms_ = status.permissions();
  file_ = CreateUnnamedFile(target_);
  if (file_ != nullptr) {
    unnamed_ = true;
    return;
  }
  NameTemporary([](const std::string& name, std::FILE*& file) {
    file = CreateNewFile(name);
    return file != nullptr;
  });
}

template <class Make>
void OutputFile::NameTemporary(Make make) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    temporary_ = target_ + suffix;
    if (make(temporary_, file_)) {
      SetTemporaryForStop(temporary_);
      return;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary_.clear();
  Fail("cannot be created", error);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    SetTemporaryForStop("");
    temporary_.clear();
  }
}

void OutputFile::Fail(const char* what, int error) {
  Discard();
  FileError(path_, what, error);
}

void OutputFile::Write(const std::string& bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    Fail("cannot be written", errno != 0 ? errno : EIO);
  }
}

void OutputFile::Commit() {
  errno = 0;
  if (unnamed_) {
    // Written out first, so that a failed write is not given a name.
    if (std::fflush(file_) != 0) Fail("cannot be written", errno != 0 ? errno : EIO);
    NameTemporary(
        [](const std::string& name, std::FILE*& file) { return NameUnnamedFile(file, name); });
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) Fail("cannot be written", errno != 0 ? errno : EIO);
  if (!replaces_) return;
  if (perms_ != std::filesystem::perms::unknown) {
    std::error_code ec;
    std::filesystem::permissions(temporary_, perms_, ec);
  }
  if (!RenameOver(temporary_, target_)) Fail("cannot be replaced", errno);
  SetTemporaryForStop("");
  temporary_.clear();
}

}  // namespace zq::cli
