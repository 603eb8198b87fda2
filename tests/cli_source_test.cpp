// zqprobe's source-level debugging, run as a subprocess against the
// simulated probe with SDCC programs built with --debug: stops at
// FILE.c:LINE where the .rst listings put the line, print equal to what
// s51 holds at the same breakpoint, backtraces through recursion, next,
// step --line and finish, break list, and the map fixes of --debug builds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "debug_programs.h"
#include "protocol/protocol.h"
#include "source_session.h"
#include "wait.h"

namespace zq::test {
namespace {

ProcessResult Tool(std::vector<std::string> args) { return SourceTool(std::move(args)); }

// The source-level session, with a JSON member of a command's output.
class SourceDebugging : public SourceSession {
 protected:
  std::string Json(std::vector<std::string> args, const std::string& key) {
    args.insert(args.begin(), "--json");
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return JsonMember(r.out, key);
  }
};

TEST_F(SourceDebugging, StopsAtSourceLinesWhereTheListingsPutThem) {
  struct Case {
    const char* model;
    const char* program;
    const char* file;
    std::vector<const char*> markers;
  };
  for (const auto& c :
       {Case{"small", "shapes", "shapes.c", {"set_y", "call_fill", "call_scale", "fill_loop"}},
        Case{"small", "shapes", "shapes_util.c", {"in_scale", "h_line", "area_return"}},
        Case{"large", "shapes", "shapes.c", {"set_y", "call_scale", "call_fill"}},
        Case{"large", "shapes", "shapes_util.c", {"in_scale", "area_return"}},
        Case{"small", "recurse", "recurse.c", {"call_fact", "base", "recurse", "sum_base"}}}) {
    Load(c.model, c.program);
    const std::string module = std::string(c.file).substr(0, std::strlen(c.file) - 2);
    const auto listing = RstLines(Built(c.model, module + ".rst"));
    for (const char* marker : c.markers) {
      SCOPED_TRACE(std::string(c.model) + " " + c.file + " @" + marker);
      ASSERT_EQ(Run({"reset"}).exitCode, 0);
      const uint32_t line = LineOf(c.file, marker);
      const auto r = Run({"--json", "go", "--until", At(c.file, marker)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(JsonMember(r.out, "pc"), std::to_string(listing.at(line)));
      EXPECT_EQ(JsonMember(r.out, "file"), c.file);
      EXPECT_EQ(JsonMember(r.out, "line"), std::to_string(line));
      // People see the location and the line's text.
      const auto shown = Run({"regs"});
      EXPECT_NE(shown.out.find(" " + At(c.file, marker) + "  "), std::string::npos) << shown.out;
      EXPECT_NE(shown.out.find(std::string("/* @") + marker + " */"), std::string::npos);
    }
  }
}

TEST_F(SourceDebugging, ALineWithoutCodeIsTheNextLineThatHasIt) {
  Load("small", "shapes");
  const uint32_t setY = LineOf("shapes.c", "set_y");
  // The blank line before main: the tool says which line it used.
  const auto r = Run({"break", "set", "shapes.c:" + std::to_string(setY - 5)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("shapes.c:" + std::to_string(setY - 5) + " has no code; using shapes.c:"),
            std::string::npos)
      << r.err;
  // disasm and source take a source line where the address goes.
  const auto listing = RstLines(Built("small", "shapes.rst"));
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%04X <main+", listing.at(setY));
  EXPECT_EQ(Run({"disasm", At("shapes.c", "set_y"), "1"}).out.substr(0, 13), expected);
  const auto source = Run({"source", At("shapes.c", "set_y"), "1"});
  EXPECT_NE(source.out.find("g_pt.y = -1234;"), std::string::npos) << source.out;
  struct Refused {
    std::string location;
    const char* error;
  };
  for (const auto& c :
       {Refused{"nosuch.c:3", "no file nosuch.c in the debug records"},
        Refused{"shapes.c:100000", "no code at or after line 100000 of shapes.c"}}) {
    const auto bad = Run({"go", "--until", c.location});
    EXPECT_EQ(bad.exitCode, 2) << c.location;
    EXPECT_NE(bad.err.find(c.error), std::string::npos) << bad.err;
  }
}

// What print shows at a breakpoint is what the engine reads from s51
// stopped at the same address: the same bytes, decoded the same way.
TEST_F(SourceDebugging, PrintShowsWhatS51HoldsAtTheSameBreakpoint) {
  struct Case {
    const char* model;
    const char* file;
    const char* marker;
    std::vector<const char*> expressions;
  };
  for (const auto& c : {
           Case{"small",
                "shapes.c",
                "after_area",
                {"g_pt", "g_pt.y", "g_ptr->tag", "x_ptr->x", "table", "table[7]", "squares[4]",
                 "g_rect", "g_rect.b.x", "g_rect.colour[2]", "g_word", "g_long", "g_float", "g_neg",
                 "g_char", "counter", "PORT1"}},
           Case{"large",
                "shapes.c",
                "after_area",
                {"g_pt", "g_ptr->y", "table[1]", "g_rect.a", "g_word.b", "g_long", "g_float",
                 "counter"}},
           Case{"small", "shapes_util.c", "h_line", {"r->b", "w", "h", "calls", "*r"}},
           Case{"small", "shapes_util.c", "in_scale", {"k", "r", "calls"}},
       }) {
    SCOPED_TRACE(std::string(c.model) + " @" + c.marker);
    Load(c.model, "shapes");
    const Program p = zq::test::Load(c.model, "shapes");
    const uint16_t at = AddressOf(p, c.file, c.marker);
    S51Target s51(Built(c.model, "shapes.ihx"), at);
    ASSERT_TRUE(s51.Ok());
    const auto frame = p.CurrentFrame(s51, s51.Code());
    ASSERT_EQ(Run({"go", "--until", At(c.file, c.marker)}).exitCode, 0);
    for (const char* e : c.expressions) {
      const auto r = Run({"print", e});
      const auto reference = p.Evaluate(e, s51, frame);
      ASSERT_TRUE(reference.value) << e << ": " << reference.error;
      EXPECT_EQ(r.exitCode, 0) << e << ": " << r.err;
      EXPECT_EQ(r.out, debug::FormatValue(*reference.value) + "\n") << e;
    }
    // The locals as a list, in hex.
    const auto locals = Run({"locals", "--format", "hex"});
    EXPECT_EQ(locals.exitCode, 0) << locals.err;
  }
}

// C expressions in the tool: print (quoted or as words) equal to the engine
// over s51's memory at the same stop, whatis, ptype, and an error that
// points at its column.
TEST_F(SourceDebugging, PrintWhatisAndPtypeTakeCExpressions) {
  Load("small", "shapes");
  const Program p = zq::test::Load("small", "shapes");
  const uint16_t at = AddressOf(p, "shapes.c", "after_area");
  S51Target s51(Built("small", "shapes.ihx"), at);
  ASSERT_TRUE(s51.Ok());
  const auto frame = p.CurrentFrame(s51, s51.Code());
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "after_area")}).exitCode, 0);
  for (const char* e :
       {"&g_rect.b", "g_pt.y * 2 + g_rect.b.x", "(long)g_pt.y << 4", "x_ptr->y - table[3]",
        "*(int __xdata *)&table[2]", "g_ptr->tag == 'A'", "sizeof(struct rect) + sizeof g_ptr",
        "g_float * g_rect.a.y", "(unsigned char)(counter + 200)", "*&g_rect"}) {
    const auto reference = p.Evaluate(e, s51, frame);
    ASSERT_TRUE(reference.value) << e << ": " << reference.error;
    const auto r = Run({"print", e});
    EXPECT_EQ(r.exitCode, 0) << e << ": " << r.err;
    EXPECT_EQ(r.out, debug::FormatValue(*reference.value) + "\n") << e;
  }
  EXPECT_EQ(Run({"print", "g_pt.x", "*", "3"}).out, "g_pt.x * 3 = 30 (int)\n");
  EXPECT_EQ(Run({"print", "&g_rect.b", "--format", "hex"}).out.substr(0, 13), "&g_rect.b = 0");
  EXPECT_EQ(Run({"whatis", "&g_rect.b"}).out, "type = struct point __xdata *\n");
  EXPECT_EQ(Json({"whatis", "table"}, "type"), "int [8]");
  EXPECT_EQ(Json({"whatis", "table"}, "size"), "16");
  const auto layout = Run({"ptype", "struct", "point"});
  EXPECT_EQ(layout.exitCode, 0) << layout.err;
  EXPECT_NE(layout.out.find("/*      2 |     2 */    int y;\n"), std::string::npos) << layout.out;
  EXPECT_NE(Run({"ptype", "x_ptr"}).out.find("} __xdata *\n"), std::string::npos);
  const auto bad = Run({"print", "g_pt.x +* 2"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("print g_pt.x +* 2: error at column 9: 2 is no pointer (int)\n"
                         "  g_pt.x +* 2\n"
                         "          ^"),
            std::string::npos)
      << bad.err;
  EXPECT_NE(Run({"whatis", "struct nosuch"}).err.find("error at column 8: no struct nosuch"),
            std::string::npos);
}

// The locals SDCC overlays (address records only) are found by print and
// locals, typed from their declarations; backtrace gives a function's
// parameters as its arguments and keeps its locals (main's) out.
TEST_F(SourceDebugging, OverlaidLocalsAndArgumentsApartFromLocals) {
  Load("small", "sensor");
  // In main itself, where its locals can be read: none is an argument.
  ASSERT_EQ(Run({"go", "--until", At("sensor.c", "call_sum")}).exitCode, 0);
  const auto inMain = Run({"backtrace"});
  EXPECT_EQ(inMain.out.substr(inMain.out.find(" in ")),
            " in main () at " + At("sensor.c", "call_sum") + "\n")
      << inMain.out;
  EXPECT_NE(Run({"locals"}).out.find("i = 8 '\\x08' (unsigned char)\n"), std::string::npos);
  ASSERT_EQ(Run({"go", "--until", At("sensor.c", "sum_done")}).exitCode, 0);
  for (const auto& [e, shown] :
       {std::pair{"p", "p = 0x0011 (int __xdata *)"},
        {"acc", "acc = 92 (long)"},
        {"best.value", "best.value = 22 (int)"},
        {"tag", "tag = 0x6F 0x6B 0x10 (type not in the debug information)"}}) {
    const auto r = Run({"print", e});
    EXPECT_EQ(r.exitCode, 0) << e << ": " << r.err;
    EXPECT_EQ(r.out, std::string(shown) + "\n") << e;
  }
  const auto locals = Run({"locals"});
  EXPECT_EQ(locals.exitCode, 0) << locals.err;
  for (const char* line : {"from = 0x0001 (int __xdata *)\n", "count = 8 '\\x08' (unsigned char)\n",
                           "odd = 4 '\\x04' (unsigned char)\n",
                           "tag = 0x6F 0x6B 0x10 (type not in the debug information)\n"}) {
    EXPECT_NE(locals.out.find(line), std::string::npos) << line << locals.out;
  }
  // Source text as it stands: its backslashes and UTF-8 as written.
  const auto banner = Run({"--json", "source", At("sensor.c", "banner"), "1"});
  EXPECT_EQ(JsonMember(banner.out, "lines.0.text"),
            "__code const char banner[] = \"ok\\r\\n\"; /* @banner */ /* sent at 25 \u00b0C */")
      << banner.out;
  const auto text = Run({"source", At("sensor.c", "banner"), "1"}).out;
  EXPECT_NE(
      text.find(" __code const char banner[] = \"ok\\r\\n\"; /* @banner */ /* sent at 25 °C */\n"),
      std::string::npos)
      << text;
  const auto json = Run({"--json", "print", "tag"});
  EXPECT_EQ(JsonMember(json.out, "type"), "type not in the debug information") << json.out;
  EXPECT_EQ(JsonMember(json.out, "value.0"), "111") << json.out;

  const auto trace = Run({"backtrace"});
  EXPECT_EQ(trace.exitCode, 0) << trace.err;
  EXPECT_NE(trace.out.find(" in sum_xdata (from=0x0001, count=8 '\\x08') at sensor.c:"),
            std::string::npos)
      << trace.out;
  EXPECT_NE(
      trace.out.find(" in main () at sensor.c:" + std::to_string(LineOf("sensor.c", "call_sum"))),
      std::string::npos)
      << trace.out;
  // Written where it lives, as its type says.
  const auto set = Run({"set", "var", "acc", "-70000"});
  EXPECT_EQ(set.out, "acc = -70000 (long)\n") << set.err;
  EXPECT_EQ(Run({"read", "data", "idata", "0x27", "4"}).out.substr(0, 19), "0x0027  90 EE FE FF");
}

// A breakpoint on a function's name or on the line of its opening, and
// go --until FUNC, stop past its prologue: the argument the caller passed
// is in its home, as s51 holds it at the same address, in each model.
TEST_F(SourceDebugging, AFunctionsBreakpointStopsWhereItsParametersAre) {
  for (const char* model : {"small", "large", "stackauto"}) {
    SCOPED_TRACE(model);
    Load(model, "recurse");
    const Program p = zq::test::Load(model, "recurse");
    const auto* fact = p.FindFunction("fact");
    ASSERT_TRUE(fact != nullptr && fact->entry);
    uint32_t opening = UINT32_MAX;
    for (const auto& l : p.lines) {
      if (l.address == *fact->entry) opening = std::min(opening, l.line);
    }
    const auto r = Run({"--json", "break", "set", "fact", "recurse.c:" + std::to_string(opening)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto addresses = JsonMember(r.out, "addresses");
    const auto at = static_cast<uint16_t>(std::stoul(addresses.substr(1)));
    EXPECT_EQ(addresses, "[" + std::to_string(at) + ", " + std::to_string(at) + "]");
    EXPECT_NE(at, *fact->entry);
    S51Target s51(Built(model, "recurse.ihx"), at);
    ASSERT_TRUE(s51.Ok());
    const auto reference = p.Evaluate("n", s51, p.CurrentFrame(s51, s51.Code()));
    ASSERT_TRUE(reference.value) << reference.error;
    EXPECT_EQ(reference.value->integer, 5);
    const auto stop = Run({"--json", "go", "--wait"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(JsonMember(stop.out, "pc"), std::to_string(at));
    EXPECT_EQ(Run({"print", "n"}).out, debug::FormatValue(*reference.value) + "\n");
    ASSERT_EQ(Run({"break", "delete", "1", "2"}).exitCode, 0);
    ASSERT_EQ(Run({"reset"}).exitCode, 0);
    const auto until = Run({"--json", "go", "--until", "fact"});
    EXPECT_EQ(JsonMember(until.out, "pc"), std::to_string(at)) << until.err;
  }
}

// step --line on a call through a function pointer (SDCC's local call to
// PUSH, PUSH, RET) enters the function it points at, past its prologue.
TEST_F(SourceDebugging, StepLineEntersAFunctionCalledThroughAPointer) {
  for (const char* model : {"small", "large", "stackauto"}) {
    SCOPED_TRACE(model);
    Load(model, "calls");
    const Program p = zq::test::Load(model, "calls");
    struct Call {
      const char* marker;
      const char* function;
    };
    for (const auto& call : {Call{"call_pointer", "twice"}, Call{"call_element", "addr_taken"}}) {
      SCOPED_TRACE(call.marker);
      ASSERT_EQ(Run({"go", "--until", At("calls.c", call.marker)}).exitCode, 0);
      const auto r = Run({"--json", "step", "--line"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const auto pc = static_cast<uint16_t>(std::stoul(JsonMember(r.out, "pc")));
      const auto* f = p.FunctionAt(pc);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->name, call.function);
      // Its parameter as the caller passed it, where the records place it
      // (the small model's overlay of v has no symbol record; in the
      // stack-auto model SDCC records twice's v in R7, which its code never
      // writes).
      const bool twice = call.function == std::string("twice");
      if (std::string(model) == "large" || (std::string(model) == "stackauto" && !twice)) {
        EXPECT_EQ(Run({"print", "v"}).out.substr(0, 6), twice ? "v = 3 " : "v = 4 ");
      }
      ASSERT_EQ(Run({"finish"}).exitCode, 0);
    }
  }
}

// print takes the SFR names of --chip's description where the records hold
// no such name.
TEST_F(SourceDebugging, PrintNamesTheChipsSfrs) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "after_area")}).exitCode, 0);
  ASSERT_EQ(Run({"write", "data", "sfr", "0x8E", "--bytes", "19"}).exitCode, 0);
  const auto r = Run({"--chip", "AT89S52", "print", "AUXR", "--format", "hex"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "AUXR = 0x19 (unsigned char)\n");
  const auto json = Run({"--chip", "at89s52", "--json", "print", "auxr"});
  EXPECT_EQ(JsonMember(json.out, "space"), "sfr") << json.out;
  EXPECT_EQ(JsonMember(json.out, "address"), "142") << json.out;
  const auto without = Run({"print", "AUXR"});
  EXPECT_EQ(without.exitCode, 2);
  EXPECT_NE(without.err.find("no symbol AUXR in scope"), std::string::npos) << without.err;
}

TEST_F(SourceDebugging, PrintAsJsonAndSetVar) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "after_area")}).exitCode, 0);
  const auto r = Run({"--json", "print", "g_pt.y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonMember(r.out, "expression"), "g_pt.y");
  EXPECT_EQ(JsonMember(r.out, "type"), "int");
  EXPECT_EQ(JsonMember(r.out, "value"), "-1234");
  EXPECT_EQ(JsonMember(r.out, "space"), "idata");
  EXPECT_EQ(JsonMember(Run({"--json", "print", "g_pt"}).out, "value.x"), "10");
  EXPECT_EQ(JsonMember(Run({"--json", "print", "table"}).out, "value.3"), "5");
  // A variable's name where a data address goes.
  EXPECT_EQ(Run({"read", "data", "idata", "g_pt", "5"}).out.substr(0, 22),
            "0x0008  0A 00 2E FB 41");
  EXPECT_EQ(Run({"read", "data", "xdata", "table+2", "2"}).out.substr(0, 13), "0x0003  FF FF");

  for (const auto& [name, value, shown] : {std::tuple{"g_pt.y", "77", "g_pt.y = 77 (int)"},
                                           {"table[2]", "-300", "table[2] = -300 (int)"},
                                           {"g_float", "-1.25", "g_float = -1.25 (float)"},
                                           {"g_neg", "0x7f", "g_neg = 127 '\\x7f' (char)"}}) {
    const auto set = Run({"set", "var", name, value});
    EXPECT_EQ(set.exitCode, 0) << name << ": " << set.err;
    EXPECT_EQ(Run({"print", name}).out, std::string(shown) + "\n");
  }
  // LVALUE = EXPR, quoted or as the shell splits it.
  for (const auto& [words, shown] :
       {std::pair{std::vector<std::string>{"table[g_pt.x - 9] = table[2] * 2 + 1"},
                  "table[g_pt.x - 9] = -599 (int)"},
        {{"g_pt.y", "=", "sizeof(struct rect)", "<<", "2"}, "g_pt.y = 52 (int)"},
        {{"g_neg=-g_neg"}, "g_neg = -127 '\\x81' (char)"}}) {
    std::vector<std::string> args = {"set", "var"};
    args.insert(args.end(), words.begin(), words.end());
    const auto set = Run(args);
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, std::string(shown) + "\n");
  }
  struct Refused {
    const char* name;
    const char* value;
    const char* error;
  };
  for (const auto& c : {Refused{"g_neg", "300", "300 does not fit in 1 bytes (char)"},
                        Refused{"g_pt", "1", "g_pt is no scalar (struct point)"},
                        Refused{"g_pt.y", "ten", "ten: error at column 1: no symbol ten"},
                        Refused{"squares[0]", "1", "squares[0] is in code memory (read-only)"},
                        Refused{"nosuch", "1", "no symbol nosuch in scope"}}) {
    const auto bad = Run({"set", "var", c.name, c.value});
    EXPECT_EQ(bad.exitCode, 2) << c.name;
    EXPECT_NE(bad.err.find(c.error), std::string::npos) << bad.err;
  }
}

