// Any text as a .cdb file, and as every C source it names (for the reader
// of declarations), then every lookup and a print of every symbol against
// a target of fixed bytes: no crash, no hang, no read out of range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug_info.h"

namespace {

class FixedTarget : public zq::debug::Target {
 public:
  std::vector<uint8_t> Read(zq::debug::MemorySpace, uint16_t address, std::size_t length) override {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(address + i * 7);
    return out;
  }
  void Write(zq::debug::MemorySpace, uint16_t, std::span<const uint8_t>) override {}
  uint16_t Pc() override { return pc; }
  uint16_t pc = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = zq::debug::Program::Parse(text);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= text.size();) {
    const auto end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  r.program.DeclareFromSource([&lines](const std::string&) { return &lines; });
  const auto& p = r.program;
  FixedTarget target;
  std::vector<uint8_t> code(0x10000);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 13 + 5);
  for (const auto& f : p.functions) {
    if (!f.entry) continue;
    target.pc = *f.entry;
    (void)p.LineAt(*f.entry);
    (void)p.LocalsAt(*f.entry);
    (void)p.Locate(*f.entry);
    (void)p.Unwind(target, code);
    (void)p.Unwind(target);
    (void)p.ReturnValue(f, target);
  }
  const auto frame = p.CurrentFrame(target, code);
  (void)p.CurrentFrame(target);
  for (const auto& s : p.symbols) {
    const auto v = p.Read(s, target, frame);
    if (v.value) (void)zq::debug::ValueJson(*v.value);
    (void)p.Evaluate(s.name + ".x", target, frame);
    (void)p.Evaluate("*" + s.name, target, frame);
    (void)p.Evaluate(s.name + "[1]", target, frame);
  }
  for (const auto& file : p.Files()) (void)p.ResolveLine(file, 1);
  return 0;
}
