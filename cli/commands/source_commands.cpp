// Source-level debugging: source, print, locals, globals, set var,
// backtrace, next, finish, step --line, break list.
#include "source_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "helpers.h"
#include "isa8051/core.h"
#include "numbers.h"
#include "platform.h"
#include "protocol/protocol.h"
#include "run_control.h"
#include "source.h"
#include "symbolic.h"
#include "watches.h"

namespace zq::cli {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

struct SourceArgs {
  std::string location;
  uint32_t count = 10;
  std::string expression;
  std::string value;
  std::string format;
  double timeout = 10;
  uint32_t steps = 1;
  bool sfr = false;
  bool intoInterrupts = false;
};

debug::ValueFormat FormatOf(const std::string& text) {
  if (text.empty()) return debug::ValueFormat::kNatural;
  if (text == "hex") return debug::ValueFormat::kHex;
  if (text == "dec") return debug::ValueFormat::kDecimal;
  Usage("--format " + text + ": use hex or dec");
}

}  // namespace

Run RunUntilStop(Context& c, double timeout, const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  c.probe.CpuGo();
  Run r;
  const RunEnd end = AwaitStop(c, what, start, timeout, kPollInterval);
  r.stopped = end == RunEnd::kStopped;
  const bool interrupted = end == RunEnd::kInterrupted;
  if (!r.stopped) c.probe.CpuStop();
  r.pc = c.probe.CpuGetPC();
  if (interrupted) {
    throw ToolError(kExitInterrupted, "interrupted during " + what + "; the target is stopped at " +
                                          ShowAddress(c, r.pc));
  }
  if (!r.stopped) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f s", timeout);
    throw ToolError(kExitProbe, c.probe.PortName() + ": " + what + " did not end within " + t +
                                    "; the target is stopped at " + ShowAddress(c, r.pc));
  }
  return r;
}

