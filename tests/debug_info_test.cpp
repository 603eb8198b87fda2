// The debug engine over SDCC's own output: the .cdb of programs built with
// --debug (several modules, structs, arrays, pointers, recursion, an
// interrupt handler, both memory models), their .rst listings as the
// reference for line addresses, and s51 stopped at the same breakpoint as
// the target whose memory print reads.
#include "debug_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "debug_programs.h"
#include "symbols.h"

namespace zq::test {
namespace {

using debug::MemorySpace;
using debug::Program;

TEST(CdbRecords, ReadsWhatItKnowsAndNamesTheLinesItCannot) {
  const std::string text =
      "M:m\n"
      "F:G$f$0_0$0({2}DF,SI:S),C,0,0,0,0,0\n"
      "S:Lm.f$n$1_0$2({2}SI:S),R,0,0,[r6,r7]\n"
      "S:G$g$0_0$0({5}STpt:S),E,0,0\n"
      "T:Fm$pt[({0}S:S$x$0_0$0({2}SI:S),Z,0,0)({2}S:S$c$0_0$0({3}DA3d,SC:U),Z,0,0)]\n"
      "Q:a kind nobody knows\n"
      "S:G$bad$0_0$0({2}SQ:S),E,0,0\n"
      "S:G$cut$0_0$0({2}SI:S\n"
      "L:C$m.c$3$1_0$2:10\r\n"
      "L:G$f$0$0:10\r"
      "L:XG$f$0$0:1F\n"
      "L:G$g$0_0$0:30\n"
      "garbage\n"
      "L:C$m.c$4$1_0$2:zz\n"
      "L:C$m.c$5$1_0$2:18\n"
      "S:G$ti\x1b]0;x\x07$0_0$0({2}SI:S),E,0,0\n";
  const auto r = Program::Parse(text);
  ASSERT_EQ(r.diagnostics.size(), 5u);
  EXPECT_EQ(r.diagnostics[4].message, "S record: a name holds a control character");
  EXPECT_EQ(r.diagnostics[0].line, 7u);
  EXPECT_EQ(r.diagnostics[0].message, "S record: unknown type element at \"SQ:S),E,\"");
  EXPECT_EQ(r.diagnostics[1].line, 8u);
  EXPECT_EQ(r.diagnostics[1].message, "S record: a type must end with )");
  EXPECT_EQ(r.diagnostics[2].line, 13u);
  EXPECT_EQ(r.diagnostics[2].message, "not a record (no kind letter and colon)");
  EXPECT_EQ(r.diagnostics[3].line, 14u);
  const Program& p = r.program;
  ASSERT_EQ(p.functions.size(), 1u);
  EXPECT_EQ(p.functions[0].entry, 0x10);
  EXPECT_EQ(p.functions[0].last, 0x1F);
  ASSERT_EQ(p.symbols.size(), 2u);
  EXPECT_EQ(p.symbols[0].registers, (std::vector<std::string>{"r6", "r7"}));
  EXPECT_EQ(p.symbols[1].address, 0x30u);
  ASSERT_EQ(p.structs.size(), 1u);
  EXPECT_EQ(p.TypeName(p.structs[0].members[1].type), "unsigned char [3]");
  EXPECT_EQ(p.TypeName(p.symbols[1].type), "struct pt");
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.LineAt(0x12)->line, 3u);
  EXPECT_EQ(p.LineAt(0x1F)->line, 5u);
  EXPECT_EQ(p.Locate(0x14), "f+0x04");
  EXPECT_EQ(p.LocalsAt(0x14).size(), 1u);
  EXPECT_EQ(p.LocalsAt(0x20).size(), 0u);