TEST_F(SourceDebugging, BacktraceInTheRecursionListsEveryLevel) {
  Load("small", "recurse");
  ASSERT_EQ(Run({"go", "--until", At("recurse.c", "base")}).exitCode, 0);
  const auto r = Run({"--json", "backtrace"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string recurse = std::to_string(LineOf("recurse.c", "recurse"));
  for (int i = 0; i < 5; ++i) {
    const std::string frame = "frames." + std::to_string(i) + ".";
    EXPECT_EQ(JsonMember(r.out, frame + "function"), "fact") << i;
    EXPECT_EQ(JsonMember(r.out, frame + "arguments.0.value"), std::to_string(i + 1)) << i;
    if (i > 0) {
      EXPECT_EQ(JsonMember(r.out, frame + "line"), recurse) << i;
    }
  }
  EXPECT_EQ(JsonMember(r.out, "frames.5.function"), "main");
  EXPECT_EQ(JsonMember(r.out, "frames.5.line"), std::to_string(LineOf("recurse.c", "call_fact")));
  EXPECT_EQ(JsonMember(r.out, "frames.6"), "");
  // The pc, the SFRs and the stack: three round trips besides code reads.
  sim_.ClearFrames();
  const auto text = Run({"backtrace"}).out;
  const auto frames = sim_.Frames();
  const auto calls = std::count_if(frames.begin(), frames.end(), [](const auto& f) {
    return f.bytes.front() != 0x86 && f.bytes.front() != 0x8A;  // the code reads
  });
  EXPECT_LE(calls, 3) << calls;
  EXPECT_EQ(text.substr(0, 4), "#0  ");
  EXPECT_NE(text.find("#4  0x"), std::string::npos);
  EXPECT_NE(text.find(" in fact (n=5 '\\x05') at recurse.c:" + recurse), std::string::npos) << text;
}

// Each stop of stacks.c unwinds to main in every model, through the
// reentrant recursion and the library's code below putchar, in three probe
// round trips besides code reads (the pc, the SFRs, internal RAM up to SP)
// and in the large model one more, for the frames' variables in external
// RAM, read together.
TEST_F(SourceDebugging, BacktraceReachesMainInEveryModelInFewRoundTrips) {
  struct Case {
    const char* model;
    const char* stop;  // a marker, or a function
    std::vector<const char*> functions;
    long calls;
  };
  const std::vector<const char*> sum = {"sum_r", "sum_r", "sum_r", "sum_r", "main"};
  const std::vector<const char*> library = {"putchar", "", "", "_print_format", "printf", "main"};
  for (const auto& c : std::vector<Case>{{"small", "sum_base", sum, 3},
                                         {"large", "sum_base", sum, 4},
                                         {"stackauto", "sum_base", sum, 3},
                                         {"small", "putchar", library, 3},
                                         {"large", "putchar", library, 4},
                                         {"stackauto", "putchar", library, 3}}) {
    SCOPED_TRACE(std::string(c.model) + " at " + c.stop);
    Load(c.model, "stacks");
    const std::string at = std::string(c.stop) == "putchar" ? "putchar" : At("stacks.c", c.stop);
    ASSERT_EQ(Run({"go", "--until", at}).exitCode, 0);
    sim_.ClearFrames();
    const auto r = Run({"--json", "backtrace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto frames = sim_.Frames();
    const auto calls = std::count_if(frames.begin(), frames.end(), [](const auto& f) {
      return f.bytes.front() != 0x86 && f.bytes.front() != 0x8A;  // the code reads
    });
    EXPECT_LE(calls, c.calls);
    EXPECT_EQ(JsonMember(r.out, "incomplete"), "<absent>") << r.out;
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
      EXPECT_EQ(JsonMember(r.out, "frames." + std::to_string(i) + ".function"), c.functions[i])
          << i;
    }
    EXPECT_EQ(JsonMember(r.out, "frames." + std::to_string(c.functions.size())), "");
    EXPECT_EQ(JsonMember(r.out, "frames.1.library"), *c.functions[1] ? "<absent>" : "true");
  }
  // The text names a library static as gdb does.
  const auto text = Run({"backtrace"});
  EXPECT_NE(text.out.find("#1  0x"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" in ?? ()\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" in _print_format ()\n"), std::string::npos) << text.out;
}

// frame, up and down choose the frame that print, locals, set var and
// source work in, until the target runs; backtrace marks it.
TEST_F(SourceDebugging, FrameUpAndDownSelectWherePrintLooks) {
  Load("stackauto", "stacks");
  ASSERT_EQ(Run({"go", "--until", At("stacks.c", "sum_base")}).exitCode, 0);
  const std::string recurse = At("stacks.c", "sum_recurse");
  struct Step {
    std::vector<std::string> command;
    std::string shown;  // the start of the first line
    std::string n;      // print n after it
  };
  for (const auto& step : std::vector<Step>{
           {{"frame"}, "#0  0x", "1"},
           {{"up"}, "#1  0x", "2"},
           {{"up", "2"}, "#3  0x", "4"},
           {{"down"}, "#2  0x", "3"},
           {{"down", "9"}, "#0  0x", "1"},
           {{"frame", "3"}, "#3  0x", "4"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(step.command));
    const auto r = Run(step.command);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, step.shown.size()), step.shown) << r.out;
    EXPECT_EQ(JsonMember(Run({"--json", "print", "n"}).out, "value"), step.n);
  }
  // Frame 3 is the first call: the line of its call, its text below.
  const auto shown = Run({"frame"});
  EXPECT_NE(shown.out.find(" in sum_r (n=4 '\\x04') at " + recurse + "\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("/* @sum_recurse */"), std::string::npos) << shown.out;
  EXPECT_EQ(Run({"print", "here"}).out, "here = {5, 4} (int [2])\n");
  EXPECT_NE(Run({"locals"}).out.find("here = {5, 4} (int [2])\n"), std::string::npos);
  const auto bt = Run({"--json", "backtrace"});
  EXPECT_EQ(JsonMember(bt.out, "selected_frame"), "3");
  EXPECT_EQ(JsonMember(bt.out, "frames.3.selected"), "true");
  EXPECT_NE(Run({"backtrace"}).out.find("\n#3* 0x"), std::string::npos);
  // main's frame: set var writes its local, source centres on its call.
  ASSERT_EQ(Run({"frame", "4"}).exitCode, 0);
  ASSERT_EQ(Run({"set", "var", "v[1]", "99"}).exitCode, 0);
  EXPECT_EQ(Run({"print", "v"}).out, "v = {5, 99, 11, 13} (int [4])\n");
  const std::string call = std::to_string(LineOf("stacks.c", "call_sum"));
  EXPECT_NE(Run({"source"}).out.find("=>" + std::string(5 - call.size(), ' ') + call),
            std::string::npos);
  // Past either end, or a frame that is not there.
  struct Refused {
    std::vector<std::string> command;
    const char* error;
  };
  for (const auto& c : std::vector<Refused>{
           {{"up"}, "Initial frame selected; you cannot go up."},
           {{"frame", "5"}, "no frame 5 (the stack has 5 frames)"},
           {{"frame", "x"}, "frame x: give a frame number (0 is the innermost)"},
       }) {
    const auto r = Run(c.command);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  ASSERT_EQ(Run({"frame", "0"}).exitCode, 0);
  const auto bottom = Run({"down"});
  EXPECT_EQ(bottom.exitCode, 2);
  EXPECT_NE(bottom.err.find("Bottom (innermost) frame selected; you cannot go down."),
            std::string::npos);
  // A step ends the selection; so does a stop elsewhere that the tool did
  // not make (another program moved the target meanwhile).
  ASSERT_EQ(Run({"frame", "2"}).exitCode, 0);
  ASSERT_EQ(Run({"step"}).exitCode, 0);
  EXPECT_EQ(Run({"frame"}).out.substr(0, 6), "#0  0x");
  EXPECT_EQ(JsonMember(Run({"--json", "print", "n"}).out, "value"), "1");
  ASSERT_EQ(Run({"frame", "2"}).exitCode, 0);
  sim_.WithModel([](sim::Model& m) { m.cpu.core.pc = static_cast<uint16_t>(m.cpu.core.pc + 1); });
  EXPECT_EQ(JsonMember(Run({"--json", "print", "n"}).out, "value"), "1");
  EXPECT_EQ(JsonMember(Run({"--json", "backtrace"}).out, "selected_frame"), "<absent>");
}

// Conditions and ignore counts are the host's: the target goes on at once
// where they say so, and the stop is at the arrival they name.
TEST_F(SourceDebugging, ConditionIgnoreCountAndOnceChooseTheArrival) {
  Load("small", "recurse");
  struct Case {
    std::vector<std::string> options;
    std::string n;     // fact's argument at the stop
    std::string hits;  // arrivals where the condition held
  };
  for (const auto& c : std::vector<Case>{
           {{"--if", "n == 3"}, "3", "1"},
           {{"--ignore", "2"}, "3", "3"},
           {{"--if", "n < 5", "--ignore", "1"}, "3", "2"},
           {{"--if", "n * 2 + 1 == 7 && (n & 1)"}, "3", "1"},
           {{"--if", "(n << 4) - n == 30"}, "2", "1"},
           {{"--if", "!n"}, "", ""},  // never: the run ends at its time-out
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ASSERT_EQ(Run({"reset"}).exitCode, 0);
    std::vector<std::string> set = {"break", "set", At("recurse.c", "recurse")};
    set.insert(set.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Run(set).exitCode, 0);
    const auto stop = Run({"--json", "go", "--wait", "--timeout", "1"});
    if (c.n.empty()) {
      EXPECT_NE(stop.exitCode, 0);
    } else {
      ASSERT_EQ(stop.exitCode, 0) << stop.err;
      EXPECT_EQ(JsonMember(stop.out, "breakpoint"),
                JsonMember(Run({"--json", "break", "list"}).out, "breakpoints.0.number"));
      EXPECT_EQ(JsonMember(Run({"--json", "print", "n"}).out, "value"), c.n);
      EXPECT_EQ(JsonMember(Run({"--json", "break", "list"}).out, "breakpoints.0.hits"), c.hits);
    }
    ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
  }
  // --once: deleted at its stop; a bad condition stops and says why.
  ASSERT_EQ(Run({"reset"}).exitCode, 0);
  ASSERT_EQ(Run({"break", "set", At("recurse.c", "recurse"), "--once"}).exitCode, 0);
  ASSERT_EQ(Run({"go", "--wait"}).exitCode, 0);
  EXPECT_EQ(Run({"break", "list"}).out, "no breakpoints recorded for " + link_ + "\n");
  ASSERT_EQ(Run({"break", "set", At("recurse.c", "recurse"), "--if", "nosuch > 1"}).exitCode, 0);
  const auto bad = Run({"go", "--wait"});
  EXPECT_EQ(bad.exitCode, 0) << bad.err;
  EXPECT_NE(bad.err.find("its condition nosuch > 1 cannot be evaluated: "), std::string::npos)
      << bad.err;
  ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
}

// A breakpoint in a function the timer 0 handler calls, while main loops
// two calls deep: backtrace goes through the handler to the interrupted
// loop and out to main, each frame at its line; finish and next stay in
// the handler.
TEST_F(SourceDebugging, BacktraceFinishAndNextInsideAnInterruptHandler) {
  Load("small", "irq");
  const Program p = zq::test::Load("small", "irq");
  const debug::Function* spin = p.FunctionAt(AddressOf(p, "irq.c", "spin"));
  ASSERT_NE(spin, nullptr);
  const auto line = [](const char* marker) { return std::to_string(LineOf("irq.c", marker)); };
  ASSERT_EQ(Run({"break", "set", At("irq.c", "in_count")}).exitCode, 0);
  // Each tick comes in at another instruction of the loop.
  for (int tick = 0; tick < 4; ++tick) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    const auto stop = Run({"--json", "go", "--wait"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    ASSERT_EQ(JsonMember(stop.out, "line"), line("in_count")) << stop.out;
    struct Expected {
      const char* function;
      std::string line;
    };
    const std::vector<Expected> frames = {{"count_tick", line("in_count")},
                                          {"t0_isr", line("isr_call")},
                                          {"spin", line("spin")},
                                          {"run", line("call_spin")},
                                          {"main", line("call_run")}};
    // The text: one line per frame, and nothing beyond main.
    const auto text = Run({"backtrace"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::istringstream shown(text.out);
    std::string row;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(std::getline(shown, row)) << text.out;
      const std::string head = "#" + std::to_string(i) + "  0x";
      const std::string tail = std::string(" in ") + frames[i].function;
      EXPECT_EQ(row.substr(0, head.size()), head) << row;
      EXPECT_NE(row.find(tail), std::string::npos) << row;
      // The loop the handler came into is marked so.
      const std::string end = " irq.c:" + frames[i].line + (i == 2 ? "  <interrupted>" : "");
      ASSERT_GE(row.size(), end.size()) << row;
      EXPECT_EQ(row.substr(row.size() - end.size()), end) << row;
    }
    EXPECT_FALSE(std::getline(shown, row)) << text.out;
    if (tick > 0) continue;
    // The same as JSON; the interrupted pc is an instruction of the loop,
    // not a return address.
    const auto r = Run({"--json", "backtrace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string frame = "frames." + std::to_string(i) + ".";
      EXPECT_EQ(JsonMember(r.out, frame + "function"), frames[i].function) << i << r.out;
      EXPECT_EQ(JsonMember(r.out, frame + "line"), frames[i].line) << i;
    }
    EXPECT_EQ(JsonMember(r.out, "frames.2.file"), "irq.c");
    EXPECT_EQ(JsonMember(r.out, "frames.2.interrupted"), "true");
    EXPECT_EQ(JsonMember(r.out, "frames.1.interrupted"), "false");
    EXPECT_EQ(JsonMember(r.out, "incomplete"), "<absent>");
    const auto pc = std::stoul(JsonMember(r.out, "frames.2.pc"));
    EXPECT_GE(pc, *spin->entry);
    EXPECT_LT(pc, *spin->last);
  }
  // finish out of the handler's callee: back in the handler, on the line of
  // the call (the result is still to be stored).
  ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
  const auto finish = Run({"--json", "finish"});
  ASSERT_EQ(finish.exitCode, 0) << finish.err;
  EXPECT_EQ(JsonMember(finish.out, "line"), line("isr_call")) << finish.out;
  EXPECT_EQ(JsonMember(finish.out, "returned.value"), "4") << finish.out;
  const auto isr = p.FunctionAt(static_cast<uint16_t>(std::stoul(JsonMember(finish.out, "pc"))));
  ASSERT_NE(isr, nullptr);
  EXPECT_EQ(isr->name, "t0_isr");
  // next: the rest of the line, then the next line of the handler.
  const auto next = Run({"--json", "next"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(JsonMember(next.out, "line"), line("isr_after")) << next.out;
  const auto after = Run({"--json", "backtrace"});
  EXPECT_EQ(JsonMember(after.out, "frames.0.function"), "t0_isr") << after.out;
  EXPECT_EQ(JsonMember(after.out, "frames.1.function"), "spin") << after.out;
  EXPECT_EQ(JsonMember(after.out, "frames.1.line"), line("spin"));
  EXPECT_EQ(JsonMember(after.out, "frames.3.function"), "main");
  EXPECT_EQ(JsonMember(Run({"--json", "print", "ticks"}).out, "value"), "4");
}

// And from the start of the handler's line: next over the call to
// count_tick stays in the handler.
TEST_F(SourceDebugging, NextOverACallInAnInterruptHandlerStaysInIt) {
  Load("small", "irq");
  const auto stop = Run({"--json", "go", "--until", At("irq.c", "isr_call")});
  ASSERT_EQ(stop.exitCode, 0) << stop.err;
  const auto next = Run({"--json", "next"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(JsonMember(next.out, "line"), std::to_string(LineOf("irq.c", "isr_after"))) << next.out;
  EXPECT_EQ(JsonMember(Run({"--json", "print", "ticks"}).out, "value"), "1");
  EXPECT_EQ(JsonMember(Run({"--json", "print", "last_tick"}).out, "value"), "0");
}

// The lines that next, step --line and finish visit, as `line` of --json.
TEST_F(SourceDebugging, NextStepAndFinishVisitTheExpectedLines) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "call_fill")}).exitCode, 0);
  const auto line = [](const char* file, const char* marker) {
    return std::to_string(LineOf(file, marker));
  };
  struct Step {
    std::vector<std::string> command;
    std::string file;
    std::string line;
  };
  const std::string fillLoop = line("shapes.c", "fill_loop");
  const std::string body = std::to_string(LineOf("shapes.c", "fill_loop") + 1);
  for (const auto& s : {
           Step{{"step", "--line"}, "shapes.c", fillLoop},  // into fill
           Step{{"next"}, "shapes.c", body},                // its loop's body
           Step{{"next"}, "shapes.c", fillLoop},            // the loop's step and test
           Step{{"finish"}, "shapes.c", line("shapes.c", "call_scale")},  // back in main
           Step{{"step", "--line"},
                "shapes_util.c",
                std::to_string(LineOf("shapes_util.c", "in_scale") - 1)},
           Step{{"next"}, "shapes_util.c", line("shapes_util.c", "in_scale")},
           // The call was the line's last instruction: its return address
           // starts the next line.
           Step{{"finish"}, "shapes.c", std::to_string(LineOf("shapes.c", "call_scale") + 1)},
           // Over area_of; the line after it SDCC left without code.
           Step{{"next"}, "shapes.c", std::to_string(LineOf("shapes.c", "spin") + 1)},
       }) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), s.command.begin(), s.command.end());
    const auto r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << s.command[0] << ": " << r.err;
    EXPECT_EQ(JsonMember(r.out, "file"), s.file) << s.command[0] << " " << r.out;
    EXPECT_EQ(JsonMember(r.out, "line"), s.line) << s.command[0] << " " << r.out;
  }
  // Instruction steps show the line too; JSON gives the last stop's once.
  const auto trace = Run({"--json", "step", "--trace", "3"});
  ASSERT_EQ(trace.exitCode, 0) << trace.err;
  std::size_t files = 0;
  for (auto at = trace.out.find("\"file\""); at != std::string::npos;
       at = trace.out.find("\"file\"", at + 1)) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << trace.out;
  const auto shown = Run({"step", "--trace", "2"});
  EXPECT_NE(shown.out.find("step 1: 0x"), std::string::npos);
  EXPECT_NE(shown.out.find(" shapes.c:"), std::string::npos) << shown.out;
  // finish shows the value returned, as SDCC returns it.
  ASSERT_EQ(Run({"reset"}).exitCode, 0);
  ASSERT_EQ(Run({"go", "--until", At("shapes_util.c", "area_return")}).exitCode, 0);
  const auto r = Run({"finish"});
  EXPECT_NE(r.out.find("value returned: area_of() = 137 '\\x89' (unsigned char)"),
            std::string::npos)
      << r.out;
  // next over the recursion of fact stops in the same call, not a deeper one.
  Load("small", "recurse");
  ASSERT_EQ(Run({"go", "--until", At("recurse.c", "recurse")}).exitCode, 0);
  ASSERT_EQ(JsonMember(Run({"--json", "print", "n"}).out, "value"), "5");
  const auto over = Run({"--json", "next"});
  EXPECT_EQ(JsonMember(over.out, "line"), std::to_string(LineOf("recurse.c", "recurse") + 2));
  EXPECT_EQ(JsonMember(Run({"--json", "print", "r"}).out, "value"), "120");
}

// Ctrl-C during a next over a call that never returns, and during a
// finish of that call: the target is stopped and no temporary breakpoint
// is left in the probe, with one SIGINT and with a second one at each of
// several gaps after it (which waits for the removal, as with go --until).
TEST_F(SourceDebugging, CtrlCDuringNextOrFinishStopsTheTargetAndClearsItsBreakpoints) {
  Load("small", "recurse");
  const auto running = [&] {
    return sim_.WithModel([](const sim::Model& m) { return m.cpu.running; });
  };
  struct Case {
    const char* command;
    std::optional<std::chrono::microseconds> second;  // the gap before a second SIGINT
  };
  std::vector<Case> cases;
  for (const char* command : {"next", "finish"}) {
    cases.push_back({command, std::nullopt});
    for (const int us : {500, 1000, 2000, 5000, 10000}) {
      cases.push_back({command, std::chrono::microseconds(us)});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) +
                 (c.second ? ", a second SIGINT after " + std::to_string(c.second->count()) + " us"
                           : ", one SIGINT"));
    ASSERT_EQ(Run({"set", "pc", At("recurse.c", "park")}).exitCode, 0);
    // finish runs from park's entry, its return address on the stack.
    if (std::string_view(c.command) == "finish") {
      ASSERT_EQ(Run({"go", "--until", "park"}).exitCode, 0);
    }
    ProcessOptions options;
    options.unset = {"ZQPROBE_PORT", "ZQPROBE_SYMBOLS"};
    options.whileRunning = [&](int pid) {
      WaitUntil(running);
      kill(pid, SIGINT);
      if (c.second) {
        std::this_thread::sleep_for(*c.second);
        kill(pid, SIGINT);
      }
    };
    const auto r = RunProcess({kTool, "--port", link_, "--symbols", Built("small", "recurse.cdb"),
                               c.command, "--timeout", "60"},
                              options);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // The target stopped and the temporaries removed, the tool says where
    // it stopped; a second signal that comes once the removal is done ends
    // it at once instead, as a second stop does anywhere.
    const bool told = r.err.find("interrupted during " + std::string(c.command) +
                                 "; the target is stopped at 0x") != std::string::npos;
    const bool endedAfterTheRemoval =
        c.second && r.err.find(
                        "stopping after the removal of the temporary breakpoints\n\n"
                        "zqprobe: interrupted\n") != std::string::npos;
    EXPECT_TRUE(told || endedAfterTheRemoval) << r.err;
    sim_.WithModel([](const sim::Model& m) {
      EXPECT_FALSE(m.cpu.running);
      for (std::size_t slot = 0; slot < m.breakpoints.slots.size(); ++slot) {
        EXPECT_FALSE(m.breakpoints.slots[slot]) << slot;
      }
    });
    EXPECT_EQ(Run({"break", "list"}).out, "no breakpoints recorded for " + link_ + "\n");
    // A later run through main's lines is not stopped on the way.
    ASSERT_EQ(Run({"set", "pc", At("recurse.c", "call_fact")}).exitCode, 0);
    const auto later = Run({"--json", "go", "--until", At("recurse.c", "park")});
    EXPECT_EQ(JsonMember(later.out, "reached"), "true") << later.out << later.err;
  }
}

// A source edited after the build: every command that shows its lines or
// a FILE:LINE in it warns, once per run, that they may not match; a source
// older than the .cdb is shown without a word.
TEST_F(SourceDebugging, ASourceNewerThanTheDebugRecordsIsWarnedOfOnce) {
  Load("small", "shapes");
  const fs::path dir = UniqueName("stale");
  fs::create_directories(dir);
  for (const char* f : {"shapes.cdb", "shapes.map"}) fs::copy_file(Built("small", f), dir / f);
  for (const char* f : {"shapes.c", "shapes_util.c", "shapes.h"}) {
    fs::copy_file(fs::path(kSources) / f, dir / f);
  }
  const auto built = fs::last_write_time(dir / "shapes.cdb");
  fs::last_write_time(dir / "shapes.c", built + std::chrono::seconds(10));
  fs::last_write_time(dir / "shapes_util.c", built - std::chrono::seconds(10));
  const std::string cdb = (dir / "shapes.cdb").string();
  const std::string warning = "warning: shapes.c is newer than " + cdb + "; lines may not match";
  const auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", link_, "--symbols", cdb});
    return Tool(args);
  };
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    std::vector<std::string> args;
    std::size_t warnings;  // of shapes.c; shapes_util.c is older than the .cdb
  };
  for (const auto& c : std::vector<Case>{
           {{"source", At("shapes.c", "set_y"), "3"}, 1},
           {{"source", At("shapes_util.c", "in_scale"), "3"}, 0},
           {{"go", "--until", At("shapes_util.c", "in_scale")}, 0},
           {{"backtrace"}, 1},  // scale's frame in shapes_util.c, main's in shapes.c
           {{"break", "set", At("shapes.c", "after_area")}, 1},  // where it is set
           {{"break", "list"}, 1},
           {{"go", "--wait"}, 1},  // the stop at the breakpoint, its line and its text
           {{"next"}, 1},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, warning), c.warnings) << r.err;
    EXPECT_EQ(count(r.err, "is newer than"), c.warnings) << r.err;
  }
  ASSERT_EQ(tool({"break", "clear"}).exitCode, 0);
  // Older again: nothing said.
  fs::last_write_time(dir / "shapes.c", built - std::chrono::seconds(10));
  const auto r = tool({"source", At("shapes.c", "set_y"), "3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("newer"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

// A local typed from a source edited after the build may be typed wrong:
// print and locals give that source's warning once, naming both files.
TEST_F(SourceDebugging, ALocalTypedFromANewerSourceIsWarnedOf) {
  Load("small", "sensor");
  ASSERT_EQ(Run({"go", "--until", At("sensor.c", "sum_done")}).exitCode, 0);
  const fs::path dir = UniqueName("stale");
  fs::create_directories(dir);
  fs::copy_file(Built("small", "sensor.cdb"), dir / "sensor.cdb");
  fs::copy_file(fs::path(kSources) / "sensor.c", dir / "sensor.c");
  const std::string cdb = (dir / "sensor.cdb").string();
  const auto built = fs::last_write_time(dir / "sensor.cdb");
  const std::string warning = "warning: sensor.c is newer than " + cdb + "; lines may not match";
  for (const auto& [offset, warnings] : {std::pair{10, 1}, {-10, 0}}) {
    fs::last_write_time(dir / "sensor.c", built + std::chrono::seconds(offset));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"print", "acc"}, std::vector<std::string>{"locals"}}) {
      std::vector<std::string> args = {"--port", link_, "--symbols", cdb};
      args.insert(args.end(), command.begin(), command.end());
      const auto r = Tool(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("acc = 92 (long)"), std::string::npos) << r.out;
      std::size_t n = 0;
      for (auto at = r.err.find("is newer than"); at != std::string::npos;
           at = r.err.find("is newer than", at + 1)) {
        ++n;
      }
      EXPECT_EQ(n, static_cast<std::size_t>(warnings)) << r.err;
      if (warnings > 0) {
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
      }
    }
  }
  fs::remove_all(dir);
}

TEST_F(SourceDebugging, BreakListAndTheBreakpointAStopHit) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"break", "set", At("shapes_util.c", "in_scale"), "fill"}).exitCode, 0);
  const auto list = Run({"break", "list"});
  EXPECT_NE(list.out.find("1  0x"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" " + At("shapes_util.c", "in_scale") + "  (set as "), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("2  0x0062 <fill> shapes.c:"), std::string::npos) << list.out;
  const auto first = Run({"--json", "go", "--wait"});
  EXPECT_EQ(JsonMember(first.out, "breakpoint"), "2");
  const auto second = Run({"go", "--wait"});
  EXPECT_EQ(second.out.substr(0, 15 + At("shapes_util.c", "in_scale").size()),
            "breakpoint 1, " + At("shapes_util.c", "in_scale") + "\n")
      << second.out;
  // A later program is told they are still there.
  const auto again = Run({"program", Built("small", "shapes.ihx")});
  EXPECT_NE(again.err.find("2 breakpoints set earlier still in the probe"), std::string::npos)
      << again.err;
  ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
  EXPECT_EQ(Run({"break", "list"}).out, "no breakpoints recorded for " + link_ + "\n");
  // Nothing left to stop at: go --wait gives up at its time-out, the
  // target stopped.
  const auto none = Run({"go", "--wait", "--timeout", "0.2"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("go --wait did not end within 0.20 s; the target is stopped at 0x"),
            std::string::npos)
      << none.err;
  EXPECT_FALSE(sim_.WithModel([](const sim::Model& m) { return m.cpu.running; }));
}

