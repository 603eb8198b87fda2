// Source-level debugging: source, print, whatis, ptype, locals, globals,
// set var, backtrace, next, finish, step --line, break list.
#include "source_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "expression.h"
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
  std::vector<std::string> words;  // an expression as the shell split it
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

// The words of an expression given unquoted (print a + b) as one text.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// "print a +* 2: error at column 4: ..." and the expression with a caret.
[[noreturn]] void ExpressionError(const char* command, const std::string& text, std::size_t column,
                                  const std::string& error) {
  Usage(std::string(command) + " " + text + ": " + debug::PointAt(text, column, error));
}

}  // namespace

Run RunUntilStop(Context& c, double timeout, const std::string& what,
                 std::optional<std::chrono::steady_clock::time_point> start) {
  if (!start) start = std::chrono::steady_clock::now();
  c.probe.CpuGo();
  Run r;
  const RunEnd end = AwaitStop(c, what, *start, timeout, kPollInterval);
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
    const uint16_t pc = e.Run(plan, slots, [&c, &t](uint16_t at, const engine::WatchHit* watch) {
      return PassBreakpoint(c, t, at, watch);
    });
    if (watched != nullptr) *watched = e.LastWatch().has_value();
    return pc;
  } catch (const engine::Refused& r) {
    Usage(std::string(what) + ": " + r.what() +
          (request.motion == engine::Motion::kFinish ? std::string()
                                                     : "; use step (instructions) or go --until"));
  }
}

// The frame selected at this stop, when frame, up or down chose one; a
// record of another stop is removed.
std::optional<std::size_t> SelectedNumber(Context& c, ProbeTarget& t) {
  const auto selected = RecordedFrame(c.probe.PortName());
  if (!selected) return std::nullopt;
  if (selected->pc != t.Pc() ||
      selected->sp != t.Read(debug::MemorySpace::kSfr, isa8051::sfr::kSp, 1).at(0)) {
    ForgetFrame(c.probe.PortName());  // the target has run since
    return std::nullopt;
  }
  return selected->number;
}

// The frame that print, locals, set var and source work in: the one that
// frame, up or down selected at this stop, else the innermost.
debug::Frame WorkingFrame(Context& c, ProbeTarget& t, const char* command) {
  const SourceDebug& d = NeedDebug(c, command);
  const auto number = SelectedNumber(c, t);
  if (!number || *number == 0) return d.program.CurrentFrame(t);
  auto b = d.program.Unwind(t);
  if (*number >= b.frames.size()) return b.frames.front();
  return std::move(b.frames[*number]);
}

// The external RAM that the variables of the frames' functions take (in
// the large model their parameters and locals live there), read in one
// transfer where it is near together.
void ExpectFramesXdata(const debug::Program& p, const debug::Backtrace& b, ProbeTarget& t) {
  constexpr uint32_t kNear = 255;  // one data read
  std::set<std::string> functions;
  for (const auto& f : b.frames) {
    if (f.function != nullptr && !f.function->routine) functions.insert(f.function->name);
  }
  std::optional<uint32_t> from;
  uint32_t to = 0;
  for (const auto& s : p.symbols) {
    if (s.scope != debug::Scope::kLocal || s.space != debug::Space::kXdata || !s.address ||
        !functions.count(s.function)) {
      continue;
    }
    from = std::min(from.value_or(*s.address), *s.address);
    to = std::max(to, *s.address + std::max<uint32_t>(s.type.size, 1));
  }
  if (from && to - *from <= kNear && to <= 0x10000) {
    t.ExpectXdata(static_cast<uint16_t>(*from), to - *from);
  }
}

// The locals at the frame typed from a source newer than the .cdb: the
// warning that source gets wherever it is shown.
void WarnOfStaleDeclarations(Context& c, const debug::Frame& frame) {
  WarnOfDeclarations(*c.source, c.source->program.LocalsAt(frame.pc),
                     [&c](const std::string& text) { c.out.Note(text); });
}

void AddValueJson(Context& c, const debug::Value& v) {
  for (const auto& [key, json] : debug::ValueJsonMembers(v)) c.out.Object().AddRaw(key, json);
}