  // Nothing at all, or no line ends at all.
  EXPECT_TRUE(Program::Parse("").diagnostics.empty());
  EXPECT_EQ(Program::Parse(std::string(3, '\0')).diagnostics.size(), 1u);
}

// The declaration reader on a table of declarations: each name the .cdb
// places by an address record alone gets the type its declaration gives,
// by its level and, among sibling blocks, by its block; what cannot be
// read stays untyped. The function's header tells its parameters.
TEST(CdbRecords, DeclarationsOfTheSourceTypeLocalsPlacedByAddressAlone) {
  const std::vector<std::string> source = {
      "#include \"m.h\"",
      "typedef unsigned char byte;",
      "typedef __xdata int *xip;",
      "struct pt { int x; int y; };",
      "/* int f(long decoy) { */",
      "int f(__xdata int *from, unsigned char count,",
      "      int (*cb)(int)) __reentrant {",
      "  __xdata int *p; unsigned char * __xdata q;",
      "  __code const char *c; __idata unsigned char *i; __pdata long *pd;",
      "  __data char **pp; signed char sc; unsigned long ul; long long ll;",
      "  short s; float fl; byte b; xip xp; uint16_t u16; counter_t ct;",
      "  struct pt pt; struct nosuch ns; int arr[4][2]; int *parr[0x3];",
      "  char buf[SIZE]; int a = (1, 2), b2 = sizeof(struct pt); char *str = \"{;\";",
      "  for (int k = 0; k < 3; k++) { long k2 = k; a += k2; }",
      "  { int inner; a = inner; }",
      "  { long inner; a += (int)inner; }",
      "  return a;",
      "}",
      "void g(void) { int only; only = 1; }",
      "void h(int only) { }",
  };
  const std::vector<std::string> header = {"typedef long counter_t;"};
  struct Case {
    const char* name;
    int level;
    int block;
    const char* type;  // empty: no type
  };
  const std::vector<Case> cases = {
      {"from", 1, 1, "int __xdata *"},
      {"count", 1, 1, "unsigned char"},
      {"cb", 1, 1, "int __code * ()"},
      {"p", 1, 2, "int __xdata *"},
      {"q", 1, 2, "unsigned char *"},
      {"c", 1, 2, "unsigned char __code *"},
      {"i", 1, 2, "unsigned char __idata *"},
      {"pd", 1, 2, "long __pdata *"},
      {"pp", 1, 2, "unsigned char __data * *"},
      {"sc", 1, 2, "char"},
      {"ul", 1, 2, "unsigned long"},
      {"ll", 1, 2, "long long"},
      {"s", 1, 2, "short"},
      {"fl", 1, 2, "float"},
      {"b", 1, 2, "unsigned char"},
      {"xp", 1, 2, "int __xdata *"},
      {"u16", 1, 2, "unsigned int"},
      {"ct", 1, 2, "long"},
      {"pt", 1, 2, "struct pt"},
      {"ns", 1, 2, ""},
      {"arr", 1, 2, "int [4][2]"},
      {"parr", 1, 2, "int * [3]"},
      {"buf", 1, 2, ""},
      {"a", 1, 2, "int"},
      {"b2", 1, 2, "int"},
      {"str", 1, 2, "unsigned char *"},
      {"k", 2, 3, "int"},
      {"k2", 3, 4, "long"},
      {"inner", 2, 5, "int"},
      {"inner", 2, 6, "long"},
  };
  std::string cdb =
      "M:m\nF:G$f$0_0$0({2}DF,SI:S),C,0,0,0,0,0\nF:G$g$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
      "F:G$h$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
      "T:Fm$pt[({0}S:S$x$0_0$0({2}SI:S),Z,0,0)({2}S:S$y$0_0$0({2}SI:S),Z,0,0)]\n"
      "L:G$f$0$0:100\nL:XG$f$0$0:1FF\nL:C$m.c$7$1_0$2:100\nL:C$m.c$17$1_0$2:110\n"
      "L:G$g$0$0:200\nL:XG$g$0$0:20F\nL:C$m.c$19$1_0$8:200\n"
      "L:G$h$0$0:210\nL:XG$h$0$0:21F\nL:C$m.c$20$1_0$10:210\n"
      "L:Lm.g$only$1_0$8:20\nL:Lm.h$only$1_0$9:21\n";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    char record[96];
    std::snprintf(record, sizeof record, "L:Lm.f$%s$%d_0$%d:%zX\n", cases[n].name, cases[n].level,
                  cases[n].block, 0x30 + n);
    cdb += record;
  }
  auto parsed = Program::Parse(cdb);
  ASSERT_TRUE(parsed.diagnostics.empty()) << parsed.diagnostics.front().message;
  Program p = std::move(parsed.program);
  const auto symbol = [&](const char* function, const char* name, uint32_t block) {
    for (const auto& s : p.symbols) {
      if (s.function == function && s.name == name && s.block == block) return &s;
    }
    ADD_FAILURE() << function << "." << name;
    return static_cast<const debug::Symbol*>(nullptr);
  };
  // Without the source: parameters by their block, where another block
  // shows the body's.
  EXPECT_TRUE(symbol("f", "cb", 1)->parameter);
  EXPECT_FALSE(symbol("f", "p", 2)->parameter);
  EXPECT_FALSE(symbol("h", "only", 9)->parameter);
  EXPECT_TRUE(symbol("f", "p", 2)->type.Empty());

  p.DeclareFromSource([&](const std::string& file) -> const std::vector<std::string>* {
    return file == "m.c" ? &source : file == "m.h" ? &header : nullptr;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "$" + std::to_string(c.block));
    const auto* s = symbol("f", c.name, static_cast<uint32_t>(c.block));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type.Empty() ? "" : p.TypeName(s->type), c.type);
    EXPECT_EQ(s->parameter, c.block == 1);
  }
  EXPECT_EQ(symbol("f", "arr", 2)->type.size, 16u);
  EXPECT_EQ(symbol("f", "pt", 2)->type.size, 4u);
  EXPECT_EQ(symbol("f", "from", 1)->position, 1u);
  EXPECT_EQ(symbol("f", "cb", 1)->position, 3u);
  EXPECT_EQ(symbol("f", "k2", 4)->declaredAt, "m.c:14");
  EXPECT_FALSE(symbol("g", "only", 8)->parameter);
  EXPECT_EQ(p.TypeName(symbol("g", "only", 8)->type), "int");
  EXPECT_TRUE(symbol("h", "only", 9)->parameter);  // the header says so
  // A symbol record this reader cannot take (the medium model's pdata) is
  // still one: the name's address record alone makes no local of it.
  const auto medium = Program::Parse("M:m\nS:Lm.f$p$1_0$2({2}SI:S),P,0,0\nL:Lm.f$p$1_0$2:2\n");
  EXPECT_EQ(medium.diagnostics.size(), 1u);
  EXPECT_TRUE(medium.program.symbols.empty());

  // Sources that are no C, or cut short anywhere: nothing typed, no crash.
  static constexpr char kControls[] = "\0\xff\x01{}()[];*,int f";
  std::vector<std::vector<std::string>> broken = {
      {"int f(", "__xdata int *from"},
      {"int f(int x) {", "  for (", "  long p"},
      {"int f(int x) {", "  int " + std::string(4000, '(') + "p"},
      {"int f(int x) {", "  int *" + std::string(4000, '*') + "p[", "/* never closed"},
      {"int f(int x) {", "  \"unterminated", "  #define X \\", "  long p;", "}"},
      {std::string(kControls, sizeof kControls - 1)},
  };
  for (std::size_t i = 0; i < source.size(); ++i) {
    std::vector<std::string> cut(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(i));
    broken.push_back(cut);
  }
  for (const auto& lines : broken) {
    Program again = Program::Parse(cdb).program;
    again.DeclareFromSource(
        [&](const std::string&) -> const std::vector<std::string>* { return &lines; });
    for (const auto& s : again.symbols) {
      if (!s.type.Empty()) {
        EXPECT_NE(s.type.size, 0u) << s.name;
      }
    }
  }
}

