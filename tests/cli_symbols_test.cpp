// The SDCC linker map reader and how addresses are shown with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "symbols.h"

namespace zq::cli {
namespace {

// The parts of a map that matter: an absolute area whose "C:" lines are
// area sizes (not addresses), code areas with their symbols, a data area.
constexpr char kMap[] = R"(ASxxxx Linker V03.00 + NoICE + sdld,  page 1.
Hexadecimal  [32-Bits]

Area                                    Addr        Size        Decimal Bytes (Attributes)
--------------------------------        ----        ----        ------- ----- ------------
CABS                                00000000    00000000 =           0. bytes (ABS,CON,CODE)

      Value  Global                              Global Defined In Module
      -----  --------------------------------   ------------------------
C:   00000034  l_CSEG
C:   00000062  s_CSEG
Area                                    Addr        Size        Decimal Bytes (Attributes)
--------------------------------        ----        ----        ------- ----- ------------
.  .ABS.                            00000000    00000000 =           0. bytes (ABS,CON)

      Value  Global                              Global Defined In Module
      -----  --------------------------------   ------------------------
     00000090  _P1                                blink
Area                                    Addr        Size        Decimal Bytes (Attributes)
--------------------------------        ----        ----        ------- ----- ------------
HOME                                00000000    00000006 =           6. bytes (REL,CON,CODE)

      Value  Global                              Global Defined In Module
      -----  --------------------------------   ------------------------
C:   00000003  __sdcc_program_startup             blink
Area                                    Addr        Size        Decimal Bytes (Attributes)
--------------------------------        ----        ----        ------- ----- ------------
CSEG                                00000062    00000034 =          52. bytes (REL,CON,CODE)

      Value  Global                              Global Defined In Module
      -----  --------------------------------   ------------------------
C:   00000074  _main                              blink
C:   00000074  _main_alias                        blink
C:   00000090  _helper                            blink
Area                                    Addr        Size        Decimal Bytes (Attributes)
--------------------------------        ----        ----        ------- ----- ------------
DSEG                                00000000    00000080 =         128. bytes (REL,CON)

      Value  Global                              Global Defined In Module
      -----  --------------------------------   ------------------------
D:   00000008  _counter                           blink
)";

SymbolTable Read(const std::string& text) {
  auto r = SymbolTable::ReadSdccMap(text);
  EXPECT_EQ(r.error, "");
  return std::move(r.table);
}

TEST(SdccMap, ReadsCodeSymbolsOfCodeAreasOnly) {
  const auto t = Read(kMap);
  std::vector<std::string> names;
  for (const auto& s : t.Symbols()) names.push_back(s.name);
  // No area sizes (l_CSEG), no SFRs (_P1), no data (_counter).
  EXPECT_EQ(names, (std::vector<std::string>{"__sdcc_program_startup", "_main", "_main_alias",
                                             "_helper"}));
  ASSERT_EQ(t.Areas().size(), 2u);
  EXPECT_EQ(t.Areas()[1].name, "CSEG");
}

TEST(SdccMap, FindsNamesWithOrWithoutTheUnderscore) {
  const auto t = Read(kMap);
  struct Case {
    const char* name;
    std::optional<uint16_t> address;
  };
  for (const auto& c :
       {Case{"main", 0x74}, Case{"_main", 0x74}, Case{"helper", 0x90},
        Case{"_sdcc_program_startup", 3}, Case{"__sdcc_program_startup", 3},
        Case{"counter", std::nullopt}, Case{"P1", std::nullopt}, Case{"l_CSEG", std::nullopt},
        Case{"", std::nullopt}, Case{"_", std::nullopt}, Case{"mai", std::nullopt}}) {
    EXPECT_EQ(t.Find(c.name), c.address) << c.name;
  }
}

TEST(SdccMap, DescribesAddressesBySymbolAndOffsetInsideTheirArea) {
  const auto t = Read(kMap);
  struct Case {
    uint16_t address;
    const char* text;
  };
  for (const auto& c : {
           Case{0x0074, "0x0074 <main>"},  // the first name at an address
           Case{0x0082, "0x0082 <main+0x0e>"},
           Case{0x0090, "0x0090 <helper>"},
           Case{0x0095, "0x0095 <helper+0x05>"},
           Case{0x0062, "0x0062 <CSEG>"},  // before the area's first symbol
           Case{0x0070, "0x0070 <CSEG+0x0e>"},
           Case{0x0005, "0x0005 <_sdcc_program_startup+0x02>"},
           Case{0x0000, "0x0000 <HOME>"},
           Case{0x0096, "0x0096"},  // past the end of CSEG: no area
           Case{0xFFFF, "0xFFFF"},
       }) {
    EXPECT_EQ(t.Describe(c.address), c.text);
  }
  EXPECT_EQ(t.NameAt(0x74), "main");
  EXPECT_EQ(t.NameAt(0x75), std::nullopt);
}

TEST(SdccMap, RefusesTextThatIsNoMapAndBadAreaLines) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string header = "Area   Addr   Size   Decimal Bytes (Attributes)\n-----  ----  ----\n";
  for (const auto& c : {
           Case{"empty", "", "not an SDCC linker map (it has no area table)"},
           Case{"intel_hex", ":03000000020006F5\n:00000001FF\n",
                "not an SDCC linker map (it has no area table)"},
           Case{"binary", std::string("\0\xff\x01\n\n", 5),
                "not an SDCC linker map (it has no area table)"},
           Case{"cut_area_line", header + "CSEG 00000062\n",
                "line 3: not an area line of a linker map"},
           Case{"bad_hex", header + "CSEG 0000zz62 00000034 = 52. bytes (CODE)\n",
                "line 3: not an area line of a linker map"},
       }) {
    EXPECT_EQ(SymbolTable::ReadSdccMap(c.text).error, c.error) << c.name;
  }
}