namespace {

// "watchpoint 3: g_count 5 -> 6 at shapes.c:44" where a recorded watch
// made the stop; every watch's bytes are read again (the old values of
// their next stops).
std::string WatchHitText(Context& c, uint16_t pc, std::vector<RecordedBreakpoint>& list) {
  if (std::none_of(list.begin(), list.end(),
                   [](const RecordedBreakpoint& b) { return b.watch.has_value(); })) {
    return {};
  }
  const auto hit = WatchReport(c.probe);
  ProbeTarget t(c);
  const debug::Program* program = c.source != nullptr ? &c.source->program : nullptr;
  std::string text;
  for (auto& b : list) {
    if (!b.watch) continue;
    if (!hit || hit->slot != b.slot) {
      b.value = WatchedBytes(t, b);
      continue;
    }
    c.out.Object().Add("watchpoint", int64_t{b.number});
    const std::string line = LineOfPc(c, pc);
    text = "watchpoint " + std::to_string(b.number) + ": " +
           WatchChange(program, t, b, hit->access) + " at " +
           (line.empty() ? ShowAddress(c, pc) : line) + "\n";
    c.out.Object()
        .Add("access", hit->access == protocol::kWatchRead ? "read" : "write")
        .Add("address", int64_t{hit->address});
  }
  RecordBreakpoints(c.probe.PortName(), list);
  return text;
}

// "breakpoint 1, shapes.c:37: " where a recorded breakpoint is at pc.
std::string BreakpointHit(Context& c, uint16_t pc) {
  auto list = RecordedBreakpoints(c.probe.PortName());
  if (std::string watched = WatchHitText(c, pc, list); !watched.empty()) return watched;
  for (auto b = list.begin(); b != list.end(); ++b) {
    if (b->watch || b->address != pc) continue;
    c.out.Object().Add("breakpoint", int64_t{b->number});
    const std::string line = LineOfPc(c, pc);
    std::string text =
        "breakpoint " + std::to_string(b->number) + ", " + (line.empty() ? b->where : line) + "\n";
    if (b->once) {
      // Its one stop: deleted.
      c.probe.KillBreakPoint(b->slot);
      text = "temporary " + text;
      list.erase(b);
      RecordBreakpoints(c.probe.PortName(), list);
    }
    return text;
  }
  return {};
}

void ShowStop(Context& c, uint16_t pc, const std::string& prefix) {
  c.out.Object().Add("pc", int64_t{pc});
  const std::string hit = BreakpointHit(c, pc);
  c.out.Data(hit + prefix + StopText(c, pc));
}

// One motion of the debug engine from where the target is stopped: its
// temporary breakpoints in slots no recorded breakpoint holds, removed
// however it ends (a stop signal meanwhile waits for their removal).
// `watched`, when given, says whether a watch ended it.
uint16_t Move(Context& c, const engine::Request& request, double timeout, const char* what,
              bool* watched = nullptr) {
  const SourceDebug& d = NeedDebug(c, what);
  ProbeTarget t(c);
  EngineProbe probe(c, t, [&c, timeout, what] { return RunUntilStop(c, timeout, what).pc; });
  engine::Engine e(&d.program, probe);
  try {
    const engine::Plan plan = e.Prepare(request);
    const Session::StopsHeld held(c.probe);
    const FinishFirst finishing("the removal of the temporary breakpoints");
    auto slots = SlotsOf(c.probe.PortName());
    const uint16_t pc = e.Run(plan, slots, [&c](uint16_t at, const engine::WatchHit* watch) {
      return PassBreakpoint(c, at, watch);
    });
    if (watched != nullptr) *watched = e.LastWatch().has_value();
    return pc;
  } catch (const engine::Refused& r) {
    Usage(std::string(what) + ": " + r.what() +
          (request.motion == engine::Motion::kFinish ? std::string()
                                                     : "; use step (instructions) or go --until"));
  }
}

debug::Frame InnermostFrame(Context& c, ProbeTarget& t) {
  const SourceDebug& d = NeedDebug(c, "print");
  return d.program.CurrentFrame(t);
}

void AddValueJson(Context& c, const debug::Value& v) {
  for (const auto& [key, json] : debug::ValueJsonMembers(v)) c.out.Object().AddRaw(key, json);
}

std::string FrameLine(Context& c, const debug::Program& p, ProbeTarget& t, const debug::Frame& f,
                      std::size_t index, std::string& json) {
  const auto* line = p.LineAt(f.LinePc());
  std::string name = f.function != nullptr ? EscapeControls(f.function->name) : "??";
  std::string args;
  std::string argsJson = "[";
  if (f.function != nullptr) {
    // Parameters are the symbols of the function's first block.
    const auto ofFunction = [&](const debug::Symbol& s) {
      return s.scope == debug::Scope::kLocal && s.function == f.function->name && s.level == 1 &&
             (s.module.empty() || s.module == f.function->module);
    };
    std::optional<uint32_t> first;
    for (const auto& s : p.symbols) {
      if (ofFunction(s)) first = std::min(first.value_or(s.block), s.block);
    }
    for (const auto& s : p.symbols) {
      if (!ofFunction(s) || s.block != first) continue;
      const auto v = p.Read(s, t, f);
      if (!v.value || !v.value->unavailable.empty()) continue;
      args += (args.empty() ? "" : ", ") + s.name + "=" + debug::FormatBare(*v.value);
      argsJson += (argsJson.size() > 1 ? "," : "") + debug::ValueJson(*v.value);
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "#%zu  0x%04X in ", index, f.pc);
  std::string text = head + name + " (" + args + ")";
  JsonObject o;
  o.Add("function", f.function != nullptr ? f.function->name : "").Add("pc", int64_t{f.pc});
  if (line != nullptr) {
    text += " at " + SourcePlace(c, line->file, line->line);
    o.Add("file", line->file).Add("line", int64_t{line->line});
  }
  o.AddRaw("arguments", argsJson + "]");
  json += (json.size() > 1 ? "," : "") + o.Text();
  return text;
}

}  // namespace

uint16_t RunStepLine(Context& c, uint32_t n, double timeout, bool intoInterrupts) {
  uint16_t pc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    bool watched = false;
    pc = Move(c, {.motion = engine::Motion::kStepLine, .intoInterrupts = intoInterrupts}, timeout,
              "step --line", &watched);
    // A watch's stop ends the count, where the user is to see it.
    if (watched) break;
  }
  return pc;
}

