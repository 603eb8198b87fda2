// Source-level stepping and stops, for the run-control commands of other
// families (step --line, go --wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "registry.h"

namespace zq::cli {

// Runs the target until it stops (at a breakpoint, ours or the user's),
// Ctrl-C (exit 130) or `timeout` seconds from `start` (now when not given:
// a probe error); the target is stopped in every case and the pc read.
struct Run {
  uint16_t pc = 0;
  bool stopped = false;
};
Run RunUntilStop(Context& c, double timeout, const std::string& what,
                 std::optional<std::chrono::steady_clock::time_point> start = std::nullopt);

// `n` times step --line: into calls that have line records, over the
// others (and over interrupts taken meanwhile unless `intoInterrupts`);
// returns the pc where it ended.
uint16_t RunStepLine(Context& c, uint32_t n, double timeout, bool intoInterrupts = false);

// A stop as people see it: "breakpoint 1, shapes.c:37" where a breakpoint
// the tool recorded is at pc, then `before`, the listing line with the
// source location, `after` at its end, and the source text on the next
// line; adds file and line (and breakpoint) to the JSON object.
std::string ShowStopText(Context& c, uint16_t pc, const std::string& before = "",
                         const std::string& after = "");

}  // namespace zq::cli