TEST(CdbRecords, StackDepthFollowsPushesCallsAndSpAdjustments) {
  // PUSH _bp; MOV _bp,SP; MOV A,SP; ADD A,#4; MOV SP,A; PUSH ACC; LCALL x;
  // POP ACC; JZ +2; PUSH B; POP B; MOV SP,_bp; POP _bp; RET
  const std::vector<uint8_t> code = {0xC0, 0x08, 0x85, 0x81, 0x08, 0xE5, 0x81, 0x24, 0x04, 0xF5,
                                     0x81, 0xC0, 0xE0, 0x12, 0x00, 0x00, 0xD0, 0xE0, 0x60, 0x04,
                                     0xC0, 0xF0, 0xD0, 0xF0, 0x85, 0x08, 0x81, 0xD0, 0x08, 0x22};
  struct Case {
    uint16_t pc;
    std::optional<int> depth;
  };
  for (const auto& c :
       {Case{0, 0}, Case{2, 1}, Case{5, 1}, Case{11, 5}, Case{13, 6}, Case{16, 6}, Case{18, 5},
        Case{20, 5}, Case{22, 6}, Case{24, 5}, Case{27, 1}, Case{29, 0}, Case{3, std::nullopt}}) {
    EXPECT_EQ(debug::StackDepth(code, 0, 0, c.pc), c.depth) << c.pc;
  }
  // SDCC's prologue with locals on the stack sets _bp through A, and the
  // epilogue takes SP back from it: PUSH _bp; MOV A,SP; MOV _bp,A; ADD
  // A,#4; MOV SP,A; LCALL x; MOV SP,_bp; POP _bp; RET.
  const std::vector<uint8_t> throughA = {0xC0, 0x08, 0xE5, 0x81, 0xF5, 0x08, 0x24, 0x04, 0xF5, 0x81,
                                         0x12, 0x00, 0x00, 0x85, 0x08, 0x81, 0xD0, 0x08, 0x22};
  for (const auto& c :
       {Case{2, 1}, Case{6, 1}, Case{10, 5}, Case{13, 5}, Case{16, 1}, Case{18, 0}}) {
    EXPECT_EQ(debug::StackDepth(throughA, 0, 0, c.pc), c.depth) << c.pc;
  }
  // A switch: JMP @A+DPTR into the LJMPs after it (PUSH B; JMP @A+DPTR;
  // LJMP 9; LJMP 11; NOP; NOP; POP B; RET).
  const std::vector<uint8_t> table = {0xC0, 0xF0, 0x73, 0x02, 0x00, 0x09, 0x02,
                                      0x00, 0x0B, 0x00, 0x00, 0xD0, 0xF0, 0x22};
  for (const auto& c : {Case{9, 1}, Case{11, 1}, Case{13, 0}, Case{3, std::nullopt}}) {
    EXPECT_EQ(debug::StackDepth(table, 0, 0, c.pc), c.depth) << c.pc;
  }
  // Two paths that meet with different depths: not sure.
  const std::vector<uint8_t> uneven = {0x60, 0x02, 0xC0, 0xE0, 0x22};
  EXPECT_EQ(debug::StackDepth(uneven, 0, 0, 4), std::nullopt);
}

// The map's code symbols between the functions of the records: each name
// begins a routine up to what begins next (or its area's end), code after
// a function's RET that no name covers is a routine without a name, and
// the records' functions win where both say something.
TEST(CdbRecords, RoutinesFillTheCodeBetweenTheFunctions) {
  auto r = Program::Parse(
      "F:G$f$0_0$0({2}DF,SI:S),C,0,0,0,0,0\n"
      "L:G$f$0$0:10\n"
      "L:XG$f$0$0:1F\n");
  ASSERT_TRUE(r.diagnostics.empty());
  Program& p = r.program;
  const std::vector<debug::CodeSymbol> map = {{"two", 0x40, 0x50},
                                              {"f", 0x10, 0x50},
                                              {"lib", 0x30, 0x50},
                                              {"two_alias", 0x40, 0x50},
                                              {"far", 0x60, 0x70}};
  p.AddRoutines(map);
  struct Case {
    uint16_t pc;
    const char* name;  // "-": no code known there
    std::optional<uint16_t> entry;
  };
  for (const auto& c :
       {Case{0x15, "f", 0x10}, Case{0x20, "", 0x20}, Case{0x2F, "", 0x20}, Case{0x30, "lib", 0x30},
        Case{0x3F, "lib", 0x30}, Case{0x4F, "two", 0x40}, Case{0x50, "-", {}}, Case{0x05, "-", {}},
        Case{0x6F, "far", 0x60}, Case{0x70, "-", {}}}) {
    const debug::Function* f = p.CodeAt(c.pc);
    if (std::string_view(c.name) == "-") {
      EXPECT_EQ(f, nullptr) << c.pc;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.pc;
    EXPECT_EQ(f->name, c.name) << c.pc;
    EXPECT_EQ(f->entry, c.entry) << c.pc;
    EXPECT_EQ(f->routine, f->name != "f") << c.pc;
  }
  // The records' own lookups do not see them.
  EXPECT_EQ(p.FunctionAt(0x30), nullptr);
  EXPECT_EQ(p.FindFunction("lib"), nullptr);
}

// Every C line of each module's listing starts where the .cdb says.
TEST(CdbPrograms, LinesLandAtTheAddressesOfTheListings) {
  struct Case {
    const char* model;
    const char* program;
    std::vector<const char*> modules;
  };
  for (const auto& c :
       {Case{"small", "shapes", {"shapes", "shapes_util"}},
        Case{"large", "shapes", {"shapes", "shapes_util"}}, Case{"small", "recurse", {"recurse"}},
        Case{"stackauto", "recurse", {"recurse"}}}) {
    const Program p = Load(c.model, c.program);
    std::size_t checked = 0;
    for (const std::string module : c.modules) {
      const auto listing = RstLines(Built(c.model, module + ".rst"));
      ASSERT_FALSE(listing.empty()) << module;
      for (const auto& [line, address] : listing) {
        const auto addresses = p.LineAddresses(module + ".c", line);
        if (addresses.empty()) continue;  // a comment with no line record
        const auto r = p.ResolveLine(module + ".c", line);
        ASSERT_TRUE(r) << module << ".c:" << line;
        EXPECT_EQ(r->address, address) << c.model << " " << module << ".c:" << line;
        EXPECT_TRUE(r->exact);
        ++checked;
      }
    }
    EXPECT_GT(checked, 20u) << c.program;
  }
}

TEST(CdbPrograms, ALineWithoutCodeResolvesToTheNextThatHasIt) {
  const Program p = Load("small", "shapes");
  // The blank line before main's definition, then main's first statement.
  const uint32_t setY = LineOf("shapes.c", "set_y");
  const auto r = p.ResolveLine("shapes.c", setY - 5);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exact);
  EXPECT_GT(r->line, setY - 5);
  EXPECT_EQ(p.ResolveLine("dir/shapes.c", setY)->address, AddressOf(p, "shapes.c", "set_y"));
  EXPECT_FALSE(p.ResolveLine("shapes.c", 100000));
  EXPECT_FALSE(p.ResolveLine("nosuch.c", 1));
  EXPECT_EQ(p.LineAt(AddressOf(p, "shapes.c", "set_y"))->line, setY);
  EXPECT_EQ(p.FunctionAt(AddressOf(p, "shapes_util.c", "in_scale"))->name, "scale");
}

