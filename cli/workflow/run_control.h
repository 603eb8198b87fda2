// The tool's session as the debug engine's probe, and the engine's slot
// allocator over the breakpoints recorded for the port.
#pragma once

#include <functional>
#include <string>

#include "engine.h"
#include "source.h"

namespace zq::cli {

class EngineProbe : public engine::Probe {
 public:
  // `run` waits for a stop as the front end does (its timeout, Ctrl-C); the
  // debug adapter, which waits in its own loop, gives none.
  EngineProbe(Context& c, ProbeTarget& target, std::function<uint16_t()> run = {})
      : c_(c), target_(target), run_(std::move(run)) {}
  std::vector<uint8_t> Read(debug::MemorySpace space, uint16_t address,
                            std::size_t length) override {
    return target_.Read(space, address, length);
  }
  void Write(debug::MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) override {
    target_.Write(space, address, bytes);
  }
  uint16_t Pc() override { return target_.Pc(); }
  void Step() override;
  uint16_t RunToStop() override;
  void SetBreakpoints(std::span<const engine::Placed> breakpoints) override;
  void KillBreakpoint(uint8_t slot) override;
  void Forget() override { target_.Forget(); }
  std::optional<engine::WatchHit> Watch() override;

 private:
  Context& c_;
  ProbeTarget& target_;
  std::function<uint16_t()> run_;
};

// Where a stop asked for at `text` goes (break set, go --until, advance):
// its code address (CodeAddress), but past the prologue (engine::BodyStart)
// where it names a function or a line at a function's entry (the line of
// its opening), so that the parameters are in their homes there. A number
// or NAME+OFFSET is the address it says.
uint16_t StopAddress(Context& c, const std::string& text, const char* what);

// The record the probe is handed for a placed breakpoint or watch.
BREAKPOINT RecordOf(const engine::Placed& placed);

// The breakpoints recorded for `port` as the engine places them.
std::vector<engine::Placed> RecordedPlaces(const std::string& port);
// The slot allocator of `port`: every recorded breakpoint's slot is taken.
inline engine::Slots SlotsOf(const std::string& port) {
  return engine::Slots(RecordedPlaces(port));
}

// A stop of the tool's run at `pc` (made by `watch` when one did): counts
// the hit of the recorded breakpoint there (of the watch) and says whether
// the run goes on (its ignore count lasts, or its condition is false; a
// passed watch keeps the bytes it saw). A condition that cannot be
// evaluated stops, with a note. (A --once breakpoint is deleted where its
// stop is shown.) `t` is the stopped target, kept over the stops of one run
// (its code is read once).
bool PassBreakpoint(Context& c, ProbeTarget& t, uint16_t pc,
                    const engine::WatchHit* watch = nullptr);

}  // namespace zq::cli