// The record of breakpoints is not written through a planted link, and
// ports whose names differ only in punctuation keep records of their own.
// A step from another shell while a next runs over a call that never
// returns: the step is refused, naming the run that holds the port, and
// not one of its frames reaches the probe between the next's calls.
TEST_F(SourceDebugging, AStepDuringANextIsRefused) {
  Load("small", "recurse");
  ASSERT_EQ(Run({"set", "pc", At("recurse.c", "park")}).exitCode, 0);
  sim_.ClearFrames();
  ProcessOptions options;
  options.unset = {"ZQPROBE_PORT", "ZQPROBE_SYMBOLS"};
  options.whileRunning = [&](int pid) {
    for (int i = 0; i < 1000; ++i) {
      if (sim_.WithModel([](const sim::Model& m) { return m.cpu.running; })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto step = Tool({"--port", link_, "step"});
    EXPECT_EQ(step.exitCode, 1) << step.err;
    EXPECT_NE(step.err.find(link_ + " is in use by process " + std::to_string(pid) +
                            " (zqprobe --port " + link_ + " --symbols " +
                            Built("small", "recurse.cdb") + " next --timeout 60)"),
              std::string::npos)
        << step.err;
    kill(pid, SIGINT);
  };
  const auto next = RunProcess({kTool, "--port", link_, "--symbols", Built("small", "recurse.cdb"),
                                "next", "--timeout", "60"},
                               options);
  EXPECT_EQ(next.exitCode, 130) << next.err;
  for (const auto& f : sim_.Frames()) EXPECT_NE(f.bytes[0], 0x91) << "a CpuStep frame";
  EXPECT_EQ(Run({"step"}).exitCode, 0);
}

// A record file of the first form ("slot address where"), with lines that
// are no records, is read: its breakpoint keeps its slot and gets a
// number, and the next break set takes another slot.
TEST_F(SourceDebugging, RecordsOfTheFirstFormAndBrokenLinesAreRead) {
  Load("small", "shapes");
  const fs::path runtime = UniqueName("runtime");
  fs::create_directories(runtime);
  ProcessOptions options;
  options.unset = {"ZQPROBE_PORT", "ZQPROBE_SYMBOLS"};
  options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  const auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "--port", link_, "--symbols", Built("small", "shapes.cdb")});
    return RunProcess(args, options);
  };
  ASSERT_EQ(tool({"break", "set", "main"}).exitCode, 0);
  const auto files = std::vector<fs::directory_entry>(fs::directory_iterator(runtime / "zqprobe"),
                                                      fs::directory_iterator());
  const auto record = std::find_if(files.begin(), files.end(), [](const auto& e) {
    return e.path().filename().string().starts_with("breakpoints-");
  });
  ASSERT_NE(record, files.end());
  {
    std::ofstream out(record->path(), std::ios::trunc);
    out << "0 98 fill\n\t\t\t\nslot x y\n1\t99999\t1\t\t0\t0\t0\tbad\nnumbered\tzz\n";
  }
  const auto list = tool({"break", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, 20), "1  0x0062 <fill> sha") << list.out;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
  const auto added = tool({"--json", "break", "set", "main"});
  EXPECT_EQ(JsonMember(added.out, "slots"), "[1]") << added.out;
  EXPECT_EQ(JsonMember(added.out, "numbers"), "[2]") << added.out;
  ASSERT_EQ(tool({"break", "clear"}).exitCode, 0);
  fs::remove_all(runtime);
}

