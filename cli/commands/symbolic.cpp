#include "symbolic.h"

#include <filesystem>

#include "files.h"
#include "helpers.h"
#include "isa8051/disasm.h"
#include "numbers.h"
#include "suggest.h"

namespace zq::cli {
namespace {

// A linker map of a 64 KiB program is some hundred kilobytes; anything far
// larger is not one.
constexpr std::size_t kMaxMapBytes = 16u << 20;

// The longest instruction of the set.
constexpr std::size_t kLongestInstruction = 3;

}  // namespace

SymbolTable LoadSymbolFile(const std::string& path) {
  const auto bytes = ReadFileBytes(path, kMaxMapBytes, "too large for a linker map");
  auto result = SymbolTable::ReadSdccMap(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!result.error.empty()) throw ToolError(kExitFile, path + ": " + result.error);
  return std::move(result.table);
}

std::string MapBeside(const std::string& imagePath) {
  std::filesystem::path map(imagePath);
  map.replace_extension(".map");
  if (map == std::filesystem::path(imagePath)) return {};
  std::error_code ec;
  return std::filesystem::is_regular_file(map, ec) ? map.string() : std::string();
}

void CheckCodeNumber(const std::string& text, const char* what) {
  if (text.empty() || (ParseValue(text) && !ParseValue(text, 0xFFFF))) {
    Usage(std::string(what) + " " + text + ": give a value from 0 to 0xFFFF or a code symbol");
  }
}

CommandBuilder& CodeAddressValue(CommandBuilder& command, const char* what) {
  return command.Type(kCodeAddressType).Check([what](const std::string& text) {
    CheckCodeNumber(text, what);
  });
}

uint16_t CodeAddress(const Context& c, const std::string& text, const char* what) {
  if (const auto number = ParseValue(text, 0xFFFF)) return static_cast<uint16_t>(*number);
  CheckCodeNumber(text, what);
  std::string name = text;
  uint32_t offset = 0;
  if (const auto plus = text.find('+'); plus != std::string::npos) {
    const auto parsed = ParseValue(text.substr(plus + 1), 0xFFFF);
    if (!parsed) Usage(std::string(what) + " " + text + ": the offset after + is not a number");
    name = text.substr(0, plus);
    offset = *parsed;
  }
  if (c.symbols == nullptr || c.symbols->Empty()) {
    Usage(std::string(what) + " " + text +
          ": not a number, and no symbols are loaded (give --symbols FILE.map)");
  }
  const auto address = c.symbols->Find(name);
  if (!address) {
    std::vector<std::string> names;
    for (const auto& symbol : c.symbols->Symbols()) names.push_back(DisplayName(symbol.name));
    std::string message =
        std::string(what) + " " + text + ": no code symbol " + name + " in the map";
    // Compared as people see them: "_mian" is as near "main" as "mian" is.
    if (const auto guess = Closest(DisplayName(name), names))
      message += "; did you mean " + *guess + "?";
    Usage(message);
  }
  if (*address + offset > 0xFFFF) {
    Usage(std::string(what) + " " + text + ": beyond the 64 KiB code space");
  }
  return static_cast<uint16_t>(*address + offset);
}

std::string ShowAddress(const Context& c, uint16_t address) {
  return c.symbols != nullptr ? c.symbols->Describe(address) : Hex16(address);
}

std::vector<Instruction> DisassembleAt(Context& c, uint16_t address, std::size_t count) {
  // Enough bytes for `count` of the longest instruction, inside the code space.
  const std::size_t wanted =
      std::min<std::size_t>(count * kLongestInstruction, kCodeSpace - std::size_t{address});
  const auto code = c.probe.ReadCode(address, wanted, {});
  const isa8051::CodeNamer namer = [&c](uint16_t target) -> std::optional<std::string> {
    return c.symbols != nullptr ? c.symbols->NameAt(target) : std::nullopt;
  };
  std::vector<Instruction> out;
  std::size_t at = 0;
  while (out.size() < count && at < code.size()) {
    const auto d = isa8051::Disassemble(static_cast<uint16_t>(address + at),
                                        std::span(code).subspan(at), namer);
    Instruction i;
    i.address = static_cast<uint16_t>(address + at);
    i.length = d.length;
    i.bytes = HexBytes(std::span(code).subspan(at, d.length));
    i.text = d.text;
    out.push_back(std::move(i));
    at += d.length;
  }
  return out;
}

std::string ListingLine(const Context& c, const Instruction& instruction) {
  std::string where = ShowAddress(c, instruction.address);
  std::string bytes = instruction.bytes;
  // Columns: the address (and its symbol), the bytes, the instruction.
  const std::size_t width = c.symbols != nullptr ? 24 : 6;
  if (where.size() < width) where.append(width - where.size(), ' ');
  if (bytes.size() < 10) bytes.append(10 - bytes.size(), ' ');
  return where + "  " + bytes + instruction.text;
}

}  // namespace zq::cli
