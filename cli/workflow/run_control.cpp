#include "run_control.h"

#include <algorithm>

#include "numbers.h"
#include "protocol/protocol.h"
#include "symbolic.h"
#include "watches.h"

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

BREAKPOINT RecordOf(const engine::Placed& placed) {
  if (placed.watch) {
    return WatchBreakpoint(placed.slot, placed.watch->head2, placed.address, placed.watch->bytes);
  }
  return CodeBreakpoint(placed.slot, placed.address);
}

void EngineProbe::SetBreakpoints(std::span<const engine::Placed> breakpoints) {
  std::vector<BREAKPOINT> records;
  for (const auto& b : breakpoints) records.push_back(RecordOf(b));
  c_.probe.SetBreakPoint(records);
}

std::optional<engine::WatchHit> EngineProbe::Watch() { return WatchReport(c_.probe); }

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
  for (const auto& b : RecordedBreakpoints(port)) out.push_back({b.slot, b.address, b.watch});
  return out;
}

bool PassBreakpoint(Context& c, ProbeTarget& t, uint16_t pc, const engine::WatchHit* watch) {
  auto list = RecordedBreakpoints(c.probe.PortName());
  const auto b = std::find_if(list.begin(), list.end(), [&](const RecordedBreakpoint& r) {
    return watch != nullptr ? r.watch && r.slot == watch->slot : !r.watch && r.address == pc;
  });
  if (b == list.end()) return false;
  const uint32_t before = b->hits;
  const auto hit = engine::Judge(c.source != nullptr ? &c.source->program : nullptr, t,
                                 b->condition, b->ignore, b->hits);
  if (!hit.error.empty()) {
    c.out.Note((watch != nullptr ? "watchpoint " : "breakpoint ") + std::to_string(b->number) +
               ": its condition " + b->condition + " cannot be evaluated: " + hit.error);
  }
  // Passed: what a watch saw is the old value of its next stop. An arrival
  // where the condition is false is no hit: nothing else to record.
  const bool seen = watch != nullptr && !hit.stop;
  if (seen) b->value = WatchedBytes(t, *b);
  if (seen || b->hits != before) RecordBreakpoints(c.probe.PortName(), list);
  return !hit.stop;
}

}  // namespace zq::cli