TEST(SdccMap, SkipsSymbolsBeyondSixteenBitsAndOddLines) {
  const auto t = Read(
      "Area Addr Size Decimal Bytes (Attributes)\n----- ---- ----\n"
      "CSEG 00000000 00010000 = 65536. bytes (REL,CON,CODE)\r\n"
      "C:   00010074  _banked\r\n"
      "C:   zz  _bad\r\n"
      "C:\r\n"
      "C:   0000FFFF  _last\r\n");
  ASSERT_EQ(t.Symbols().size(), 1u);
  EXPECT_EQ(t.Describe(0xFFFF), "0xFFFF <last>");
}

// A --debug build's map: compiler labels share the addresses of functions
// and lie between them; a long area goes on over pages that repeat its line.
std::string Page(int number, const std::string& area, const std::string& symbols) {
  return "\f ASxxxx Linker V03.00 + NoICE + sdld,  page " + std::to_string(number) +
         ".\nHexadecimal  [32-Bits]\n\n"
         "Area                                    Addr        Size        Decimal Bytes "
         "(Attributes)\n--------------------------------        ----        ----        "
         "------- ----- ------------\n" +
         area +
         "\n\n      Value  Global                              Global Defined In Module\n"
         "      -----  --------------------------------   ------------------------\n" +
         symbols;
}

const std::string kCseg =
    "CSEG                                00000062    000000E4 =         228. bytes "
    "(REL,CON,CODE)";

TEST(SdccMap, CompilerLabelsNeverNameAnAddressAFunctionCovers) {
  const auto t = Read(Page(1, kCseg,
                           "C:   00000062  A$main$169                         main\n"
                           "C:   00000062  C$main.c$14$0_0$3                  main\n"
                           "C:   00000062  G$fact$0$0                         main\n"
                           "C:   00000062  _fact                              main\n"
                           "C:   00000064  A$main$170                         main\n"
                           "C:   00000066  C$main.c$15$1_0$3                  main\n"
                           "C:   0000009C  XG$fact$0$0                        main\n"
                           "C:   0000009D  A$main$223                         main\n"
                           "C:   0000009D  _main                              main\n"
                           "C:   000000A0  A$main$224                         main\n"));
  struct Case {
    uint16_t address;
    const char* text;
  };
  for (const auto& c : {Case{0x62, "0x0062 <fact>"}, Case{0x64, "0x0064 <fact+0x02>"},
                        Case{0x67, "0x0067 <fact+0x05>"}, Case{0x9C, "0x009C <fact+0x3a>"},
                        Case{0x9D, "0x009D <main>"}, Case{0xA1, "0x00A1 <main+0x04>"}}) {
    EXPECT_EQ(t.Describe(c.address), c.text);
  }
  EXPECT_EQ(t.NameAt(0x62), "fact");
  EXPECT_EQ(t.NameAt(0x64), std::nullopt);  // a label alone names nothing
  EXPECT_EQ(t.NameAt(0xA0), std::nullopt);
  EXPECT_EQ(t.Find("A$main$224"), 0xA0);  // yet it can still be typed
}

TEST(SdccMap, ReadsEveryPageOfAnAreaThatGoesOnOverPages) {
  std::string map;
  // 70 functions of 3 bytes over pages of 20 lines, the way sdld breaks them.
  std::string symbols;
  int page = 1;
  for (int i = 0; i < 70; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "C:   %08X  _f%-31d main\n", 0x62 + 3 * i, i);
    symbols += line;
    if (i % 20 == 19) {
      map += Page(page++, kCseg, symbols);
      symbols.clear();
    }
  }
  map += Page(page, kCseg, symbols + "C:   00000134  _main                              main\n");
  const auto t = Read(map);
  ASSERT_EQ(t.Areas().size(), 1u);  // one area, however many pages
  EXPECT_EQ(t.Describe(0x0134), "0x0134 <main>");
  EXPECT_EQ(t.Describe(0x0135), "0x0135 <main+0x01>");
  EXPECT_EQ(t.Describe(0x0062 + 3 * 50 + 1), "0x00F9 <f50+0x01>");
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(t.NameAt(static_cast<uint16_t>(0x62 + 3 * i)), "f" + std::to_string(i));
  }
}

