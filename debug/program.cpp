// Lookups over the parsed records: functions, lines, scopes.
#include <algorithm>
#include <cstdio>

#include "debug_info.h"

namespace zq::debug {
namespace {

std::string_view BaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "src/main.c" asks for "main.c"; "main.c" for "main.c" or "dir/main.c".
bool SameFile(std::string_view recorded, std::string_view asked) {
  return recorded == asked || BaseName(recorded) == BaseName(asked);
}

}  // namespace

bool Symbol::CompilerMade() const {
  // SDCC's string literals (__str_0) and the code copies of initialised
  // xdata (__xinit_g_x).
  if (scope == Scope::kLocal) return false;
  if (name.starts_with("__xinit_")) return true;
  constexpr std::string_view kString = "__str_";
  return name.size() > kString.size() && name.starts_with(kString) &&
         std::all_of(name.begin() + kString.size(), name.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool Symbol::OptimisedAway() const {
  if (space == Space::kRegister) return registers.empty();
  if (onStack) return false;
  // A bit the linker's records do not place is not lost: SDCC 4.2 writes
  // no address record for the bit space.
  if (space == Space::kBit || space == Space::kSbit) return false;
  if (type.chain.empty() || type.chain.front().kind == TypeElement::Kind::kFunction) return false;
  return !address.has_value();
}

const Function* Program::FunctionAt(uint16_t pc) const {
  const Function* best = nullptr;
  for (const auto& f : functions) {
    if (!f.Contains(pc)) continue;
    // Nested ranges do not happen; the latest start is the closest.
    if (best == nullptr || *f.entry > *best->entry) best = &f;
  }
  return best;
}

const Function* Program::FindFunction(std::string_view name) const {
  for (const auto& f : functions) {
    if (f.name == name && f.scope == Scope::kGlobal) return &f;
  }
  for (const auto& f : functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const LineRecord* Program::LineAt(uint16_t pc) const {
  const Function* f = FunctionAt(pc);
  // The last record at or before pc; inside a function it must be the
  // function's own.
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), pc,
                       [](uint16_t a, const LineRecord& l) { return a < l.address; });
  if (after == lines.begin()) return nullptr;
  const LineRecord* found = &*std::prev(after);
  // Several records at one address (a function's opening line and its first
  // statement): the last line is the one that runs.
  const uint16_t at = found->address;
  for (auto it = std::prev(after);; --it) {
    if (it->address != at) break;
    if (it->line > found->line) found = &*it;
    if (it == lines.begin()) break;
  }
  if (f != nullptr && found->address < *f->entry) return nullptr;
  if (f == nullptr) {
    // Outside every function: only a record at pc itself is trusted.
    if (found->address != pc) return nullptr;
  }
  return found;
}

std::optional<LineResolution> Program::ResolveLine(std::string_view file, uint32_t line) const {
  const LineRecord* best = nullptr;
  for (const auto& l : lines) {
    if (!SameFile(l.file, file) || l.line < line) continue;
    if (best == nullptr || l.line < best->line ||
        (l.line == best->line && l.address < best->address)) {
      best = &l;
    }
  }
  if (best == nullptr) return std::nullopt;
  return LineResolution{best->address, best->file, best->line, best->line == line};
}

std::vector<uint16_t> Program::LineAddresses(std::string_view file, uint32_t line) const {
  std::vector<uint16_t> out;
  for (const auto& l : lines) {
    if (SameFile(l.file, file) && l.line == line) out.push_back(l.address);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<uint16_t> Program::LineStartsIn(const Function& function,
                                            const LineRecord* exceptLine) const {
  std::vector<uint16_t> out;
  for (const auto& l : lines) {
    if (!function.Contains(l.address)) continue;
    if (exceptLine != nullptr && l.file == exceptLine->file && l.line == exceptLine->line) continue;
    // The function's first record is its entry, which the body never jumps
    // back to; a stop there would be a recursive call's.
    if (l.address == *function.entry) continue;
    out.push_back(l.address);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> Program::Files() const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (std::find(out.begin(), out.end(), l.file) == out.end()) out.push_back(l.file);
  }
  return out;
}

const StructType* Program::FindStruct(std::string_view name, std::string_view module) const {
  for (const auto& s : structs) {
    if (s.name == name && (module.empty() || s.module == module)) return &s;
  }
  if (!module.empty()) return FindStruct(name);
  return nullptr;
}

std::vector<const Symbol*> Program::LocalsAt(uint16_t pc) const {
  std::vector<const Symbol*> out;
  const Function* f = FunctionAt(pc);
  if (f == nullptr) return out;
  const LineRecord* line = LineAt(pc);
  for (const auto& s : symbols) {
    if (s.scope != Scope::kLocal || s.function != f->name) continue;
    if (!s.module.empty() && !f->module.empty() && s.module != f->module) continue;
    // SDCC's own temporaries ("sloc0") are no C names.
    if (s.level == 0 && s.sublevel > 0) continue;
    // The function's body (level 1) is always in scope; an inner block's
    // names only in a line of that block.
    if (s.level > 1 && (line == nullptr || line->block != s.block)) continue;
    out.push_back(&s);
  }
  // Inner blocks first, so that their names hide the outer ones; the
  // parameters in the order of the function's header.
  std::stable_sort(out.begin(), out.end(), [](const Symbol* a, const Symbol* b) {
    if (a->level != b->level) return a->level > b->level;
    if (a->parameter != b->parameter) return a->parameter;
    return a->parameter && a->position < b->position;
  });
  return out;
}

std::vector<const Symbol*> Program::Globals() const {
  std::vector<const Symbol*> out;
  for (const auto& s : symbols) {
    if (s.scope == Scope::kLocal || s.CompilerMade()) continue;
    if (!s.type.chain.empty() && s.type.chain.front().kind == TypeElement::Kind::kFunction)
      continue;
    // A header's definitions (8052.h's SFRs) are recorded by every module
    // that includes it: one of each.
    const bool again = std::any_of(out.begin(), out.end(), [&](const Symbol* o) {
      return o->scope == Scope::kGlobal && s.scope == Scope::kGlobal && o->name == s.name &&
             o->space == s.space && o->address == s.address;
    });
    if (!again) out.push_back(&s);
  }
  return out;
}

const Symbol* Program::Lookup(std::string_view name, std::optional<uint16_t> pc) const {
  std::string module;
  if (pc) {
    for (const Symbol* s : LocalsAt(*pc)) {
      if (s->name == name) return s;
    }
    if (const Function* f = FunctionAt(*pc)) module = f->module;
  }
  const Symbol* global = nullptr;
  const Symbol* anyStatic = nullptr;
  for (const auto& s : symbols) {
    if (s.name != name) continue;
    if (s.scope == Scope::kFile && s.module == module) return &s;
    if (s.scope == Scope::kGlobal && global == nullptr) global = &s;
    if (s.scope == Scope::kFile && anyStatic == nullptr) anyStatic = &s;
  }
  if (global != nullptr) return global;
  // Without a pc (or from another module) a static is still found by name.
  return pc ? nullptr : anyStatic;
}

std::optional<std::string> Program::Locate(uint16_t pc) const {
  const Function* f = FunctionAt(pc);
  if (f == nullptr) return std::nullopt;
  const unsigned offset = pc - *f->entry;
  if (offset == 0) return f->name;
  char text[16];
  std::snprintf(text, sizeof text, "+0x%02x", offset);
  return f->name + text;
}

}  // namespace zq::debug
