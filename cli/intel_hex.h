// Intel HEX images of the 64 KiB code space, read from and written to text.
//
// Reading accepts data (00), end-of-file (01), extended segment address (02)
// and extended linear address (04) records; start-address records (03, 05)
// are accepted and ignored. A bad checksum, a malformed line, an unknown
// record type, a byte given twice, data at or beyond 64 KiB and a missing
// end-of-file record are errors naming the line. Blank lines are skipped and
// whatever follows the end-of-file record is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "image.h"

namespace zq::cli {

// "line 7: bad checksum ..." or "no end-of-file record ..." on failure.
ImageResult ParseIntelHex(std::string_view text);

// Data records of up to `bytesPerLine` bytes and the end-of-file record, each
// line ending in "\n". Addresses are below 64 KiB, so no extended records.
std::string WriteIntelHex(const Image& image, std::size_t bytesPerLine = 16);

}  // namespace zq::cli