TEST(SdccMap, ReadsMapsWithEveryLineEnd) {
  const std::string lf =
      Page(1, kCseg, "C:   00000074  _main   blink\nC:   00000090  _helper  b\n");
  for (const char* end : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (const char ch : lf) {
      if (ch == '\n') {
        text += end;
      } else {
        text += ch;
      }
    }
    auto r = SymbolTable::ReadSdccMap(text);
    ASSERT_EQ(r.error, "") << int(end[0]) << end[1];
    EXPECT_EQ(r.table.Find("main"), 0x74);
    EXPECT_EQ(r.table.Describe(0x0091), "0x0091 <helper+0x01>");
  }
}

TEST(SdccMap, EscapesControlCharactersAndTakesTheEscapedNameBack) {
  // A name that would set the terminal's title, and one with a DEL and a
  // byte above ASCII.
  const auto t = Read(Page(1, kCseg,
                           "C:   00000074  _ti\x1b]0;owned\x07tle  blink\n"
                           "C:   00000080  _a\x7f\xe9z  blink\n"));
  EXPECT_EQ(t.Describe(0x0075), "0x0075 <ti\\x1b]0;owned\\x07tle+0x01>");
  EXPECT_EQ(t.NameAt(0x80), "a\\x7f\\xe9z");
  EXPECT_EQ(t.Find("ti\\x1b]0;owned\\x07tle"), 0x74);
  EXPECT_EQ(t.Find("a\\x7f\\xe9z"), 0x80);
  EXPECT_EQ(EscapeControls("back\\slash"), "back\\\\slash");
}

TEST(SdccMap, WarnsOnceOfDuplicatesAndLeavesOutNamesThatReadAsNumbers) {
  auto r = SymbolTable::ReadSdccMap(Page(1, kCseg,
                                         "C:   00000070  _twice  a\n"
                                         "C:   00000080  _twice  b\n"
                                         "C:   00000090  _twice  c\n"
                                         "C:   000000A0  0x10    d\n"
                                         "C:   000000A4  16      d\n"
                                         "C:   000000A8  _0x20   d\n"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "symbol _twice is defined at 0x0070 and at 0x0080; twice means 0x0070",
                            "symbol 0x10 at 0x00A0 looks like a number, which it cannot be told "
                            "from; left out",
                            "symbol 16 at 0x00A4 looks like a number, which it cannot be told "
                            "from; left out"}));
  const auto& t = r.table;
  EXPECT_EQ(t.Find("twice"), 0x70);
  EXPECT_EQ(t.Describe(0x0085), "0x0085 <twice+0x15>");
  EXPECT_EQ(t.Describe(0x00A2), "0x00A2 <twice+0x32>");
  // "_0x20" keeps its underscore, so what is shown is typed back.
  EXPECT_EQ(t.NameAt(0xA8), "_0x20");
  EXPECT_EQ(t.Find("_0x20"), 0xA8);
}

TEST(SdccMap, DataSymbolsByTheKindOfTheirArea) {
  const auto t = Read(
      Page(
          1,
          ".  .ABS.                            00000000    00000000 =           0. bytes (ABS,CON)",
          "     00000090  _P1x                               main\n") +
      Page(
          2,
          "DSEG                                00000000    0000007C =         124. bytes (REL,CON)",
          "     00000008  G$g_pt$0_0$0                       main\n"
          "     00000008  _g_pt                              main\n") +
      Page(3,
           "XSEG                                00000001    0000000A =          10. bytes "
           "(REL,CON,XDATA)",
           "D:   00000001  _table                             main\n") +
      Page(4, kCseg, "C:   00000062  _main  main\n"));
  using Kind = SymbolTable::DataKind;
  EXPECT_EQ(t.FindData("g_pt", Kind::kInternal), 0x08);
  EXPECT_EQ(t.FindData("_g_pt", Kind::kInternal), 0x08);
  EXPECT_EQ(t.FindData("g_pt", Kind::kExternal), std::nullopt);
  EXPECT_EQ(t.FindData("table", Kind::kExternal), 0x01);
  EXPECT_EQ(t.FindData("P1x", Kind::kAbsolute), 0x90);
  EXPECT_EQ(t.Find("g_pt"), std::nullopt);  // not a code symbol
  EXPECT_EQ(t.Find("main"), 0x62);
}

// The sample's own map, as SDCC wrote it.
TEST(SdccMap, ReadsTheSampleMap) {
  std::ifstream in(ZQ_SAMPLE_MAP);
  std::stringstream text;
  text << in.rdbuf();
  const auto t = Read(text.str());
  EXPECT_EQ(t.Find("main"), 0x0074);
  EXPECT_EQ(t.Find("pattern"), 0x0096);
  EXPECT_EQ(t.Describe(0x0003), "0x0003 <_sdcc_program_startup>");
  EXPECT_EQ(t.Describe(0x0082), "0x0082 <main+0x0e>");
}

}  // namespace
}  // namespace zq::cli
