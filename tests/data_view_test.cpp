// What zqprobe shows of a program's code and data, run as a subprocess
// against the simulated probe with the SDCC debug programs: disasm --source
// with each C line where the .rst listing puts its code, bit-fields and
// pointers as print shows them (equal to what s51 holds at the same stop),
// and globals that are the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "cli_fixture.h"
#include "debug_programs.h"
#include "source_session.h"

namespace zq::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using DataView = SourceSession;

TEST_F(DataView, DisasmSourceShowsEachCLineWhereTheListingPutsItsCode) {
  struct Case {
    const char* model;
    const char* program;
    const char* file;
    const char* from;  // a function
  };
  for (const auto& c :
       {Case{"small", "shapes", "shapes.c", "main"}, Case{"large", "shapes", "shapes.c", "main"},
        Case{"small", "shapes", "shapes_util.c", "scale"},
        Case{"small", "view", "view.c", "main"}}) {
    SCOPED_TRACE(std::string(c.model) + " " + c.file + " from " + c.from);
    Load(c.model, c.program);
    const std::string module = std::string(c.file).substr(0, std::string(c.file).size() - 2);
    const auto listing = RstLines(Built(c.model, module + ".rst"));
    const auto shown = Run({"disasm", "--source", c.from, "60"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // Each C line as "file.c:LINE  text", then the instructions of its code.
    const std::regex heading(R"(^(\S+\.c):(\d+)  (.*)$)");
    const std::regex instruction(R"(^0x([0-9A-F]{4}) )");
    const auto text = Lines(shown.out);
    const auto source = Lines(Text(std::string(kSources) + "/" + c.file));
    std::map<uint32_t, std::set<uint16_t>> starts;      // line: where it was shown
    std::vector<std::pair<uint16_t, uint32_t>> lineOf;  // each instruction's line
    uint32_t current = 0;
    uint16_t first = 0;
    uint16_t last = 0;
    std::vector<uint32_t> pending;
    std::smatch m;
    for (const auto& line : text) {
      if (std::regex_match(line, m, heading)) {
        EXPECT_EQ(m[1], c.file) << line;
        const auto n = static_cast<uint32_t>(std::stoul(m[2]));
        ASSERT_LE(n, source.size()) << line;
        EXPECT_EQ(m[3], source[n - 1]) << line;
        pending.push_back(n);
        current = n;
      } else if (std::regex_search(line, m, instruction)) {
        const auto at = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
        if (lineOf.empty()) {
          first = at;
          EXPECT_FALSE(pending.empty()) << "the first instruction's line comes first";
        }
        last = at;
        for (const uint32_t n : pending) starts[n].insert(at);
        pending.clear();
        lineOf.emplace_back(at, current);
      } else {
        ADD_FAILURE() << "neither a C line nor an instruction: " << line;
      }
    }
    ASSERT_EQ(lineOf.size(), 60u);
    // Every line the listing starts within the range is shown at its start.
    int checked = 0;
    for (const auto& [line, address] : listing) {
      if (address <= first || address > last) continue;
      EXPECT_TRUE(starts[line].contains(address)) << c.file << ":" << line;
      ++checked;
    }
    EXPECT_GE(checked, 5);
    // JSON gives each instruction the line whose code it is.
    const auto json = Run({"--json", "disasm", "--source", c.from, "60"});
    for (const std::size_t i : {std::size_t{0}, lineOf.size() / 2, lineOf.size() - 1}) {
      const std::string key = "instructions." + std::to_string(i);
      EXPECT_EQ(JsonMember(json.out, key + ".address"), std::to_string(lineOf[i].first));
      EXPECT_EQ(JsonMember(json.out, key + ".line"), std::to_string(lineOf[i].second)) << key;
    }
  }
}

TEST_F(DataView, DisasmSourceInsideALineShowsThatLineFirst) {
  Load("small", "shapes");
  const auto listing = RstLines(Built("small", "shapes.rst"));
  const uint32_t setY = LineOf("shapes.c", "set_y");
  // One instruction into the line: its text first all the same.
  const auto whole = Run({"disasm", At("shapes.c", "set_y"), "2"});
  const auto second = Lines(whole.out).at(1);
  const auto inside = Run({"disasm", "--source", second.substr(0, 6), "1"});
  ASSERT_EQ(inside.exitCode, 0) << inside.err;
  const auto text = Lines(inside.out);
  ASSERT_EQ(text.size(), 2u) << inside.out;
  EXPECT_EQ(text[0], At("shapes.c", "set_y") + "    g_pt.y = -1234; /* @set_y */");
  EXPECT_GT(std::stoul(second.substr(2, 4), nullptr, 16), listing.at(setY));
  EXPECT_EQ(text[1], second);

  name_.clear();
  const auto bare = Run({"disasm", "--source", "0x0000"});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.err.find("disasm --source needs SDCC's debug records"), std::string::npos)
      << bare.err;
}

// print shows bit-fields by name and value (with their sign), and pointers
// with the space they name; the same as the engine reads from s51 stopped
// at the same address.
TEST_F(DataView, PrintShowsBitFieldsAndPointersAsS51HoldsThem) {
  Load("small", "view");
  const Program p = zq::test::Load("small", "view");
  const uint16_t at = AddressOf(p, "view.c", "shown");
  S51Target s51(Built("small", "view.ihx"), at);
  ASSERT_TRUE(s51.Ok());
  const auto frame = p.CurrentFrame(s51, s51.Code());
  ASSERT_EQ(Run({"go", "--until", At("view.c", "shown")}).exitCode, 0);
  struct Case {
    const char* expression;
    const char* shown;  // what the C program stored, as print shows it
  };
  for (const auto& c : {
           Case{"g_flags",
                "g_flags = {ready = 1, mode = 5, level = 9, count = -300, wide = 700, delta = -7, "
                "armed = <of a type SDCC's records do not give>} (struct flags)"},
           Case{"g_flags.armed",
                "g_flags.armed = <of a type SDCC's records do not give> (type not in the debug "
                "information)"},
           Case{"g_flags.ready", "g_flags.ready = 1 (unsigned int : 1)"},
           Case{"g_flags.level", "g_flags.level = 9 (unsigned int : 4)"},
           Case{"g_flags.wide", "g_flags.wide = 700 (unsigned int : 10)"},
           Case{"g_flags.delta", "g_flags.delta = -7 (int : 5)"},
           Case{"g_head->next->value", "g_head->next->value = 22 (int)"},
           Case{"*g_xp", "*g_xp = 5 (int)"},
           Case{"*g_ip", "*g_ip = 66 'B' (unsigned char)"},
           Case{"*g_msg", "*g_msg = 99 'c' (unsigned char)"},
           Case{"g_bad", "g_bad = 0x1234 (tag 0x7F names no space) (unsigned char *)"},
       }) {
    const auto r = Run({"print", c.expression});
    EXPECT_EQ(r.exitCode, 0) << c.expression << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.shown) + "\n");
    const auto reference = p.Evaluate(c.expression, s51, frame);
    ASSERT_TRUE(reference.value) << c.expression << ": " << reference.error;
    EXPECT_EQ(debug::FormatValue(*reference.value), c.shown);
  }
}