TEST_F(SourceDebugging, TheBreakpointRecordIsNotWrittenThroughALink) {
  Load("small", "shapes");
  const fs::path runtime = UniqueName("runtime");
  const fs::path elsewhere = UniqueName("elsewhere");
  fs::create_directories(runtime);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, runtime / "zqprobe");
  ProcessOptions options;
  options.unset = {"ZQPROBE_PORT", "ZQPROBE_SYMBOLS"};
  options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  const auto r = RunProcess(
      {kTool, "--port", link_, "--symbols", Built("small", "shapes.cdb"), "break", "set", "main"},
      options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("is a symbolic link; the breakpoints are not recorded"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove_all(runtime);
  fs::remove_all(elsewhere);
  ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
}

// A hostile map: lone-CR line ends, a name defined twice, one that reads as
// a number, one that would set the terminal's title. Read; warned of once;
// shown escaped.
TEST_F(SourceDebugging, AHostileMapIsReadWarnedOfOnceAndShownEscaped) {
  Load("small", "shapes");
  name_.clear();
  const std::string header =
      "Area                                    Addr        Size        Decimal Bytes "
      "(Attributes)\r--------------------------------        ----        ----        "
      "------- ----- ------------\r"
      "CSEG                                00000062    000000E4 =         228. bytes "
      "(REL,CON,CODE)\r\r";
  const fs::path map = UniqueName("hostile.map");
  WriteText(map, header +
                     "C:   000000A5  _main   a\r"
                     "C:   000000B0  _twice  a\r"
                     "C:   000000C0  _twice  b\r"
                     "C:   000000C4  0x10    c\r"
                     "C:   000000D0  _ti\x1b]0;owned\x07tle  d\r");
  const auto first = Run({"--symbols", map.string(), "disasm", "0xC4", "1"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out.substr(0, 20), "0x00C4 <twice+0x14> ");
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(
      count(first.err, "symbol _twice is defined at 0x00B0 and at 0x00C0; twice means 0x00B0"), 1u)
      << first.err;
  EXPECT_EQ(count(first.err, "symbol 0x10 at 0x00C4 looks like a number"), 1u) << first.err;
  const auto named = Run({"--symbols", map.string(), "disasm", "0xD0", "1"});
  EXPECT_EQ(named.out.substr(0, 31), "0x00D0 <ti\\x1b]0;owned\\x07tle> ") << named.out;
  EXPECT_EQ(named.out.find('\x1b'), std::string::npos);
  // What is shown is what is typed back.
  const auto back =
      Run({"--symbols", map.string(), "--json", "disasm", "ti\\x1b]0;owned\\x07tle", "1"});
  EXPECT_EQ(JsonMember(back.out, "address"), std::to_string(0xD0)) << back.err;
  EXPECT_NE(JsonMember(back.out, "symbol_warnings.0"), "");
  fs::remove(map);
}

// A --debug build's map on its own: its labels never name functions, and a
// map long enough to go over pages is read on every page.
TEST_F(SourceDebugging, TheMapOfADebugBuildNamesFunctionsNotLabels) {
  Load("small", "shapes");
  const fs::path dir = UniqueName("maponly");
  fs::create_directories(dir);
  fs::copy_file(Built("small", "shapes.map"), dir / "shapes.map");
  fs::copy_file(Built("small", "many.map"), dir / "many.map");
  name_.clear();
  const auto go = Run({"--symbols", (dir / "shapes.map").string(), "go", "--until", "main"});
  ASSERT_EQ(go.exitCode, 0) << go.err;
  EXPECT_EQ(go.out.substr(0, 25), "stopped at 0x00A5 <main> ");
  const Program p = zq::test::Load("small", "shapes");
  const uint16_t call = AddressOf(p, "shapes.c", "call_scale");
  const auto disasm =
      Run({"--symbols", (dir / "shapes.map").string(), "disasm", std::to_string(call), "12"});
  EXPECT_NE(disasm.out.find("LCALL scale"), std::string::npos) << disasm.out;
  EXPECT_EQ(disasm.out.find("A$"), std::string::npos) << disasm.out;
  EXPECT_EQ(disasm.out.find("C$"), std::string::npos) << disasm.out;
  // The seventy-function program's main, on the map's last page.
  ASSERT_EQ(Run({"program", Built("small", "many.ihx")}).exitCode, 0);
  const auto many = Run({"--symbols", (dir / "many.map").string(), "disasm", "main", "1"});
  EXPECT_EQ(many.out.find(" <main>  "), 6u) << many.out;
  fs::remove_all(dir);
}

}  // namespace
// Data watches: set on a variable (its space and size from the debug
// records) or SPACE:ADDR, numbered beside the breakpoints; the target
// stops after the instruction that made the access, and the stop shows the
// old and the new value at the line. A probe that refuses the watch report
// has none, and the tool says so.
class Watching : public SourceDebugging {
 protected:
  // Sets a watch; its number.
  std::string Watch(std::vector<std::string> args) {
    args.insert(args.begin(), {"--json", "watch"});
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return JsonMember(r.out, "number");
  }
};

TEST_F(Watching, AWriteStopsAfterItWithTheOldAndTheNewValue) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "set_y")}).exitCode, 0);
  // Shared numbering: a breakpoint first, the watches after it.
  ASSERT_EQ(Run({"break", "set", At("shapes.c", "call_fill")}).exitCode, 0);
  const uint32_t setY = LineOf("shapes.c", "set_y");
  // x_pt where the linker put it (xdata), for a watch by address.
  const Program program = ::zq::test::Load("small", "shapes");
  const auto xPt = std::find_if(program.symbols.begin(), program.symbols.end(),
                                [](const debug::Symbol& s) { return s.name == "x_pt"; });
  ASSERT_TRUE(xPt != program.symbols.end() && xPt->address);
  char xPtAt[16];
  std::snprintf(xPtAt, sizeof xPtAt, "xdata:0x%04X", *xPt->address);
  struct Case {
    std::vector<std::string> watch;
    std::string shown;  // after "watchpoint N: "
    uint32_t line;      // of the stop
    bool breakpointFirst = false;
  };
  for (const auto& c : std::vector<Case>{
           {{"g_pt.tag"}, "g_pt.tag 0 '\\0' -> 65 'A'", setY + 2},
           {{"x_pt.x"}, "x_pt.x 0 -> 7", setY + 3},
           {{xPtAt, "--bytes", "2"}, std::string(xPtAt) + " 00 00 -> 07 00", setY + 3},
           {{"PIN1"}, "PIN1 1 -> 1", setY + 13},  // PORT1's byte holds it
           {{"PORT1"}, "PORT1 255 '\\xff' -> 90 'Z'", setY + 13},
           // The breakpoint at the call of fill stops first.
           {{"--read", "g_pt.x"}, "g_pt.x read (10)", LineOf("shapes.c", "call_scale"), true},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.watch));
    const std::string number = Watch(c.watch);
    if (c.breakpointFirst) {
      const auto first = Run({"go", "--wait", "--timeout", "2"});
      EXPECT_EQ(first.out.substr(0, first.out.find('\n')),
                "breakpoint 1, " + At("shapes.c", "call_fill"));
    }
    const auto stop = Run({"go", "--wait", "--timeout", "2"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(stop.out.substr(0, stop.out.find('\n')),
              "watchpoint " + number + ": " + c.shown + " at shapes.c:" + std::to_string(c.line))
        << stop.out;
    const auto list = Run({"break", "list"});
    EXPECT_NE(list.out.find(number + "  watchpoint "), std::string::npos) << list.out;
    ASSERT_EQ(Run({"break", "delete", number}).exitCode, 0);
    ASSERT_EQ(Run({"reset"}).exitCode, 0);
    ASSERT_EQ(Run({"go", "--until", At("shapes.c", "set_y")}).exitCode, 0);
  }
  // The breakpoint kept its slot and number throughout.
  EXPECT_EQ(JsonMember(Run({"--json", "break", "list"}).out, "breakpoints.0.number"), "1");
  EXPECT_EQ(JsonMember(Run({"--json", "break", "list"}).out, "breakpoints.0.slot"), "0");
}

