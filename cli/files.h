// Files the tool reads and writes, and the images they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace zq::cli {

enum class FileFormat { kAuto, kIntelHex, kBinary };

// "hex"/"ihex"/"ihx" or "bin"/"binary"; kAuto for an empty text; throws a
// usage ToolError otherwise.
FileFormat ParseFormat(const std::string& text);
// kAuto resolved by the file name: .bin, .raw and .img are binary, the
// rest Intel HEX.
FileFormat FormatOf(const std::string& path, FileFormat given);

// Whole files; a file ToolError names the path and the reason.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The image a file holds: Intel HEX, or binary placed at `base`.
Image LoadImage(const std::string& path, FileFormat format, uint32_t base);

}  // namespace zq::cli