// set var writes a bit-field's bits alone, within its width.
TEST_F(DataView, SetVarWritesABitFieldAndKeepsItsNeighbours) {
  Load("small", "view");
  ASSERT_EQ(Run({"go", "--until", At("view.c", "shown")}).exitCode, 0);
  for (const auto& [name, value] : {std::pair{"g_flags.mode", "2"},
                                    {"g_flags.delta", "-16"},
                                    {"g_flags.wide", "1023"},
                                    {"g_flags.ready", "0"}}) {
    const auto set = Run({"set", "var", name, value});
    EXPECT_EQ(set.exitCode, 0) << name << ": " << set.err;
  }
  EXPECT_EQ(Run({"print", "g_flags"}).out,
            "g_flags = {ready = 0, mode = 2, level = 9, count = -300, wide = 1023, delta = -16, "
            "armed = <of a type SDCC's records do not give>} (struct flags)\n");
  for (const auto& [name, value, error] :
       {std::tuple{"g_flags.mode", "8", "8 does not fit in 3 bits (unsigned int : 3)"},
        {"g_flags.delta", "16", "16 does not fit in 5 bits (int : 5)"},
        {"g_flags.level", "-1", "-1 does not fit in 4 bits (unsigned int : 4)"}}) {
    const auto bad = Run({"set", "var", name, value});
    EXPECT_EQ(bad.exitCode, 2) << name;
    EXPECT_NE(bad.err.find(error), std::string::npos) << bad.err;
  }
}

TEST_F(DataView, GlobalsAreTheProgramsOwnAndItsSfrsOnlyWithSfr) {
  Load("small", "view");
  ASSERT_EQ(Run({"go", "--until", At("view.c", "shown")}).exitCode, 0);
  const auto names = [&](std::vector<std::string> args) {
    std::multiset<std::string> out;
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& line : Lines(r.out)) out.insert(line.substr(0, line.find(" = ")));
    return out;
  };
  const std::multiset<std::string> own = {"g_bad",  "g_edge", "g_first", "g_flags", "g_head",
                                          "g_i",    "g_ip",   "g_msg",   "g_null",  "g_second",
                                          "g_void", "g_x",    "g_xp"};
  EXPECT_EQ(names({"globals"}), own);
  // With --sfr, 8052.h's SFRs and sbits and the program's own sbit as well,
  // each once; still none of the names SDCC made.
  const auto all = names({"globals", "--sfr"});
  for (const char* name : {"P1", "TCON", "T2CON", "P1_0", "CY", "LED"}) {
    EXPECT_EQ(all.count(name), 1u) << name;
  }
  for (const char* name : {"__str_0", "__xinit_g_x"}) EXPECT_EQ(all.count(name), 0u) << name;
}

// The records of two modules that include one header, and the names SDCC
// makes: the globals list each header name once and none of SDCC's.
TEST(DataViewRecords, GlobalsHoldEachHeaderNameOnceAndNoCompilerNames) {
  const auto r = Program::Parse(
      "M:main\n"
      "S:G$P1$0_0$0({1}SC:U),I,0,0\n"
      "S:G$counter$0_0$0({2}SI:S),E,0,0\n"
      "S:Fmain$__str_0$0_0$0({3}DA3d,SC:U),D,0,0\n"
      "S:Fmain$__str_file$0_0$0({1}SC:U),E,0,0\n"
      "S:Fmain$__xinit_table$0_0$0({2}SI:S),C,0,0\n"
      "M:util\n"
      "S:G$P1$0_0$0({1}SC:U),I,0,0\n"
      "S:Futil$counter$0_0$0({1}SC:U),E,0,0\n"
      "L:G$P1$0_0$0:90\n"
      "L:G$counter$0_0$0:8\n"
      "L:Fmain$__str_file$0_0$0:A\n"
      "L:Futil$counter$0_0$0:B\n");
  ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics.front().message;
  std::vector<std::string> names;
  for (const auto* s : r.program.Globals()) names.push_back(s->module + ":" + s->name);
  // A static of one module is not the other's global of the same name; a
  // name that only starts like SDCC's is the program's.
  EXPECT_EQ(names, (std::vector<std::string>{"main:P1", "main:counter", "main:__str_file",
                                             "util:counter"}));
}

}  // namespace
}  // namespace zq::test
