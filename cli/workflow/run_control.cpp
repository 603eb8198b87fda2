#include "run_control.h"

#include <algorithm>

#include "numbers.h"
#include "protocol/protocol.h"
#include "symbolic.h"

namespace zq::cli {

void EngineProbe::Step() {
  c_.probe.CpuStep();
  target_.Forget();
}

uint16_t EngineProbe::RunToStop() {
  if (!run_) throw std::logic_error("this front end waits for stops itself");
  const uint16_t pc = run_();
  target_.Stopped(pc);
  return pc;
}

void EngineProbe::SetBreakpoints(std::span<const engine::Placed> breakpoints) {
  std::vector<BREAKPOINT> records;
  for (const auto& b : breakpoints) records.push_back(CodeBreakpoint(b.slot, b.address));
  c_.probe.SetBreakPoint(records);
}

void EngineProbe::KillBreakpoint(uint8_t slot) { c_.probe.KillBreakPoint(slot); }

uint16_t StopAddress(Context& c, const std::string& text, const char* what) {
  const uint16_t at = CodeAddress(c, text, what);
  if (c.source == nullptr || ParseValue(text, 0xFFFF) || text.find('+') != std::string::npos) {
    return at;
  }
  ProbeTarget t(c);
  return engine::PastPrologue(c.source->program, at, t);
}

std::vector<engine::Placed> RecordedPlaces(const std::string& port) {
  std::vector<engine::Placed> out;
  for (const auto& b : RecordedBreakpoints(port)) out.push_back({b.slot, b.address});
  return out;
}

bool PassBreakpoint(Context& c, ProbeTarget& t, uint16_t pc) {
  auto list = RecordedBreakpoints(c.probe.PortName());
  const auto b = std::find_if(list.begin(), list.end(),
                              [pc](const RecordedBreakpoint& r) { return r.address == pc; });
  if (b == list.end()) return false;
  const uint32_t before = b->hits;
  const auto hit = engine::Judge(c.source != nullptr ? &c.source->program : nullptr, t,
                                 b->condition, b->ignore, b->hits);
  if (!hit.error.empty()) {
    c.out.Note("breakpoint " + std::to_string(b->number) + ": its condition " + b->condition +
               " cannot be evaluated: " + hit.error);
  }
  // An arrival where the condition is false is no hit: nothing to record.
  if (b->hits != before) RecordBreakpoints(c.probe.PortName(), list);
  return !hit.stop;
}

}  // namespace zq::cli