std::string Print(const Program& p, debug::Target& t, const debug::Frame& f, const char* e,
                  debug::ValueFormat format = debug::ValueFormat::kNatural) {
  const auto r = p.Evaluate(e, t, f);
  if (!r.value) return "error: " + r.error;
  return debug::FormatValue(*r.value, format);
}

// print at a breakpoint equals what s51 holds there, in both memory models.
TEST(CdbPrograms, PrintShowsWhatS51HoldsAtTheSameBreakpoint) {
  for (const char* model : {"small", "large"}) {
    SCOPED_TRACE(model);
    const Program p = Load(model, "shapes");
    S51Target t(Built(model, "shapes.ihx"), AddressOf(p, "shapes.c", "after_area"));
    ASSERT_TRUE(t.Ok());
    const auto frame = p.CurrentFrame(t, t.Code());
    ASSERT_NE(frame.function, nullptr);
    EXPECT_EQ(frame.function->name, "main");
    struct Case {
      const char* expression;
      const char* shown;
    };
    for (const auto& c : {
             Case{"g_pt.y", "g_pt.y = -1234 (int)"},
             Case{"g_pt", "g_pt = {x = 10, y = -1234, tag = 65 'A'} (struct point)"},
             Case{"g_ptr->y", "g_ptr->y = -1234 (int)"},
             Case{"g_ptr->x", "g_ptr->x = 10 (int)"},
             Case{"(*g_ptr).tag", "(*g_ptr).tag = 65 'A' (unsigned char)"},
             Case{"x_ptr->y", "x_ptr->y = 8 (int)"},
             Case{"table[3]", "table[3] = 5 (int)"},
             Case{"table", "table = {-4, -1, 2, 5, 8, 11, 14, 17} (int [8])"},
             Case{"squares[5]", "squares[5] = 25 '\\x19' (unsigned char)"},
             Case{"g_rect.b.y", "g_rect.b.y = 40 (int)"},
             Case{"g_rect.colour",
                  "g_rect.colour = {255 '\\xff', 0 '\\0', 128 '\\x80'} (unsigned char [3])"},
             Case{"g_word.b[0]", "g_word.b[0] = 52 '4' (unsigned char)"},
             Case{"g_word.w", "g_word.w = 4660 (unsigned int)"},
             Case{"g_long", "g_long = -100000 (long)"},
             Case{"g_float", "g_float = 2.5 (float)"},
             Case{"g_neg", "g_neg = -5 '\\xfb' (char)"},
             Case{"g_char", "g_char = 122 'z' (unsigned char)"},
             Case{"PORT1", "PORT1 = 90 'Z' (unsigned char)"},
             Case{"counter", "counter = 137 '\\x89' (unsigned char)"},
             Case{"nosuch", "error: no symbol nosuch in scope at 0x"},
             Case{"g_pt.z", "error: struct point has no member z"},
             Case{"table[8]", "error: table has 8 elements (0 to 7)"},
             Case{"*g_long", "error: g_long is no pointer (long)"},
         }) {
      const std::string shown = Print(p, t, frame, c.expression);
      EXPECT_EQ(shown.substr(0, std::strlen(c.shown)), c.shown) << c.expression;
    }
    // Each lives where the linker map puts it.
    const auto map = cli::SymbolTable::ReadSdccMap(Text(Built(model, "shapes.map")));
    using Kind = cli::SymbolTable::DataKind;
    const bool large = std::string_view(model) == "large";
    const Kind data = large ? Kind::kExternal : Kind::kInternal;
    for (const auto& [e, kind] : {std::pair{"g_pt", data},
                                  {"table", Kind::kExternal},
                                  {"g_rect", Kind::kExternal},
                                  {"g_long", data},
                                  {"PORT1", Kind::kAbsolute}}) {
      const auto v = p.Evaluate(e, t, frame).value;
      ASSERT_TRUE(v) << e;
      ASSERT_EQ(v->location.kind, debug::Location::Kind::kMemory) << e;
      EXPECT_EQ(map.table.FindData(e, kind), v->location.address) << e;
    }
    EXPECT_EQ(Print(p, t, frame, "g_pt.y", debug::ValueFormat::kHex), "g_pt.y = 0xFB2E (int)");
    EXPECT_EQ(debug::ValueJson(*p.Evaluate("g_pt", t, frame).value),
              std::string("{\"expression\":\"g_pt\",\"type\":\"struct point\",\"value\":{\"x\":10,"
                          "\"y\":-1234,\"tag\":65},\"space\":\"") +
                  (large ? "xdata" : "idata") +
                  "\",\"address\":" + std::to_string(*map.table.FindData("g_pt", data)) + "}");
    // A generic pointer's tag names the space it points into.
    EXPECT_EQ(Print(p, t, frame, "g_ptr"), std::string("g_ptr = ") +
                                               (large ? "0x0001 (xdata)" : "0x0008 (idata)") +
                                               " (struct point *)");
  }
}

