// Debugging a program by its symbols: go (to an address or symbol), disasm.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "helpers.h"
#include "numbers.h"
#include "platform.h"
#include "run_control.h"
#include "source_commands.h"
#include "symbolic.h"
#include "watches.h"

namespace zq::cli {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr double kMaxTimeoutSeconds = 86400;

struct DebugArgs {
  std::string until;  // a code address or symbol
  double timeout = 10;
  std::string address;
  uint32_t count = 10;
  bool wait = false;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

void GoUntil(Context& c, const DebugArgs& args) {
  const uint16_t target = CodeAddress(c, args.until, "--until");
  const double timeout = args.timeout;
  const std::string where = ShowAddress(c, target);
  // Ctrl-C (or SIGHUP, SIGTERM, SIGQUIT) stops the run, not the tool: the
  // target is stopped and the breakpoint taken away before the tool ends,
  // and further stops wait for that too.
  const FinishFirst finishing("the removal of the temporary breakpoint");
  const Session::StopsHeld held(c.probe);
  ProbeTarget t(c);
  EngineProbe probe(c, t);
  auto slots = SlotsOf(c.probe.PortName());
  std::optional<engine::Temporaries> breakpoint;
  try {
    breakpoint.emplace(probe, slots, std::vector<uint16_t>{target});
  } catch (const engine::Refused& r) {
    Usage(std::string("go --until: ") + r.what());
  }
  const auto start = std::chrono::steady_clock::now();
  c.probe.CpuGo();
  // The time it takes, on a terminal, while the target runs.
  RunEnd end = AwaitStop(c, "running to " + where, start, timeout, kPollInterval);
  // Past a user's breakpoint whose ignore count or condition says go on.
  const auto passes = [&c] {
    const auto watch = StopWatch(c);
    return PassBreakpoint(c, c.probe.CpuGetPC(), watch ? &*watch : nullptr);
  };
  while (end == RunEnd::kStopped && c.probe.CpuGetPC() != target && passes()) {
    c.probe.CpuGo();
    end = AwaitStop(c, "running to " + where, start, timeout, kPollInterval);
  }
  const bool stopped = end == RunEnd::kStopped;
  const bool interrupted = end == RunEnd::kInterrupted;
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  if (!stopped) c.probe.CpuStop();
  breakpoint->Remove();
  const uint16_t pc = c.probe.CpuGetPC();
  c.out.Object()
      .Add("until", int64_t{target})
      .Add("pc", int64_t{pc})
      .Add("reached", stopped && pc == target)
      .Add("milliseconds", static_cast<int64_t>(elapsed * 1000));
  if (interrupted) {
    throw ToolError(kExitInterrupted, "interrupted while running to " + where +
                                          "; the target is stopped at " + ShowAddress(c, pc));
  }
  if (!stopped) {
    throw ToolError(kExitProbe, c.probe.PortName() + ": " + where + " not reached within " +
                                    SecondsText(timeout) + "; the target is stopped at " +
                                    ShowAddress(c, pc));
  }
  if (pc != target) {
    const bool watched = StopWatch(c).has_value();
    c.out.Data(ShowStopText(c, pc,
                            (watched ? "stopped after " : "stopped at another breakpoint after ") +
                                SecondsText(elapsed) + ":\n"));
    return;
  }
  c.out.Data(ShowStopText(c, pc, "stopped at ", "  (after " + SecondsText(elapsed) + ")"));
}

// go --wait: run, wait for the target to stop by itself, show where.
void GoWait(Context& c, const DebugArgs& args) {
  const Session::StopsHeld held(c.probe);
  const auto start = std::chrono::steady_clock::now();
  // A user's breakpoint whose ignore count or condition says go on: on at
  // once, within the same time.
  Run r = RunUntilStop(c, args.timeout, "go --wait");
  const auto passes = [&c](uint16_t pc) {
    const auto watch = StopWatch(c);
    return PassBreakpoint(c, pc, watch ? &*watch : nullptr);
  };
  while (passes(r.pc)) {
    const double left = args.timeout - Seconds(std::chrono::steady_clock::now() - start);
    r = RunUntilStop(c, std::max(left, 0.001), "go --wait");
  }
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  c.out.Object().Add("pc", int64_t{r.pc}).Add("milliseconds", static_cast<int64_t>(elapsed * 1000));
  c.out.Data(ShowStopText(c, r.pc, "stopped at ", "  (after " + SecondsText(elapsed) + ")"));
}

}  // namespace

void AddDebugCommands(Registry& registry) {
  const auto args = std::make_shared<DebugArgs>();
  auto go = registry.Command("go",
                             "Start the target CPU; with --until, run to a code address or "
                             "symbol, wait for the stop and show where it stopped");
  go.Option("--until", "ADDR", args->until,
            "stop at ADDR (a code address or a symbol of --symbols) through a temporary "
            "breakpoint in the highest free slot, removed after the run");
  CodeAddressValue(go, "--until")
      .Option("--timeout", args->timeout, TimeLimit{kMaxTimeoutSeconds},
              "how long --until or --wait waits before it stops the target", true)
      .Flag("--wait", args->wait,
            "wait for the next stop (a breakpoint, a halt) and show where it stopped")
      .Run([args](Context& c) {
        if (!args->until.empty()) return GoUntil(c, *args);
        if (args->wait) return GoWait(c, *args);
        c.probe.CpuGo();
        c.out.Note("target running");
      });

  auto disasm = registry.Command("disasm", "Disassemble code memory from a code address or symbol");
  disasm.Positional("ADDR", args->address, "code address or symbol");
  CodeAddressValue(disasm, "ADDR")
      .Positional("COUNT", args->count, Number{1, 4096, "1-4096", "a count from 1 to 4096"},
                  "number of instructions", "10")
      .Run([args](Context& c) {
        const uint16_t at = CodeAddress(c, args->address, "ADDR");
        const uint32_t count = args->count;
        const auto listing = DisassembleAt(c, at, count);
        std::string text;
        std::string json = "[";
        for (const auto& i : listing) {
          text += ListingLine(c, i) + "\n";
          if (json.size() > 1) json += ',';
          json += JsonObject()
                      .Add("address", int64_t{i.address})
                      .Add("bytes", i.bytes)
                      .Add("text", i.text)
                      .Text();
        }
        c.out.Object().Add("address", int64_t{at}).AddRaw("instructions", json + "]");
        c.out.Data(text);
      });
}

}  // namespace zq::cli