// A watch's condition is the host's: the accesses where it is false pass
// at once; a watch ends a next like a breakpoint would.
TEST_F(Watching, AConditionPassesAccessesAndAWatchEndsANext) {
  Load("small", "recurse");
  ASSERT_EQ(Run({"go", "--until", At("recurse.c", "wait")}).exitCode, 0);
  std::string number = Watch({"ticks", "--if", "ticks == 2"});
  const auto stop = Run({"--json", "go", "--wait", "--timeout", "5"});
  ASSERT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(JsonMember(stop.out, "watchpoint"), number);
  EXPECT_EQ(JsonMember(Run({"--json", "print", "ticks"}).out, "value"), "2");
  EXPECT_EQ(JsonMember(stop.out, "line"), std::to_string(LineOf("recurse.c", "isr")));
  EXPECT_EQ(JsonMember(Run({"--json", "break", "list"}).out, "breakpoints.0.hits"), "1");
  ASSERT_EQ(Run({"break", "delete", number}).exitCode, 0);
  // Without a condition: the next over the busy wait ends in the handler,
  // at the first write.
  ASSERT_EQ(Run({"reset"}).exitCode, 0);
  ASSERT_EQ(Run({"go", "--until", At("recurse.c", "wait")}).exitCode, 0);
  number = Watch({"ticks"});
  const auto next = Run({"--json", "next"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(JsonMember(next.out, "watchpoint"), number);
  EXPECT_EQ(JsonMember(next.out, "line"), std::to_string(LineOf("recurse.c", "isr")));
  const auto shown = Run({"print", "ticks"});
  EXPECT_EQ(shown.out.substr(0, 9), "ticks = 1") << shown.out;
  ASSERT_EQ(Run({"break", "clear"}).exitCode, 0);
}

TEST_F(Watching, WhatCannotBeWatchedIsRefusedWithTheReason) {
  Load("small", "shapes");
  ASSERT_EQ(Run({"go", "--until", At("shapes.c", "fill_loop")}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {{"i"},
            "watch i: i is kept in registers (r7), not in memory: the probe watches "
            "memory only"},
           {{"squares"}, "squares is in code memory, which does not change"},
           {{"code:0x0010"}, "code memory does not change while the program runs"},
           {{"nosuch"}, "watch nosuch: no symbol nosuch"},
           {{"data:0x7F", "--bytes", "2"}, "2 bytes from 0x7F: outside data (0x00-0x7F)"},
           {{"sfr:0x10"}, "1 byte from 0x10: outside sfr (0x80-0xFF)"},
           {{"table", "--bytes", "2"}, "--bytes goes with SPACE:ADDR"},
           {{"g_pt", "--read", "--access"}, "give one of --read, --write and --access"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"watch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // A probe that refuses the watch report has no watches: said, nothing set.
  sim_.Inject({.kind = sim::Fault::kRefuse, .opcode = op::kReadWatchReport, .times = 0});
  const auto r = Run({"watch", "g_pt.y"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "zqprobe: this probe does not stop on data accesses (it refuses the watch "
            "report), so it cannot watch g_pt.y on " +
                link_ + "\n");
  EXPECT_EQ(Run({"break", "list"}).out, "no breakpoints recorded for " + link_ + "\n");
  sim_.ClearFaults();
}

}  // namespace zq::test