// set var on pointers: each address within its space; a generic pointer
// keeps its space unless the value names one.
TEST(CdbPrograms, SetVarHoldsPointersToTheirSpaces) {
  const Program p = Load("small", "shapes");
  S51Target t(Built("small", "shapes.ihx"), AddressOf(p, "shapes.c", "after_area"));
  ASSERT_TRUE(t.Ok());
  const auto frame = p.CurrentFrame(t, t.Code());
  struct Case {
    const char* expression;
    const char* value;
    const char* result;  // what print shows after, or the error
  };
  for (const auto& c : {
           // g_ptr points into idata (tag 0x40).
           Case{"g_ptr", "0x30", "g_ptr = 0x0030 (idata) (struct point *)"},
           Case{"g_ptr", "0x1234", "0x1234 is outside idata (0x00-0xFF)"},
           Case{"g_ptr", "-1", "-1 is outside idata (0x00-0xFF)"},
           Case{"g_ptr", "0x1234 (xdata)", "g_ptr = 0x1234 (xdata) (struct point *)"},
           Case{"g_ptr", "0x20", "g_ptr = 0x0020 (xdata) (struct point *)"},
           Case{"g_ptr", "0x10000", "0x10000 is outside xdata (0x0000-0xFFFF)"},
           Case{"g_ptr", " 0x40 ( code ) ", "g_ptr = 0x0040 (code) (struct point *)"},
           Case{"g_ptr", "0x50 (data)", "g_ptr = 0x0050 (idata) (struct point *)"},
           Case{"g_ptr", "0x90 (data)", "0x90 is outside data (0x00-0x7F)"},
           Case{"g_ptr", "0x10 (eeprom)",
                "no space \"eeprom\" (code, xdata, idata, data or pdata)"},
           Case{"g_ptr", "0x10 (idata", "0x10 (idata is not an address"},
           Case{"g_ptr", "ten", "ten: error at column 1: no symbol ten in scope"},
           // A pointer value keeps to the space it points into.
           Case{"g_ptr", "&x_pt", "g_ptr = 0x001E (xdata) (struct point *)"},
           Case{"g_ptr", "(char __code *)0x40 + 2", "g_ptr = 0x0042 (code) (struct point *)"},
           Case{"x_ptr", "&x_pt", "x_ptr = 0x001E (struct point __xdata *)"},
           Case{"x_ptr", "&g_pt", "a pointer into xdata cannot point into data"},
           Case{"i_ptr", "(unsigned char __data *)0x30",
                "i_ptr = 0x0030 (unsigned char __idata *)"},
           Case{"d_ptr", "(unsigned char __idata *)0x90",
                "(unsigned char __idata *)0x90 is outside data (0x00-0x7F)"},
           Case{"x_ptr", "0xFFFF", "x_ptr = 0xFFFF (struct point __xdata *)"},
           Case{"x_ptr", "-2", "-2 is outside xdata (0x0000-0xFFFF)"},
           Case{"x_ptr", "0x30 (idata)", "a pointer into xdata cannot point into idata"},
           Case{"i_ptr", "0xFF", "i_ptr = 0x00FF (unsigned char __idata *)"},
           Case{"i_ptr", "0x100", "0x100 is outside idata (0x00-0xFF)"},
           Case{"d_ptr", "0x7F", "d_ptr = 0x007F (unsigned char __data *)"},
           Case{"d_ptr", "0x80", "0x80 is outside data (0x00-0x7F)"},
           Case{"p_ptr", "0x100", "0x100 is outside pdata (0x00-0xFF)"},
           Case{"c_ptr", "0x1FFF", "c_ptr = 0x1FFF (unsigned char __code *)"},
           Case{"c_ptr", "-1", "-1 is outside code (0x0000-0xFFFF)"},
       }) {
    const std::string error = p.Assign(c.expression, c.value, t, frame);
    const std::string shown = error.empty() ? Print(p, t, frame, c.expression) : error;
    EXPECT_EQ(shown.substr(0, std::strlen(c.result)), c.result) << c.expression << " = " << c.value;
  }
  // A tag SDCC does not write names no space: the value must name one.
  const auto g = p.Evaluate("g_ptr", t, frame).value;
  ASSERT_TRUE(g);
  const uint8_t junk = 0xFF;
  t.Write(g->location.space, static_cast<uint16_t>(g->location.address + 2), std::span(&junk, 1));
  EXPECT_EQ(p.Assign("g_ptr", "0x30", t, frame),
            "the pointer's tag 0xFF names no space: give one, as in 0x30 (xdata)");
  EXPECT_EQ(p.Assign("g_ptr", "0x30 (pdata)", t, frame), "");
  EXPECT_EQ(t.Read(g->location.space, g->location.address, 3),
            (std::vector<uint8_t>{0x30, 0, 0x60}));
}

TEST(CdbPrograms, LocalsAndParametersInScope) {
  const Program p = Load("small", "shapes");
  S51Target t(Built("small", "shapes.ihx"), AddressOf(p, "shapes_util.c", "h_line"));
  ASSERT_TRUE(t.Ok());
  const auto frame = p.CurrentFrame(t, t.Code());
  ASSERT_NE(frame.function, nullptr);
  EXPECT_EQ(frame.function->name, "area_of");
  std::vector<std::string> names;
  for (const auto* s : p.LocalsAt(frame.pc)) names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{"r", "w", "h"}));
  EXPECT_EQ(Print(p, t, frame, "r->b.x"), "r->b.x = 30 (int)");
  EXPECT_EQ(Print(p, t, frame, "r->a.y"), "r->a.y = 2 (int)");
  EXPECT_EQ(Print(p, t, frame, "w"), "w = 29 (int)");
  // Expressions over parameters and locals in registers.
  EXPECT_EQ(Print(p, t, frame, "r->b.x - r->a.x == w"), "r->b.x - r->a.x == w = 1 (int)");
  EXPECT_EQ(Print(p, t, frame, "&r->b"), "&r->b = 0x0016 (struct point __xdata *)");
  EXPECT_EQ(Print(p, t, frame, "r[0].colour[2] + w"), "r[0].colour[2] + w = 157 (int)");
  EXPECT_EQ(Print(p, t, frame, "&w").substr(0, 30), "error: w lives in registers (r");
  EXPECT_EQ(Print(p, t, frame, "h + 1"), "error: h is optimised away (SDCC keeps it nowhere)");
  EXPECT_EQ(Print(p, t, frame, "h"), "h = <optimised away (SDCC keeps it nowhere)> (int)");
  EXPECT_EQ(Print(p, t, frame, "calls"), "calls = 1 (int)");  // the module's static
  EXPECT_EQ(
      Print(p, t, frame, "counter"), "error: no symbol counter in scope at 0x" + [&] {
        char at[8];
        std::snprintf(at, sizeof at, "%04X", frame.pc);
        return std::string(at);
      }());
}

