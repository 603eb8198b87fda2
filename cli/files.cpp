#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "intel_hex.h"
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

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) FileError(path, "cannot be opened", errno);
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f.get())) FileError(path, "cannot be read", errno);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) FileError(path, "cannot be created", errno);
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    FileError(path, "cannot be written", errno);
  }
  if (std::fclose(f.release()) != 0) FileError(path, "cannot be written", errno);
}

Image LoadImage(const std::string& path, FileFormat format, uint32_t base) {
  const auto bytes = ReadFileBytes(path);
  const auto result = FormatOf(path, format) == FileFormat::kBinary
                          ? ImageFromBinary(bytes, base)
                          : ParseIntelHex(std::string_view(
                                reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!result.Ok()) throw ToolError(kExitFile, path + ": " + result.error);
  return result.image;
}

}  // namespace zq::cli
