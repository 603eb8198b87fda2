#include "symbols.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "numbers.h"
#include "text_lines.h"

namespace zq::cli {
namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<uint32_t> Hex(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "CSEG   00000062   00000034 =   52. bytes (REL,CON,CODE)"; the name may
// hold blanks (".  .ABS."), so the line is read from its "=".
struct AreaLine {
  std::string name;
  uint32_t start = 0;
  uint32_t size = 0;
  bool code = false;  // CODE and not ABS: a range that code symbols lie in
  bool absolute = false;
  bool external = false;  // XDATA
  bool bit = false;       // BIT: bit addresses, not bytes
};

std::optional<AreaLine> ReadAreaLine(std::string_view line) {
  const auto words = Words(line);
  const auto equals = std::find(words.begin(), words.end(), std::string_view("="));
  if (equals == words.end() || equals - words.begin() < 3) return std::nullopt;
  const auto start = Hex(*(equals - 2));
  const auto size = Hex(*(equals - 1));
  if (!start || !size) return std::nullopt;
  const std::string_view attributes = words.back();
  AreaLine area;
  const auto nameEnd = (equals - 2)->data();
  std::string_view name(line.data(), static_cast<std::size_t>(nameEnd - line.data()));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  area.name = std::string(name);
  area.start = *start;
  area.size = *size;
  const auto has = [&](std::string_view word) {
    return attributes.find(word) != std::string_view::npos;
  };
  area.absolute = has("ABS");
  area.code = has("CODE") && !area.absolute;
  area.external = has("XDATA");
  area.bit = has("BIT");
  return area;
}

using debug::NextLine;

bool LooksLikeNumber(std::string_view name) { return ParseValue(name).has_value(); }

std::string Address16(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
  return text;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

bool IsCompilerLabel(std::string_view mapName) {
  return mapName.find('$') != std::string_view::npos;
}

std::string DisplayName(std::string_view mapName) {
  // "_0x10" stays as it is: "0x10" would be read back as the number.
  if (mapName.size() > 1 && mapName[0] == '_' && !LooksLikeNumber(mapName.substr(1))) {
    mapName.remove_prefix(1);
  }
  return EscapeControls(mapName);
}

SymbolTable::ReadResult SymbolTable::ReadSdccMap(std::string_view text) {
  ReadResult r;
  SymbolTable& t = r.table;
  bool sawAreaTable = false;
  // The header "Area ... Addr ... Size", a line of dashes, then the area.
  enum { kOutside, kAfterHeader, kAfterDashes } state = kOutside;
  constexpr std::size_t kNoArea = SIZE_MAX;
  std::size_t current = kNoArea;  // the code area whose symbols follow
  bool inData = false;            // or in a data area of this kind:
  DataKind dataKind = DataKind::kInternal;
  std::size_t lineNumber = 0;
  // Names seen, for the warnings about duplicates and number-like names.
  std::map<std::string, uint16_t, std::less<>> firstAddress;
  std::set<std::string, std::less<>> warned;
  const auto keep = [&](std::string_view name, uint32_t address) {
    if (LooksLikeNumber(name)) {
      if (warned.insert(std::string(name)).second) {
        r.warnings.push_back("symbol " + EscapeControls(name) + " at " + Address16(address) +
                             " looks like a number, which it cannot be told from; left out");
      }
      return false;
    }
    const auto [at, fresh] = firstAddress.emplace(std::string(name), uint16_t(address));
    if (!fresh && at->second != address && !IsCompilerLabel(name) &&
        warned.insert(std::string(name)).second) {
      r.warnings.push_back("symbol " + EscapeControls(name) + " is defined at " +
                           Address16(at->second) + " and at " + Address16(address) + "; " +
                           DisplayName(name) + " means " + Address16(at->second));
    }
    return fresh || at->second == address;
  };
  while (!text.empty()) {
    const std::string_view line = NextLine(text);
    ++lineNumber;
    const auto words = Words(line);
    if (words.empty()) continue;
    if (words[0] == "Area" && words.size() >= 3 && words[1] == "Addr") {
      state = kAfterHeader;
      continue;
    }
    if (state == kAfterHeader) {
      state = words[0].starts_with("---") ? kAfterDashes : kOutside;
      continue;
    }
    if (state == kAfterDashes) {
      state = kOutside;
      const auto area = ReadAreaLine(line);
      if (!area) {
        r.error = "line " + std::to_string(lineNumber) + ": not an area line of a linker map";
        return r;
      }
      sawAreaTable = true;
      current = kNoArea;
      inData = false;
      if (area->code && area->start <= 0xFFFF) {
        // A long area goes on over pages, each of which repeats its line:
        // one area, whose symbols are all on its pages.
        const auto same = std::find_if(t.areas_.begin(), t.areas_.end(), [&](const Area& a) {
          return a.name == area->name && a.start == area->start;
        });
        current = static_cast<std::size_t>(same - t.areas_.begin());
        if (same == t.areas_.end()) {
          t.areas_.push_back({area->name, static_cast<uint16_t>(area->start), area->size});
        }
      } else if (!area->code && !area->bit && !(area->absolute && area->name.find("CABS") == 0)) {
        inData = true;
        dataKind = area->absolute   ? DataKind::kAbsolute
                   : area->external ? DataKind::kExternal
                                    : DataKind::kInternal;
      }
      continue;
    }
    // "C:   00000074  _main   blink": a code symbol of the current area;
    // "     00000008  _g_pt   main" or "D:   00000001  _table  main": data.
    if (current != kNoArea) {
      if (words[0] != "C:" || words.size() < 3) continue;
      const auto value = Hex(words[1]);
      if (!value || *value > 0xFFFF) continue;
      if (!keep(words[2], *value)) continue;
      t.symbols_.push_back({std::string(words[2]), static_cast<uint16_t>(*value), current});
    } else if (inData) {
      std::size_t first = words[0].size() == 2 && words[0][1] == ':' ? 1 : 0;
      if (words.size() < first + 2) continue;
      const auto value = Hex(words[first]);
      if (!value || *value > 0xFFFF || words[first + 1].starts_with(".__.")) continue;
      if (!keep(words[first + 1], *value)) continue;
      t.data_.push_back({std::string(words[first + 1]), static_cast<uint16_t>(*value), dataKind});
    }
  }
  if (!sawAreaTable) {
    r.error = "not an SDCC linker map (it has no area table)";
    return r;
  }
  std::stable_sort(t.symbols_.begin(), t.symbols_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return r;
}

namespace {

// The first symbol whose map name is `name`, or whose shown name is; the
// map's own spelling first, then with the C underscore.
template <typename List, typename Keep>
std::optional<uint16_t> FindIn(const List& list, std::string_view name, Keep keep) {
  if (name.empty()) return std::nullopt;
  for (const auto& s : list) {
    if (keep(s) && s.name == name) return s.address;
  }
  const std::string underscored = "_" + std::string(name);
  for (const auto& s : list) {
    if (keep(s) && s.name == underscored) return s.address;
  }
  // A name with control characters is typed back as it was shown.
  for (const auto& s : list) {
    if (keep(s) && DisplayName(s.name) == name) return s.address;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> SymbolTable::Find(std::string_view name) const {
  return FindIn(symbols_, name, [](const Symbol&) { return true; });
}

std::optional<uint16_t> SymbolTable::FindData(std::string_view name, DataKind kind) const {
  return FindIn(data_, name, [kind](const DataSymbol& s) { return s.kind == kind; });
}

std::optional<std::string> SymbolTable::NameAt(uint16_t address) const {
  auto at = std::lower_bound(symbols_.begin(), symbols_.end(), address,
                             [](const Symbol& s, uint16_t a) { return s.address < a; });
  for (; at != symbols_.end() && at->address == address; ++at) {
    if (!IsCompilerLabel(at->name)) return DisplayName(at->name);
  }
  return std::nullopt;
}

std::optional<std::string> SymbolTable::Locate(uint16_t address) const {
  std::optional<std::size_t> area;
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    if (address >= areas_[i].start && uint32_t{address} - areas_[i].start < areas_[i].size) {
      area = i;
      break;
    }
  }
  if (!area) return std::nullopt;
  std::string base = areas_[*area].name;
  uint16_t from = areas_[*area].start;
  // The last symbol of the area at or before the address; the first of
  // several at one address. Compiler labels are passed over.
  const auto names = [&](const Symbol& s) {
    return s.area == *area && s.address <= address && !IsCompilerLabel(s.name);
  };
  for (auto it = symbols_.rbegin(); it != symbols_.rend(); ++it) {
    if (!names(*it)) continue;
    auto first = it;
    for (auto next = std::next(it); next != symbols_.rend() && next->address == it->address;
         ++next) {
      if (names(*next)) first = next;
    }
    base = DisplayName(first->name);
    from = first->address;
    break;
  }
  const unsigned offset = address - from;
  if (offset == 0) return base;
  char text[16];
  std::snprintf(text, sizeof text, "+0x%02x", offset);
  return base + text;
}

std::string SymbolTable::Describe(uint16_t address) const {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", address);
  const auto where = Locate(address);
  return where ? std::string(hex) + " <" + *where + ">" : std::string(hex);
}

std::vector<debug::CodeSymbol> RoutineSymbols(const SymbolTable& table) {
  std::vector<debug::CodeSymbol> code;
  const auto& areas = table.Areas();
  for (const auto& s : table.Symbols()) {
    if (IsCompilerLabel(s.name)) continue;
    debug::CodeSymbol c{DisplayName(s.name), s.address, 0x10000};
    if (s.area < areas.size()) c.areaEnd = areas[s.area].start + areas[s.area].size;
    code.push_back(std::move(c));
  }
  return code;
}

}  // namespace zq::cli