std::string ShowStopText(Context& c, uint16_t pc, const std::string& before,
                         const std::string& after) {
  const std::string hit = BreakpointHit(c, pc);
  std::string text = StopText(c, pc);
  const auto newline = text.find('\n');
  text.insert(newline == std::string::npos ? text.size() : newline, after);
  return hit + before + text;
}

void AddSourceCommands(Registry& registry) {
  const auto args = std::make_shared<SourceArgs>();

  registry.Command("source", "Show source lines with their addresses (the pc's line by default)")
      .Positional("LOCATION", args->location, "FILE.c:LINE, a function or a code address", false)
      .Positional("COUNT", args->count, Number{1, 10000}, "number of lines", "10")
      .Run([args](Context& c) {
        const SourceDebug& d = NeedDebug(c, "source");
        const uint32_t count = args->count;
        std::string file;
        uint32_t first = 1;
        std::optional<uint16_t> pc;
        if (args->location.empty()) {
          pc = c.probe.CpuGetPC();
        } else if (const auto colon = args->location.rfind(':');
                   colon != std::string::npos && ParseValue(args->location.substr(colon + 1))) {
          file = args->location.substr(0, colon);
          first = *ParseValue(args->location.substr(colon + 1));
          if (first == 0) Usage("LOCATION " + args->location + ": lines are counted from 1");
          const auto files = d.program.Files();
          const auto known = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
            return f == file ||
                   std::filesystem::path(f).filename() == std::filesystem::path(file).filename();
          });
          if (known == files.end()) Usage("LOCATION " + args->location + ": no file " + file);
          file = *known;
        } else {
          pc = CodeAddress(c, args->location, "LOCATION");
        }
        if (pc) {
          const auto* l = d.program.LineAt(*pc);
          if (l == nullptr) Usage("no source line at " + ShowAddress(c, *pc));
          file = l->file;
          first = l->line > count / 2 ? l->line - count / 2 : 1;
        }
        std::string text;
        std::string json = "[";
        const debug::LineRecord* here = pc ? d.program.LineAt(*pc) : nullptr;
        for (uint32_t n = first; n < first + count; ++n) {
          const auto source = SourceLineText(c, file, n);
          if (!source) {
            if (n == first) {
              throw ToolError(kExitFile, file + ": source not found beside " + d.path +
                                             " or in a --source-dir (line " + std::to_string(n) +
                                             ")");
            }
            break;
          }
          const auto addresses = d.program.LineAddresses(file, n);
          char head[32];
          if (addresses.empty()) {
            std::snprintf(head, sizeof head, "%s%5u         ",
                          here && here->line == n ? "=>" : "  ", n);
          } else {
            std::snprintf(head, sizeof head, "%s%5u  0x%04X ",
                          here && here->line == n ? "=>" : "  ", n, addresses.front());
          }
          text += head + *source + "\n";
          JsonObject o;
          o.Add("line", int64_t{n}).Add("text", *source);
          if (!addresses.empty()) o.Add("address", int64_t{addresses.front()});
          json += (json.size() > 1 ? "," : "") + o.Text();
        }
        c.out.Object().Add("file", file).AddRaw("lines", json + "]");
        c.out.Data(text);
      });

  registry.Command("print", "Show the value of a C expression: a variable, a.b, p->b, a[3], *p")
      .Positional("EXPR", args->expression, "the expression")
      .Option("--format", "FORMAT", args->format, "hex or dec (default: as its type)")
      .Check([](const std::string& text) { (void)FormatOf(text); })
      .Run([args](Context& c) {
        const auto format = FormatOf(args->format);
        ProbeTarget t(c);
        const auto frame = InnermostFrame(c, t);
        const auto r = c.source->program.Evaluate(args->expression, t, frame, &c.Chip());
        if (!r.value) Usage("print " + args->expression + ": " + r.error);
        AddValueJson(c, *r.value);
        c.out.Data(debug::FormatValue(*r.value, format));
      });

  const auto listing = [args](Context& c, bool locals) {
    const auto format = FormatOf(args->format);
    ProbeTarget t(c);
    const auto frame = InnermostFrame(c, t);
    const auto& p = c.source->program;
    std::vector<const debug::Symbol*> symbols = locals ? p.LocalsAt(frame.pc) : p.Globals();
    std::string text;
    std::string json = "[";
    for (const auto* s : symbols) {
      if (!locals && !args->sfr &&
          (s->space == debug::Space::kSfr || s->space == debug::Space::kSbit)) {
        continue;
      }
      const auto r = p.Read(*s, t, frame);
      if (!r.value) continue;
      text += debug::FormatValue(*r.value, format) + "\n";
      json += (json.size() > 1 ? "," : "") + debug::ValueJson(*r.value);
    }
    if (text.empty()) text = locals ? "no locals in scope\n" : "no globals\n";
    c.out.Object().AddRaw(locals ? "locals" : "globals", json + "]");
    c.out.Data(text);
  };
  registry.Command("locals", "Show the locals and parameters in scope at the pc")
      .Option("--format", "FORMAT", args->format, "hex or dec (default: as their types)")
      .Check([](const std::string& text) { (void)FormatOf(text); })
      .Run([listing](Context& c) { listing(c, true); });
  registry.Command("globals", "Show the program's globals and statics")
      .Option("--format", "FORMAT", args->format, "hex or dec (default: as their types)")
      .Check([](const std::string& text) { (void)FormatOf(text); })
      .Flag("--sfr", args->sfr, "also the SFRs and sbits the program declares")
      .Run([listing](Context& c) { listing(c, false); });

  registry.Command("set var", "Write a scalar variable, member or element")
      .Positional("NAME", args->expression, "what to write: a variable, a.b, a[3], *p")
      .Positional("VALUE", args->value,
                  "a number (decimal, 0x hex, negative), for a float a real, for a "
                  "pointer an address and optionally its space: \"0x30 (idata)\"")
      .Run([args](Context& c) {
        const SourceDebug& d = NeedDebug(c, "set var");
        ProbeTarget t(c);
        const auto frame = d.program.CurrentFrame(t);
        const std::string error = d.program.Assign(args->expression, args->value, t, frame);
        if (!error.empty()) Usage("set var " + args->expression + ": " + error);
        const auto r = d.program.Evaluate(args->expression, t, frame);
        if (r.value) {
          AddValueJson(c, *r.value);
          c.out.Data(debug::FormatValue(*r.value));
        }
      });

  registry.Command("backtrace", "List the call stack from the pc outwards").Run([](Context& c) {
    const SourceDebug& d = NeedDebug(c, "backtrace");
    ProbeTarget t(c);
    // The arguments need PSW's bank as well as SP: all SFRs in one read.
    (void)t.Read(debug::MemorySpace::kSfr, isa8051::sfr::kPsw, 1);
    const auto b = d.program.Unwind(t);
    std::string text;
    std::string json = "[";
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
      text += FrameLine(c, d.program, t, b.frames[i], i, json) + "\n";
    }
    if (!b.incomplete.empty()) {
      text += "(the stack beyond this frame is not known: " + b.incomplete + ")\n";
      c.out.Object().Add("incomplete", b.incomplete);
    }
    c.out.Object().AddRaw("frames", json + "]");
    c.out.Data(text);
  });

  const auto lines = [args](Context& c, engine::Motion motion, const char* what) {
    const uint32_t n = args->steps;
    uint16_t pc = 0;
    for (uint32_t i = 0; i < n; ++i) {
      bool watched = false;
      pc = Move(c, {.motion = motion, .intoInterrupts = args->intoInterrupts}, args->timeout, what,
                &watched);
      if (watched) break;
    }
    ShowStop(c, pc, "");
  };
  constexpr char kIntoInterrupts[] =
      "stop in an interrupt handler taken meanwhile (at its first line); otherwise it runs to "
      "its RETI unseen unless a breakpoint in it is hit";
  registry.Command("next", "Run to the next source line, over calls")
      .Positional("N", args->steps, UpTo(0xFFFF), "number of lines", "1")
      .Option("--timeout", args->timeout, TimeLimit{}, "how long one line may run", true)
      .Flag("--into-interrupts", args->intoInterrupts, kIntoInterrupts)
      .Run([lines](Context& c) { lines(c, engine::Motion::kNext, "next"); });

  registry
      .Command("until",
               "Run to a later source line of this function (next that does not go back to an "
               "earlier line: out of a loop), or out of it")
      .Positional("N", args->steps, UpTo(0xFFFF), "number of lines", "1")
      .Option("--timeout", args->timeout, TimeLimit{}, "how long one line may run", true)
      .Flag("--into-interrupts", args->intoInterrupts, kIntoInterrupts)
      .Run([lines](Context& c) { lines(c, engine::Motion::kUntil, "until"); });

  registry.Command("advance", "Run to LOCATION, or until the current function returns")
      .Positional("LOCATION", args->location, "FILE.c:LINE, a function or a code address")
      .Option("--timeout", args->timeout, TimeLimit{}, "how long the run may take", true)
      .Run([args](Context& c) {
        const auto to = SourceAddress(c, args->location, "LOCATION");
        const uint16_t at = to ? *to : CodeAddress(c, args->location, "LOCATION");
        bool watched = false;
        const uint16_t pc = Move(c, {.motion = engine::Motion::kAdvance, .to = at}, args->timeout,
                                 "advance", &watched);
        ShowStop(c, pc, pc == at || watched ? "" : "run till exit\n");
      });

  registry.Command("finish", "Run until the current function returns; show what it returned")
      .Option("--timeout", args->timeout, TimeLimit{}, "how long the function may run", true)
      .Flag("--into-interrupts", args->intoInterrupts, kIntoInterrupts)
      .Run([args](Context& c) {
        const SourceDebug& d = NeedDebug(c, "finish");
        ProbeTarget t(c);
        const auto b = d.program.Unwind(t);
        if (b.frames.size() < 2 || b.frames[0].function == nullptr) {
          Usage("finish: no caller known for " + ShowAddress(c, t.Pc()) +
                (b.incomplete.empty() ? std::string() : " (" + b.incomplete + ")"));
        }
        const debug::Function& f = *b.frames[0].function;
        const uint16_t back = b.frames[1].pc;
        const uint16_t pc =
            Move(c, {.motion = engine::Motion::kFinish, .intoInterrupts = args->intoInterrupts},
                 args->timeout, "finish");
        std::string text = "run till exit from " + EscapeControls(f.name) + "\n";
        t.Forget();
        if (pc == back) {
          if (const auto v = d.program.ReturnValue(f, t)) {
            text += "value returned: " + debug::FormatValue(*v) + "\n";
            c.out.Object().AddRaw("returned", debug::ValueJson(*v));
          }
        }
        ShowStop(c, pc, text);
      });

  registry.Command("break list", "List the breakpoints and watchpoints set on the port, by number")
      .Run([](Context& c) {
        const auto list = RecordedBreakpoints(c.probe.PortName());
        std::string text;
        std::string json = "[";
        for (const auto& b : list) {
          if (b.watch) {
            text += std::to_string(b.number) + "  " + WatchListed(b);
          } else {
            text += std::to_string(b.number) + "  " + ShowAddress(c, b.address);
            const std::string line = LineOfPc(c, b.address);
            if (!line.empty()) text += " " + line;
            text += "  (set as " + EscapeControls(b.where) + ")";
          }
          if (!b.condition.empty()) text += "  if " + EscapeControls(b.condition);
          if (b.ignore > 0) text += "  ignore " + std::to_string(b.ignore);
          text += "  hits " + std::to_string(b.hits);
          if (b.once) text += "  once";
          if (!b.owner.empty()) text += "  (a debug adapter session's)";
          text += "\n";
          JsonObject o;
          o.Add("number", int64_t{b.number})
              .Add("slot", int64_t{b.slot})
              .Add("address", int64_t{b.address})
              .Add("set_as", b.where)
              .Add("condition", b.condition)
              .Add("ignore", int64_t{b.ignore})
              .Add("hits", int64_t{b.hits})
              .Add("once", b.once)
              .Add("debug_adapter", !b.owner.empty());
          if (b.watch) {
            o.Add("watch", true)
                .Add("bytes", int64_t{b.watch->bytes})
                .Add("read", (b.watch->head2 & protocol::kWatchRead) != 0)
                .Add("write", (b.watch->head2 & protocol::kWatchWrite) != 0);
          }
          json += std::string(json.size() > 1 ? "," : "") + o.Text();
        }
        if (list.empty()) text = "no breakpoints recorded for " + c.probe.PortName() + "\n";
        c.out.Object().AddRaw("breakpoints", json + "]");
        c.out.Data(text);
      });
}

}  // namespace zq::cli