// The lines of the test programs' sources, as a front end gives them.
Program::SourceLines SourcesOfTests() {
  auto files = std::make_shared<std::map<std::string, std::vector<std::string>>>();
  return [files](const std::string& file) -> const std::vector<std::string>* {
    auto& lines = (*files)[file];
    if (lines.empty()) {
      std::istringstream in(Text(std::string(kSources) + "/" + file));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines.empty() ? nullptr : &lines;
  };
}

// The locals SDCC overlays have address records only: typed from their
// declarations in the C source, each where the .rst listing puts it and
// holding what s51 holds there; one whose declaration cannot be read
// (a length a macro gives) as its bytes.
TEST(CdbPrograms, OverlaidLocalsTakeTheirTypesFromTheSource) {
  Program p = Load("small", "sensor");
  p.DeclareFromSource(SourcesOfTests());
  S51Target t(Built("small", "sensor.ihx"), AddressOf(p, "sensor.c", "sum_done"));
  ASSERT_TRUE(t.Ok());
  const auto frame = p.CurrentFrame(t, t.Code());
  ASSERT_NE(frame.function, nullptr);
  EXPECT_EQ(frame.function->name, "sum_xdata");
  const std::string rst = Text(Built("small", "sensor.rst"));
  struct Case {
    const char* name;
    const char* label;  // of the .rst
    const char* shown;
    bool parameter;
  };
  for (const auto& c : {
           Case{"from", "_sum_xdata_from_65536_1", "from = 0x0001 (int __xdata *)", true},
           Case{"count", "_sum_xdata_PARM_2", "count = 8 '\\x08' (unsigned char)", true},
           Case{"p", "_sum_xdata_p_65536_2", "p = 0x0011 (int __xdata *)", false},
           Case{"n", "_sum_xdata_n_65536_2", "n = 8 '\\x08' (unsigned char)", false},
           Case{"acc", "_sum_xdata_acc_65536_2", "acc = 92 (long)", false},
           Case{"first", "_sum_xdata_first_65536_2", "first = 1 (int)", false},
           Case{"odd", "_sum_xdata_odd_65536_2", "odd = 4 '\\x04' (unsigned char)", false},
           Case{"best", "_sum_xdata_best_65536_2",
                "best = {value = 22, flags = 7 '\\x07'} (struct reading)", false},
           Case{"window", "_sum_xdata_window_65536_2",
                "window = {13 '\\r', 16 '\\x10', 19 '\\x13', 22 '\\x16'} (unsigned char [4])",
                false},
           Case{"tag", "_sum_xdata_tag_65536_2",
                "tag = 0x6F 0x6B 0x10 (type not in the debug information)", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Print(p, t, frame, c.name), c.shown);
    const debug::Symbol* s = p.Lookup(c.name, frame.pc);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->placedOnly);
    EXPECT_EQ(s->parameter, c.parameter);
    // Where the listing puts it, and what s51 holds there.
    const std::regex label("\n\\s+([0-9A-F]{6})\\s+\\d+ " + std::string(c.label) + ":");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rst, m, label)) << c.label;
    const auto address = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
    const auto v = p.Evaluate(c.name, t, frame).value;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->location.space, MemorySpace::kIdata);
    EXPECT_EQ(v->location.address, address);
    const uint32_t size = v->rawBytes ? 3 : v->type.size;
    const auto bytes = t.Read(MemorySpace::kIdata, address, size);
    if (v->integer && !v->type.chain.empty() && !IsPointer(v->type.chain.front().kind)) {
      int64_t raw = 0;
      for (std::size_t i = bytes.size(); i-- > 0;) raw = raw << 8 | bytes[i];
      EXPECT_EQ(*v->integer, raw);
    }
  }
  // Every one listed, SDCC's temporaries not.
  std::vector<std::string> names;
  for (const auto* s : p.LocalsAt(frame.pc)) names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{"from", "count", "p", "n", "acc", "first", "odd",
                                             "even", "best", "tag", "window"}));
  // Without the source: the bytes, each as many as the next is placed after it.
  const Program bare = Load("small", "sensor");
  EXPECT_EQ(Print(bare, t, frame, "acc"),
            "acc = 0x5C 0x00 0x00 0x00 (type not in the debug information)");
  EXPECT_EQ(Print(bare, t, frame, "n"), "n = 0x08 (type not in the debug information)");
}

// A struct of bit fields (each at its byte's offset 0) is a struct; a bit
// is read from the bit space where the .cdb places it, and where it does
// not (SDCC 4.2 writes no address record for bits) it is said so, not
// called optimised away.
TEST(CdbPrograms, BitFieldStructsAndBits) {
  const Program p = Load("small", "sensor");
  S51Target t(Built("small", "sensor.ihx"), AddressOf(p, "sensor.c", "sum_done"));
  ASSERT_TRUE(t.Ok());
  const auto frame = p.CurrentFrame(t, t.Code());
  EXPECT_EQ(Print(p, t, frame, "g_status"),
            "g_status = {ready = 1, mode = 5, error = 2} (struct status)");
  EXPECT_EQ(Print(p, t, frame, "g_ready"), "g_ready = <not placed by SDCC> (__bit)");
  // Placed: bit 0 of the bit space, where the linker's map has it.
  const std::string sym = Text(Built("small", "sensor.sym"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sym, m, std::regex("G\\$g_ready\\$0_0\\$0\\s+=\\s+([0-9A-F]+)")));
  const auto bit = std::stoul(m[1], nullptr, 16);
  const Program placed =
      Program::Parse(Text(Built("small", "sensor.cdb")) + "L:G$g_ready$0_0$0:" + m[1].str() + "\n")
          .program;
  const uint8_t byte = t.Read(MemorySpace::kIdata, static_cast<uint16_t>(0x20 + bit / 8), 1).at(0);
  EXPECT_EQ(Print(placed, t, frame, "g_ready"),
            "g_ready = " + std::to_string((byte >> (bit % 8)) & 1) + " (__bit)");
  EXPECT_EQ(Print(placed, t, frame, "g_ready"), "g_ready = 1 (__bit)");
  // A union of bit fields stays one.
  const auto u = Program::Parse(
      "M:m\nT:Fm$u[({0}S:S$a$0_0$0({1}SB0$3:U),Z,0,0)({0}S:S$b$0_0$0({1}SB0$5:U),Z,0,0)]\n");
  ASSERT_EQ(u.program.structs.size(), 1u);
  EXPECT_TRUE(u.program.structs[0].isUnion);
  EXPECT_FALSE(p.FindStruct("status")->isUnion);
}

