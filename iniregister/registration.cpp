#include "registration.h"

namespace zq::ini {
namespace {

bool Contains(std::u16string_view value, std::u16string_view text) {
  return value.find(text) != std::u16string_view::npos;
}

// The first index whose value is empty or carries `text`.
uint64_t FirstFreeOrMatching(ProfileStore& store, std::u16string_view section,
                             std::u16string_view prefix, std::u16string_view text) {
  uint64_t index = 0;
  for (;;) {
    const std::u16string value = store.Read(section, IndexedKey(prefix, index));
    if (value.empty() || Contains(value, text)) return index;
    ++index;
  }
}

}  // namespace

std::u16string IndexedKey(std::u16string_view prefix, uint64_t index) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + index % 10));
    index /= 10;
  } while (index != 0);
  return std::u16string(prefix) + digits;
}

std::u16string WriteFailureMessage(const FileError& error) {
  return u"错误: 写入 " + error.file + u" 失败: " + error.reason + u"\n";
}

std::optional<FileError> Register(ProfileStore& store, FileDeleter& deleter) {
  // R1: the older driver file goes, if it can.
  deleter.DeleteQuietly(kOldDriverFile);

  // R2: the database entry.
  const uint64_t n =
      FirstFreeOrMatching(store, kDatabaseSection, kDatabaseKeyPrefix, kDatabaseTitle);
  if (auto error =
          store.Write(kDatabaseSection, IndexedKey(kDatabaseKeyPrefix, n), kDatabaseEntry)) {
    return error;
  }

  // R3: the driver entry.
  const uint64_t m = FirstFreeOrMatching(store, kDriverSection, kDriverKeyPrefix, kFamilyMarker);
  if (auto error = store.Write(kDriverSection, IndexedKey(kDriverKeyPrefix, m), kDriverEntry)) {
    return error;
  }

  // R4: family entries that follow the new one are blanked, up to the first
  // empty value, which is read but not written.
  for (uint64_t k = m + 1;; ++k) {
    const std::u16string key = IndexedKey(kDriverKeyPrefix, k);
    const std::u16string value = store.Read(kDriverSection, key);
    if (Contains(value, kFamilyMarker)) {
      if (auto error = store.Write(kDriverSection, key, kEmptyValue)) return error;
    }
    if (value.empty()) return std::nullopt;
  }
}

}  // namespace zq::ini
