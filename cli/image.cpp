#include "image.h"

#include "numbers.h"

namespace zq::cli {

std::size_t Image::Size() const {
  std::size_t n = 0;
  for (const auto& s : segments) n += s.data.size();
  return n;
}

ImageResult ImageFromBinary(const std::vector<uint8_t>& bytes, uint32_t base) {
  ImageResult r;
  if (base >= kCodeSpace || bytes.size() > kCodeSpace - base) {
    r.error = std::to_string(bytes.size()) + " bytes at " + Hex16(base) +
              " go beyond the 64 KiB code space";
    return r;
  }
  if (!bytes.empty()) r.image.segments.push_back({base, bytes});
  return r;
}

ImageBuilder::ImageBuilder() : bytes_(kCodeSpace), present_(kCodeSpace) {}

bool ImageBuilder::Put(uint32_t address, uint8_t value) {
  if (present_[address]) return false;
  present_[address] = true;
  bytes_[address] = value;
  return true;
}

Image ImageBuilder::Build() const {
  Image image;
  for (uint32_t a = 0; a < kCodeSpace;) {
    if (!present_[a]) {
      ++a;
      continue;
    }
    Segment s{a, {}};
    for (; a < kCodeSpace && present_[a]; ++a) s.data.push_back(bytes_[a]);
    image.segments.push_back(std::move(s));
  }
  return image;
}

}  // namespace zq::cli