// Reentrant by keyword and with --stack-auto (every function, the
// library's too).
class Recursion : public ::testing::TestWithParam<const char*> {};

TEST_P(Recursion, BacktraceListsEveryLevel) {
  const char* model = GetParam();
  const Program p = Load(model, "recurse");
  S51Target t(Built(model, "recurse.ihx"), AddressOf(p, "recurse.c", "base"));
  ASSERT_TRUE(t.Ok());
  const auto b = p.Unwind(t, t.Code());
  EXPECT_EQ(b.incomplete, "");
  // Reading each function's code through the target finds the same frames.
  const auto read = p.Unwind(t);
  ASSERT_EQ(read.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < b.frames.size(); ++i) {
    EXPECT_EQ(read.frames[i].pc, b.frames[i].pc) << i;
    EXPECT_EQ(read.frames[i].bp, b.frames[i].bp) << i;
    EXPECT_EQ(read.frames[i].savedRegisters, b.frames[i].savedRegisters) << i;
  }
  std::vector<std::string> frames;
  for (const auto& f : b.frames) {
    std::string text = f.function != nullptr ? f.function->name : "?";
    if (f.function != nullptr && f.function->name == "fact") {
      text += "(" + Print(p, t, f, "n") + ")";
    }
    frames.push_back(text);
  }
  EXPECT_EQ(frames,
            (std::vector<std::string>{
                "fact(n = 1 '\\x01' (unsigned char))", "fact(n = 2 '\\x02' (unsigned char))",
                "fact(n = 3 '\\x03' (unsigned char))", "fact(n = 4 '\\x04' (unsigned char))",
                "fact(n = 5 '\\x05' (unsigned char))", "main"}));
  // Each outer frame returns into the line of its call.
  const uint32_t recurse = LineOf("recurse.c", "recurse");
  for (std::size_t i = 1; i + 1 < b.frames.size(); ++i) {
    EXPECT_EQ(p.LineAt(static_cast<uint16_t>(b.frames[i].pc - 1))->line, recurse) << i;
  }
  EXPECT_EQ(p.LineAt(static_cast<uint16_t>(b.frames.back().pc - 1))->line,
            LineOf("recurse.c", "call_fact"));
}

TEST_P(Recursion, BacktraceThroughStackParametersAndAnInterrupt) {
  const char* model = GetParam();
  const Program p = Load(model, "recurse");
  {
    S51Target t(Built(model, "recurse.ihx"), AddressOf(p, "recurse.c", "sum_base"));
    ASSERT_TRUE(t.Ok());
    const auto b = p.Unwind(t);
    ASSERT_EQ(b.frames.size(), 5u) << b.incomplete;
    // acc is a stack parameter, found through each frame's _bp.
    const char* accs[] = {"acc = 106 (int)", "acc = 105 (int)", "acc = 103 (int)",
                          "acc = 100 (int)"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(b.frames[i].function->name, "depth_sum");
      EXPECT_EQ(Print(p, t, b.frames[i], "acc"), accs[i]) << i;
    }
    EXPECT_EQ(Print(p, t, b.frames[0], "level"), "level = 0 (int)");
    // level lives in registers that no outer frame saved before its call
    // (it is not needed after it): said, not made up.
    EXPECT_EQ(Print(p, t, b.frames[1], "level"),
              "level = <in registers, which hold another frame's values here> (int)");
  }
  S51Target t(Built(model, "recurse.ihx"), AddressOf(p, "recurse.c", "isr"));
  ASSERT_TRUE(t.Ok());
  const auto b = p.Unwind(t, t.Code());
  ASSERT_EQ(b.frames.size(), 2u) << b.incomplete;
  EXPECT_EQ(b.frames[0].function->name, "timer0_isr");
  EXPECT_TRUE(b.frames[0].function->isInterrupt);
  EXPECT_EQ(b.frames[1].function->name, "main");
}

INSTANTIATE_TEST_SUITE_P(Models, Recursion, ::testing::Values("small", "stackauto"));

// Stopped in a function that the timer 0 handler calls, the handler having
// come in the loop that main runs two calls deep: the interrupted frame's
// pc is where the handler returns to, so its line is that pc's own.
TEST(CdbPrograms, BacktraceFromAnInterruptHandlerToMain) {
  const Program p = Load("small", "irq");
  S51Target t(Built("small", "irq.ihx"), AddressOf(p, "irq.c", "in_count"));
  ASSERT_TRUE(t.Ok());
  const auto b = p.Unwind(t, t.Code());
  EXPECT_EQ(b.incomplete, "");
  std::vector<std::string> names;
  for (const auto& f : b.frames) names.push_back(f.function != nullptr ? f.function->name : "?");
  ASSERT_EQ(names, (std::vector<std::string>{"count_tick", "t0_isr", "spin", "run", "main"}));
  const auto lineOf = [&](const debug::Frame& f) {
    const auto* l = p.LineAt(f.LinePc());
    return l != nullptr ? l->line : 0;
  };
  EXPECT_EQ(lineOf(b.frames[0]), LineOf("irq.c", "in_count"));
  EXPECT_EQ(lineOf(b.frames[1]), LineOf("irq.c", "isr_call"));
  EXPECT_FALSE(b.frames[1].interrupted);
  const debug::Frame& spin = b.frames[2];
  EXPECT_TRUE(spin.interrupted);
  EXPECT_TRUE(spin.pc >= *spin.function->entry && spin.pc <= *spin.function->last) << spin.pc;
  // The loop's code is all its one line, its first instruction included.
  EXPECT_EQ(lineOf(spin), LineOf("irq.c", "spin"));
  EXPECT_EQ(lineOf(b.frames[3]), LineOf("irq.c", "call_spin"));
  EXPECT_EQ(lineOf(b.frames[4]), LineOf("irq.c", "call_run"));
  // An interrupted frame that starts a line: pc - 1 would be the line of
  // another function.
  debug::Frame top = spin;
  top.pc = *spin.function->entry;
  EXPECT_EQ(p.LineAt(top.LinePc())->line, LineOf("irq.c", "spin"));
  top.interrupted = false;
  EXPECT_NE(p.FunctionAt(top.LinePc()), spin.function);
}