// One frame as backtrace lists it (gdb's form): "#1  0x00D7 in sum_r (n=2)
// at stacks.c:23"; "#1*" for the selected frame, "<interrupted>" after the
// frame an interrupt handler came into. Code that neither the records nor
// the map name is "??".
std::string FrameLine(Context& c, const debug::Program& p, ProbeTarget& t, const debug::Frame& f,
                      std::size_t index, std::string& json, bool selected = false) {
  const auto* line = p.LineAt(f.LinePc());
  // A routine's name comes from the map as it is shown (escaped already).
  std::string name = f.function == nullptr || f.function->name.empty() ? "??"
                     : f.function->routine                             ? f.function->name
                                           : EscapeControls(f.function->name);
  std::string args;
  std::string argsJson = "[";
  if (f.function != nullptr) {
    // Its parameters (not the locals of its body), in the header's order.
    std::vector<const debug::Symbol*> parameters;
    for (const auto& s : p.symbols) {
      if (s.scope == debug::Scope::kLocal && s.parameter && s.function == f.function->name &&
          (s.module.empty() || s.module == f.function->module)) {
        parameters.push_back(&s);
      }
    }
    std::stable_sort(
        parameters.begin(), parameters.end(),
        [](const debug::Symbol* a, const debug::Symbol* b) { return a->position < b->position; });
    for (const auto* s : parameters) {
      const auto v = p.Read(*s, t, f);
      if (!v.value || !v.value->unavailable.empty()) continue;
      args += (args.empty() ? "" : ", ") + s->name + "=" + debug::FormatBare(*v.value);
      argsJson += (argsJson.size() > 1 ? "," : "") + debug::ValueJson(*v.value);
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "#%zu%s 0x%04X in ", index, selected ? "*" : " ", f.pc);
  std::string text = head + name + " (" + args + ")";
  JsonObject o;
  o.Add("function", f.function != nullptr ? f.function->name : "").Add("pc", int64_t{f.pc});
  if (line != nullptr) {
    text += " at " + SourcePlace(c, line->file, line->line);
    o.Add("file", line->file).Add("line", int64_t{line->line});
  }
  if (f.interrupted) text += "  <interrupted>";
  o.Add("interrupted", f.interrupted);
  if (f.function != nullptr && f.function->routine) o.Add("library", true);
  if (selected) o.Add("selected", true);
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
          // The selected frame's line (an outer frame's call).
          ProbeTarget t(c);
          pc = RecordedFrame(c.probe.PortName()) ? WorkingFrame(c, t, "source").LinePc() : t.Pc();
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

  registry.Command("print", "Show the value of a C expression (operators, casts, sizeof, &x, p->m)")
      .Positionals("EXPR", args->words, "the expression (quoted, or as separate words)")
      .Option("--format", "FORMAT", args->format, "hex or dec (default: as its type)")
      .Check([](const std::string& text) { (void)FormatOf(text); })
      .Run([args](Context& c) {
        const auto format = FormatOf(args->format);
        const std::string text = Joined(args->words);
        ProbeTarget t(c);
        const auto frame = WorkingFrame(c, t, "print");
        WarnOfStaleDeclarations(c, frame);
        const auto r = c.source->program.Evaluate(text, t, frame, &c.Chip());
        if (!r.value) ExpressionError("print", text, r.column, r.error);
        AddValueJson(c, *r.value);
        c.out.Data(debug::FormatValue(*r.value, format));
      });

  // whatis and ptype: an expression's type, or a type named as a cast does.
  const auto typeOf = [args](Context& c, const char* command) {
    const std::string text = Joined(args->words);
    ProbeTarget t(c);
    const auto frame = WorkingFrame(c, t, command);
    const auto& p = c.source->program;
    const auto r = debug::TypeOfExpression(p, text, t, frame, &c.Chip());
    if (!r.type) ExpressionError(command, text, r.column, r.error);
    c.out.Object().Add("expression", text).Add("type", p.TypeName(*r.type));
    c.out.Object().Add("size", int64_t{r.type->size});
    return *r.type;
  };
  registry.Command("whatis", "Show the type of a C expression: type = struct point __xdata *")
      .Positionals("EXPR", args->words, "an expression, or a type name")
      .Run([typeOf](Context& c) {
        const auto type = typeOf(c, "whatis");
        c.out.Data(debug::WhatIs(c.source->program, type) + "\n");
      });
  registry.Command("ptype", "Show a type's layout: members with their offsets and sizes")
      .Positionals("TYPE|EXPR", args->words, "a type name (struct point) or an expression")
      .Run([typeOf](Context& c) {
        const auto type = typeOf(c, "ptype");
        c.out.Data(debug::Layout(c.source->program, type));
      });

  const auto listing = [args](Context& c, bool locals) {
    const auto format = FormatOf(args->format);
    ProbeTarget t(c);
    const auto frame = WorkingFrame(c, t, locals ? "locals" : "globals");
    const auto& p = c.source->program;
    if (locals) WarnOfStaleDeclarations(c, frame);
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

  registry.Command("set var", "Write a scalar: set var LVALUE = EXPR")
      .Positionals("ASSIGNMENT", args->words,
                   "LVALUE = EXPR (quoted, or as separate words); also NAME VALUE, and for a "
                   "pointer an address and its space: \"0x30 (idata)\"")
      .Run([args](Context& c) {
        const SourceDebug& d = NeedDebug(c, "set var");
        const std::string text = Joined(args->words);
        std::string lvalue;
        std::string value;
        if (const auto split = debug::SplitAssignment(text)) {
          std::tie(lvalue, value) = *split;
        } else if (args->words.size() >= 2) {
          lvalue = args->words.front();
          value = Joined({args->words.begin() + 1, args->words.end()});
        }
        if (lvalue.empty() || value.empty()) Usage("set var " + text + ": give LVALUE = EXPR");
        ProbeTarget t(c);
        const auto frame = WorkingFrame(c, t, "set var");
        if (const auto r = d.program.Evaluate(lvalue, t, frame); !r.value) {
          ExpressionError("set var", lvalue, r.column, r.error);
        }
        const std::string error = d.program.Assign(lvalue, value, t, frame);
        if (!error.empty()) Usage("set var " + lvalue + ": " + error);
        const auto r = d.program.Evaluate(lvalue, t, frame);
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
    ExpectFramesXdata(d.program, b, t);
    const auto selected = SelectedNumber(c, t);
    if (selected) c.out.Object().Add("selected_frame", int64_t{static_cast<int64_t>(*selected)});
    std::string text;
    std::string json = "[";
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
      text += FrameLine(c, d.program, t, b.frames[i], i, json, selected == i) + "\n";
    }
    if (!b.incomplete.empty()) {
      text += "(the stack beyond this frame is not known: " + b.incomplete + ")\n";
      c.out.Object().Add("incomplete", b.incomplete);
    }
    c.out.Object().AddRaw("frames", json + "]");
    c.out.Data(text);
  });

  // frame, up and down: select a frame (or show the selected one) and
  // show it as backtrace does, with its line's text.
  const auto select = [args](Context& c, const char* command, int direction) {
    const SourceDebug& d = NeedDebug(c, command);
    ProbeTarget t(c);
    (void)t.Read(debug::MemorySpace::kSfr, isa8051::sfr::kPsw, 1);
    const auto b = d.program.Unwind(t);
    const auto current = SelectedNumber(c, t).value_or(0);
    std::size_t number = std::min(current, b.frames.size() - 1);
    const std::string& given = args->location;
    if (direction == 0 && !given.empty()) {
      const auto n = ParseValue(given, 0xFF);
      if (!n) Usage(std::string("frame ") + given + ": give a frame number (0 is the innermost)");
      if (*n >= b.frames.size()) {
        Usage("no frame " + given + " (the stack has " + Count(b.frames.size(), "frame") +
              (b.incomplete.empty() ? "" : "; beyond them it is not known: " + b.incomplete) + ")");
      }
      number = *n;
    } else if (direction != 0) {
      const uint32_t by = args->steps;
      if (direction > 0) {
        if (number + 1 >= b.frames.size()) {
          Usage(b.incomplete.empty() ? "Initial frame selected; you cannot go up."
                                     : "the stack beyond frame " + std::to_string(number) +
                                           " is not known: " + b.incomplete);
        }
        number = std::min<std::size_t>(number + by, b.frames.size() - 1);
      } else {
        if (number == 0) Usage("Bottom (innermost) frame selected; you cannot go down.");
        number -= std::min<std::size_t>(number, by);
      }
    }
    if (direction != 0 || !given.empty()) {
      RecordFrame(c.probe.PortName(), {number, t.Pc(), b.frames.front().sp});
    }
    const debug::Frame& f = b.frames[number];
    ExpectFramesXdata(d.program, b, t);
    std::string json = "[";
    std::string text = FrameLine(c, d.program, t, f, number, json) + "\n";
    if (const auto* l = d.program.LineAt(f.LinePc())) {
      const auto source = SourceLineText(c, l->file, l->line);
      text += std::to_string(l->line) + "\t" + (source ? *source : "(source not found)") + "\n";
    }
    c.out.Object().Add("frame", int64_t{static_cast<int64_t>(number)});
    c.out.Object().AddRaw("selected", json.substr(1));
    c.out.Data(text);
  };
  registry.Command("frame", "Select frame N for print, locals, set var and source; show it")
      .Positional("N", args->location,
                  "the frame's number in backtrace (default: show the "
                  "selected frame)",
                  false)
      .Run([select](Context& c) { select(c, "frame", 0); });
  registry.Command("up", "Select the frame N levels out (the caller's)")
      .Positional("N", args->steps, Number{1, 0xFF}, "levels", "1")
      .Run([select](Context& c) { select(c, "up", 1); });
  registry.Command("down", "Select the frame N levels in (the callee's)")
      .Positional("N", args->steps, Number{1, 0xFF}, "levels", "1")
      .Run([select](Context& c) { select(c, "down", -1); });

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
        const uint16_t at = StopAddress(c, args->location, "LOCATION");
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
