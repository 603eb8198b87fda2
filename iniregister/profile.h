// The profile engine: reads and edits the text of an INI file the way the
// Windows private-profile functions see it, while every byte that an edit does
// not have to change stays as it was. Pure functions on bytes; no I/O.
//
// What the engine understands:
// - Encoding by the first bytes: FF FE is UTF-16LE, EF BB BF is UTF-8 (both
//   BOMs are kept); anything else is 8-bit text handled byte by byte, so bytes
//   of any code page survive, and one byte counts as one character.
// - Lines end at CRLF, LF or CR.
// - A section header is a line whose first non-blank character is '[' and that
//   holds a ']'; the name is what stands between the '[' and the last ']',
//   trimmed.
// - A key line splits at its first '='; the key is trimmed. A line whose first
//   non-blank character is ';' is a comment; a line without '=' is no key.
// - Section and key names match ASCII case-insensitively; the first matching
//   section and, in it, the first matching key win.
// Blanks are spaces and tabs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zq::ini {

// The most characters a read yields: a 260-character buffer less its null.
inline constexpr std::size_t kReadLimit = 259;

enum class TextEncoding {
  kBytes,    // no BOM: 8-bit text of whatever code page
  kUtf8,     // EF BB BF
  kUtf16Le,  // FF FE
};

class Profile {
 public:
  // An empty profile; it is also what a missing file holds.
  Profile() = default;

  // Never fails: every byte sequence is some INI text.
  static Profile Parse(std::string_view bytes);

  // The value of `key` in `section`: trimmed of blanks, with one pair of
  // enclosing matching quotes (" or ') removed, cut to kReadLimit characters.
  // Empty when the section or the key is missing.
  std::u16string Read(std::u16string_view section, std::u16string_view key) const;

  // Sets `key` in `section` to `value`:
  // - an existing key's line becomes the key as written in the file, '=', the
  //   value and the line's own line end;
  // - a new key goes in as "KEY=value" after the last non-blank line of the
  //   section;
  // - a new section goes at the end of the file as "[NAME]" and "KEY=value",
  //   after a line end if the file does not end with one.
  // New lines end like the file's first line (CRLF when it has none). An
  // empty value leaves "KEY=" in the file.
  void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // The file's bytes, BOM included.
  std::string Bytes() const;

  TextEncoding encoding() const { return encoding_; }

 private:
  std::u16string Encode(std::u16string_view text) const;
  std::u16string Decode(std::u16string_view units) const;
  std::u16string LineEnd() const;

  TextEncoding encoding_ = TextEncoding::kBytes;
  // The text after the BOM as code units: one per byte for 8-bit and UTF-8
  // files, one per UTF-16 unit for UTF-16LE files. Every structural character
  // is ASCII, so lines and names are found on units without decoding.
  std::u16string units_;
  // An odd last byte of a UTF-16LE file, kept as it was.
  std::string oddByte_;
};

}  // namespace zq::ini