// The calls of an .rst listing: the address after each LCALL and whom it
// calls ("_sum_r").
std::map<uint16_t, std::string> RstCalls(const std::string& path) {
  std::map<uint16_t, std::string> out;
  std::istringstream in(Text(path));
  const std::regex call(R"(^\s+([0-9A-F]{6}) 12 [0-9A-F]{2} [0-9A-F]{2}\s.*\tlcall\t(\S+))");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, call)) {
      out[static_cast<uint16_t>(std::stoul(m[1], nullptr, 16) + 3)] = m[2];
    }
  }
  return out;
}

// stacks.c with the library's code named by its map, as the tool loads it.
Program LoadStacks(const std::string& model) {
  Program p = Load(model, "stacks");
  const auto map = cli::SymbolTable::ReadSdccMap(Text(Built(model, "stacks.map")));
  EXPECT_EQ(map.error, "");
  p.AddRoutines(cli::RoutineSymbols(map.table));
  return p;
}

// A table of stops with their frames, in the three models, against s51
// stopped at the same address: each frame's function, line and what its
// arguments and locals hold; each outer frame of C code returns after the
// listing's call of the frame inside it.
class Stacks : public ::testing::TestWithParam<const char*> {};

TEST_P(Stacks, EveryStopUnwindsToMain) {
  const std::string model = GetParam();
  const Program p = LoadStacks(model);
  const auto calls = RstCalls(Built(model, "stacks.rst"));
  struct Expected {
    const char* function;  // "??": a library static the map does not name
    const char* line;      // the marker of the frame's line; none in library code
    std::vector<std::pair<const char*, const char*>> values;
    bool interrupted = false;
  };
  struct Stop {
    const char* at;  // a marker, or a function whose entry the stop is at
    std::vector<Expected> frames;
  };
  const auto sum = [](const char* line, const char* n, const char* here) {
    return Expected{"sum_r", line, {{"n", n}, {"here", here}}};
  };
  const std::vector<Stop> stops = {
      {"sum_base",
       {sum("sum_base", "1 '\\x01'", "{13, 1}"),
        sum("sum_recurse", "2 '\\x02'", "{11, 2}"),
        sum("sum_recurse", "3 '\\x03'", "{7, 3}"),
        sum("sum_recurse", "4 '\\x04'", "{5, 4}"),
        {"main", "call_sum", {{"v", "{5, 7, 11, 13}"}}}}},
      {"putchar",
       {{"putchar", "", {}},
        {"??", "", {}},  // vprintf's put_char_to_stdout
        {"??", "", {}},  // printf_large's output_char
        {"_print_format", "", {}},
        {"printf", "", {}},
        {"main", "call_printf", {{"v", "{5, 7, 11, 13}"}}}}},
      {"in_count",
       {{"count_tick", "in_count", {}},
        {"t0_isr", "isr_call", {}},
        {"spin", "spin", {}, true},
        {"run", "call_spin", {}},
        {"main", "call_run", {}}}},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(model + " at " + stop.at);
    const debug::Function* entry = p.FindFunction(stop.at);
    const uint16_t at = entry != nullptr ? *entry->entry : AddressOf(p, "stacks.c", stop.at);
    S51Target t(Built(model, "stacks.ihx"), at);
    ASSERT_TRUE(t.Ok());
    const auto b = p.Unwind(t, t.Code());
    EXPECT_EQ(b.incomplete, "");
    ASSERT_EQ(b.frames.size(), stop.frames.size());
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const debug::Frame& f = b.frames[i];
      const Expected& e = stop.frames[i];
      ASSERT_NE(f.function, nullptr);
      EXPECT_EQ(f.function->name.empty() ? "??" : f.function->name, e.function);
      EXPECT_EQ(f.interrupted, e.interrupted);
      EXPECT_EQ(f.function->routine, *e.line == '\0' && std::string(e.function) != "putchar");
      const auto* line = p.LineAt(f.LinePc());
      if (*e.line != '\0') {
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->line, LineOf("stacks.c", e.line));
      }
      // After the listing's call of the frame inside (the library's calls
      // are not listed).
      if (i > 0 && !f.interrupted && !f.function->routine) {
        const auto call = calls.find(f.pc);
        ASSERT_NE(call, calls.end()) << f.pc;
        const debug::Function* inner = b.frames[i - 1].function;
        EXPECT_EQ(call->second, "_" + (inner->routine ? std::string("printf") : inner->name));
      }
      for (const auto& [expression, shown] : e.values) {
        EXPECT_EQ(Print(p, t, f, expression), std::string(expression) + " = " + shown + " (" +
                                                  p.Evaluate(expression, t, f).value->typeName +
                                                  ")");
      }
    }
    // Reading each function's code through the target finds the same frames.
    const auto read = p.Unwind(t);
    ASSERT_EQ(read.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
      EXPECT_EQ(read.frames[i].pc, b.frames[i].pc) << i;
      EXPECT_EQ(read.frames[i].bp, b.frames[i].bp) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Stacks, ::testing::Values("small", "large", "stackauto"));

// The map of a --debug build: labels never win, every page is read.
TEST(CdbPrograms, TheMapOfADebugBuildNamesFunctionsOnEveryPage) {
  const auto shapes = cli::SymbolTable::ReadSdccMap(Text(Built("small", "shapes.map")));
  ASSERT_EQ(shapes.error, "");
  const Program p = Load("small", "shapes");
  for (const auto& f : p.functions) {
    ASSERT_TRUE(f.entry) << f.name;
    if (f.scope != debug::Scope::kGlobal) continue;  // a static has only its label
    EXPECT_EQ(shapes.table.NameAt(*f.entry), f.name) << f.name;
    EXPECT_EQ(shapes.table.Locate(static_cast<uint16_t>(*f.entry + 1)), f.name + "+0x01");
  }
  const auto many = cli::SymbolTable::ReadSdccMap(Text(Built("small", "many.map")));
  ASSERT_EQ(many.error, "");
  const Program m = Load("small", "many");
  ASSERT_EQ(m.functions.size(), 71u);
  for (const auto& f : m.functions) {
    EXPECT_EQ(many.table.NameAt(*f.entry), f.name);
    EXPECT_EQ(many.table.Locate(static_cast<uint16_t>(*f.entry + 1)), f.name + "+0x01");
  }
}

}  // namespace
}  // namespace zq::test
