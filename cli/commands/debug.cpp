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
#include "source.h"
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
  bool source = false;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

void GoUntil(Context& c, const DebugArgs& args) {
  const uint16_t target = StopAddress(c, args.until, "--until");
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
  const auto passed = [&] {
    if (end != RunEnd::kStopped) return false;
    const uint16_t pc = c.probe.CpuGetPC();
    t.Stopped(pc);
    if (pc == target) return false;
    const auto watch = StopWatch(c);
    return PassBreakpoint(c, t, pc, watch ? &*watch : nullptr);
  };
  while (passed()) {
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
  ProbeTarget t(c);
  Run r = RunUntilStop(c, args.timeout, "go --wait", start);
  t.Stopped(r.pc);
  const auto passes = [&](uint16_t pc) {
    const auto watch = StopWatch(c);
    return PassBreakpoint(c, t, pc, watch ? &*watch : nullptr);
  };
  while (passes(r.pc)) {
    r = RunUntilStop(c, args.timeout, "go --wait", start);
    t.Stopped(r.pc);
  }
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  c.out.Object().Add("pc", int64_t{r.pc}).Add("milliseconds", static_cast<int64_t>(elapsed * 1000));
  c.out.Data(ShowStopText(c, r.pc, "stopped at ", "  (after " + SecondsText(elapsed) + ")"));
}

// The C lines whose code starts at `address`, each as "shapes.c:37  text"
// on a line of its own; for the first instruction of a listing that starts
// inside a line, that line.
std::string SourceLinesAt(const Context& c, uint16_t address, bool first) {
  // The records are in the order of their addresses, then file and line.
  const auto& lines = c.source->program.lines;
  std::vector<const debug::LineRecord*> starting;
  for (auto it =
           std::lower_bound(lines.begin(), lines.end(), address,
                            [](const debug::LineRecord&l, uint16_t a) { return l.address < a; });
       it != lines.end() && it->address == address; ++it) {
    if (starting.empty() || starting.back()->file != it->file ||
        starting.back()->line != it->line) {
      starting.push_back(&*it);
    }
  }
  if (starting.empty() && first) {
    if (const auto* l = c.source->program.LineAt(address)) starting.push_back(l);
  }
  std::string text;
  for (const auto* l : starting) {
    const auto line = SourceLineText(c, l->file, l->line);
    text += SourcePlace(c, l->file, l->line) + "  " + line.value_or("(source not found)") + "\n";
  }
  return text;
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
      .Flag("--source", args->source,
            "show each C line (FILE:LINE and its text) before the instructions of its code, by "
            "the line records of the .cdb")
      .Run([args](Context& c) {
        if (args->source) (void)NeedDebug(c, "disasm --source");
        const uint16_t at = CodeAddress(c, args->address, "ADDR");
        const uint32_t count = args->count;
        const auto listing = DisassembleAt(c, at, count);
        std::string text;
        std::string json = "[";
        for (const auto& i : listing) {
          JsonObject o;
          o.Add("address", int64_t{i.address}).Add("bytes", i.bytes).Add("text", i.text);
          if (args->source) {
            text += SourceLinesAt(c, i.address, &i == &listing.front());
            if (const auto* l = c.source->program.LineAt(i.address)) {
              o.Add("file", l->file).Add("line", int64_t{l->line});
            }
          }
          text += ListingLine(c, i) + "\n";
          if (json.size() > 1) json += ',';
          json += o.Text();
        }
        c.out.Object().Add("address", int64_t{at}).AddRaw("instructions", json + "]");
        c.out.Data(text);
      });
}

}  // namespace zq::cli
