// Any text as a C expression over the shapes program's records (the cdb
// corpus' copy of SDCC's .cdb) and a target of fixed bytes: evaluated,
// typed, split as an assignment and assigned; no crash, no hang, no read
// out of range.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

#include "expression.h"

namespace {

class FixedTarget : public zq::debug::Target {
 public:
  std::vector<uint8_t> Read(zq::debug::MemorySpace, uint16_t address, std::size_t length) override {
    std::vector<uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(address + i * 7);
    return out;
  }
  void Write(zq::debug::MemorySpace, uint16_t, std::span<const uint8_t>) override {}
  uint16_t Pc() override { return 0x0100; }
};

const zq::debug::Program& Shapes() {
  static const zq::debug::Program program = [] {
    std::ifstream in(ZQ_FUZZ_CDB, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return zq::debug::Program::Parse(text.str()).program;
  }();
  return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& p = Shapes();
  FixedTarget target;
  const auto frame = p.CurrentFrame(target);
  if (const auto r = p.Evaluate(text, target, frame); r.value) {
    (void)zq::debug::FormatValue(*r.value);
    (void)zq::debug::ValueJson(*r.value);
  } else {
    (void)zq::debug::PointAt(text, r.column, r.error);
  }
  if (const auto t = zq::debug::TypeOfExpression(p, text, target, frame); t.type) {
    (void)zq::debug::Layout(p, *t.type);
  }
  if (const auto split = zq::debug::SplitAssignment(text)) {
    (void)p.Assign(split->first, split->second, target, frame);
  }
  return 0;
}
