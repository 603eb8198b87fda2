// Symbols from an SDCC linker map (.map), so that people can name code and
// data addresses the way their program does ("main", "pattern", "g_pt") and
// see addresses as "0x0092 <main+0x1e>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_info.h"

namespace zq::cli {

class SymbolTable {
 public:
  struct Symbol {
    std::string name;  // as the map writes it: "_main", "__sdcc_program_startup"
    uint16_t address = 0;
    std::size_t area = 0;  // index into areas()
  };
  // A code area of the link ("CSEG", "CONST"): the range its symbols cover.
  struct Area {
    std::string name;
    uint16_t start = 0;
    uint32_t size = 0;
  };
  // Where a data symbol of the map lies.
  enum class DataKind {
    kInternal,  // internal RAM (DSEG, OSEG, ISEG, ...): data and idata
    kExternal,  // XDATA areas
    kAbsolute,  // .ABS.: SFRs and sbits that the program declares with __at
  };
  struct DataSymbol {
    std::string name;
    uint16_t address = 0;
    DataKind kind = DataKind::kInternal;
  };

  // Empty `error` on success; `warnings` are for the user once, at load.
  struct ReadResult;
  static ReadResult ReadSdccMap(std::string_view text);

  [[nodiscard]] bool Empty() const { return symbols_.empty(); }
  [[nodiscard]] const std::vector<Symbol>& Symbols() const { return symbols_; }
  [[nodiscard]] const std::vector<Area>& Areas() const { return areas_; }
  [[nodiscard]] const std::vector<DataSymbol>& DataSymbols() const { return data_; }

  // The address of a code symbol given with or without the leading
  // underscore that C names carry ("main" or "_main"), or as it is shown
  // (control characters escaped).
  [[nodiscard]] std::optional<uint16_t> Find(std::string_view name) const;
  // The same for a data symbol of one kind.
  [[nodiscard]] std::optional<uint16_t> FindData(std::string_view name, DataKind kind) const;
  // The name of the symbol exactly at `address`, shown without the C
  // underscore ("main"); nullopt where none starts there. Compiler labels
  // (names with '$': "A$main$12", "C$main.c$4$0_0$1") never name addresses.
  [[nodiscard]] std::optional<std::string> NameAt(uint16_t address) const;
  // "main+0x1e" for an address inside a code area after a symbol, the area's
  // name ("CSEG+0x04") where no symbol precedes it in its area, or nullopt
  // outside every code area.
  [[nodiscard]] std::optional<std::string> Locate(uint16_t address) const;
  // "0x0092 <main+0x1e>", or "0x0092" where Locate knows nothing.
  [[nodiscard]] std::string Describe(uint16_t address) const;

 private:
  std::vector<Symbol> symbols_;  // sorted by address, then as read
  std::vector<Area> areas_;
  std::vector<DataSymbol> data_;
};

struct SymbolTable::ReadResult {
  SymbolTable table;
  std::string error;
  std::vector<std::string> warnings;
};

// A symbol as people see it: the C underscore taken off ("_main" is "main")
// unless what remains would read as a number, and control characters and
// other bytes a terminal would act on escaped ("\x1b").
std::string DisplayName(std::string_view mapName);

// `text` with control characters, DEL and bytes that are not printable
// ASCII written as \xNN (and a backslash as \\), so that a name never acts
// on the terminal it is printed to.
std::string EscapeControls(std::string_view text);

// The map's code symbols as the debug engine takes them for the code its
// records do not describe (debug::Program::AddRoutines): named as people see
// them (DisplayName: escaped, so that they may be printed as they are),
// compiler labels left out, each with the end of its area.
std::vector<debug::CodeSymbol> RoutineSymbols(const SymbolTable& table);

// A compiler label of a --debug build ("A$main$12", "C$main.c$4$0_0$1",
// "G$main$0$0", "XG$main$0$0"): no C or assembler name holds a '$'.
bool IsCompilerLabel(std::string_view mapName);

}  // namespace zq::cli
