// C expressions over the debug records of the shapes program (SDCC's own
// .cdb) and a target whose memories hold known values at the addresses the
// records give: each expression's value and type, each error's column,
// whatis and ptype.
#include "expression.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "debug_programs.h"

namespace zq::test {
namespace {

using debug::MemorySpace;

// The memories of a stopped 8051; code from the program's image.
class Memories : public debug::Target {
 public:
  // A failed load is recorded as a test failure but does not stop construction, so the test goes
  // on with whatever the image then holds.
  explicit Memories(const std::string& hex) { EXPECT_TRUE(image_.LoadHexFile(hex)) << hex; }
  // Counts calls, not bytes: a read of five bytes adds one to reads. The whatis test compares this
  // counter before and after to show that memory was left alone.
  std::vector<uint8_t> Read(MemorySpace space, uint16_t address, std::size_t length) override {
    ++reads;
    std::vector<uint8_t> out;
    // The sum is computed as std::size_t, so a run past 0xFFFF does not wrap round to address 0;
    // it reaches the bounds-checked at() in At, which throws for the arrays here.
    for (std::size_t i = 0; i < length; ++i) out.push_back(At(space, address + i));
    return out;
  }
  // Goes through the same At as Read, so a value put here reads back from the same space. Writes
  // are not counted in reads.
  void Write(MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i) At(space, address + i) = bytes[i];
  }
  uint16_t Pc() override { return pc; }

  // Returns a reference so that Read and Write share one mapping from space to storage. The
  // address is std::size_t rather than uint16_t, which lets at() see an index beyond the array
  // instead of a wrapped one.
  uint8_t& At(MemorySpace space, std::size_t address) {
    switch (space) {
      case MemorySpace::kCode:
        return image_.code.at(address);
      case MemorySpace::kIdata:
        return idata_.at(address);
      case MemorySpace::kSfr:
        return sfr_.at(address);
      // Leaves the switch for the return below it, which also gives every code path a return
      // value. A space value not listed in the switch would end in xdata_ the same way.
      case MemorySpace::kXdata:
        break;
    }
    return xdata_.at(address);
  }

  // Plain public state: the fixture sets it to the frame's address so that target and frame agree
  // on where the program stopped.
  uint16_t pc = 0;
  int reads = 0;

 private:
  zq::test::Target image_;
  // The braces zero the array, so a byte that no test has put reads as 0. This holds for the other
  // two arrays as well.
  std::array<uint8_t, 256> idata_{};
  std::array<uint8_t, 256> sfr_{};
  std::array<uint8_t, 0x10000> xdata_{};
};

// Holds the debug records, the fake memories and the stopped frame that the tests pass together to
// the evaluator. GoogleTest builds a new fixture for each test, so memory written in one cannot be
// seen in another.
class Expressions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame comes first: its function is looked up from this address, and the target's pc is
    // then copied from it. Expressions are evaluated against this frame, and a name lookup that
    // fails reports the address in its message.
    frame_.pc = AddressOf(p_, "shapes.c", "after_area");
    frame_.function = p_.FunctionAt(frame_.pc);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no expression is evaluated
    // with a null function.
    ASSERT_NE(frame_.function, nullptr);
    t_.pc = frame_.pc;
    // What main has set by the line after area_of's call.
    Put("g_pt", {10, 0, 0x2E, 0xFB, 'A'});  // x = 10, y = -1234, tag 'A'
    // A generic pointer takes three bytes: address low, address high, then a tag for the space.
    // With g_pt at 0x08 and tag 0x40 it is 0x400008, the 4194312 that a cast to long gives below.
    Put("g_ptr", {static_cast<uint8_t>(Address("g_pt")), 0, 0x40});
    Put("x_pt", {7, 0, 8, 0, 0});
    // A pointer into xdata has two bytes and no tag. The high byte is written as 0, which is right
    // while x_pt lies below 0x100; the address test checks that it is at 0x1E.
    Put("x_ptr", {static_cast<uint8_t>(Address("x_pt")), 0});
    // Fills table with -4, -1, 2, 5, 8, 11, 14, 17. The cases that expect 5 all reach element 3: 3
    // * 3 - 4 = 5.
    for (uint8_t i = 0; i < 8; ++i) {
      const auto v = static_cast<uint16_t>(i * 3 - 4);
      // The cast to uint16_t gives negative values their two's complement bytes, stored low byte
      // first: -4 becomes 0xFFFC, written as FC FF. Elements are two bytes wide, hence the offset
      // i * 2.
      Put("table", {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}, i * 2u);
    }
    // Two points of five bytes and three colour bytes: a = {1, 2, 0}, b = {30, 40, 0}, colour =
    // {0xFF, 0, 0x80}. So colour[g_pt.x - 8] is colour[2], which is 128.
    Put("g_rect", {1, 0, 2, 0, 0, 30, 0, 40, 0, 0, 0xFF, 0, 0x80});
    Put("g_word", {0x34, 0x12});
    Put("g_long", {0x60, 0x79, 0xFE, 0xFF});  // -100000
    Put("g_float", {0, 0, 0x20, 0x40});       // 2.5
    Put("g_char", {'z'});
    // The byte is -5 as a signed char. Converted to unsigned int it must be sign-extended first,
    // giving 65531 and not 251.
    Put("g_neg", {0xFB});
    Put("counter", {137});
    Put("PORT1", {0x5A});
  }

  // Non-fatal on purpose of its return value: ASSERT needs a void function, so a missing symbol is
  // recorded as a failure and 0 is returned instead of dereferencing nothing.
  uint16_t Address(const char* name) {
    const auto* s = p_.Lookup(name, std::nullopt);
    EXPECT_TRUE(s && s->address) << name;
    return s && s->address ? static_cast<uint16_t>(*s->address) : 0;
  }

  // Writes raw bytes at a symbol's address plus offset, in the symbol's own space. The assertion
  // leaves only this function, so SetUp carries on with its next Put after a missing symbol.
  void Put(const char* name, std::vector<uint8_t> bytes, uint32_t offset = 0) {
    const auto* s = p_.Lookup(name, std::nullopt);
    ASSERT_TRUE(s && s->address) << name;
    // Translates the space in the debug records to the one the target reads. Whatever is not
    // xdata, SFR or code falls to idata, which is how g_pt, a __data object, gets its bytes.
    const MemorySpace space = s->space == debug::Space::kXdata  ? MemorySpace::kXdata
                              : s->space == debug::Space::kSfr  ? MemorySpace::kSfr
                              : s->space == debug::Space::kCode ? MemorySpace::kCode
                                                                : MemorySpace::kIdata;
    t_.Write(space, static_cast<uint16_t>(*s->address + offset), bytes);
  }

  // The records and the image come from the same program and the same model, which they must: the
  // addresses in the one are used to index the memories of the other.
  const debug::Program p_ = Load("small", "shapes");
  Memories t_{Built("small", "shapes.ihx")};
  debug::Frame frame_;
};

// Evaluates each expression against the memories set up above and compares the printed value, the
// type name and the kept source text.
TEST_F(Expressions, ValuesAndTypesAsCOnTheTargetsSizes) {
  // Where the linker put them (the map of the small model agrees).
  ASSERT_EQ(Address("g_pt"), 0x08);
  // These addresses appear in the expected strings below, so a changed layout stops here rather
  // than as many puzzling mismatches. They also fit together: table takes 16 bytes from 0x01,
  // g_rect 13 from 0x11, and x_pt follows at 0x1E.
  ASSERT_EQ(Address("x_pt"), 0x1E);
  ASSERT_EQ(Address("table"), 0x01);
  ASSERT_EQ(Address("g_rect"), 0x11);
  // Unlike the other objects, squares is not filled by SetUp; its values come from the loaded
  // image.
  ASSERT_EQ(Address("squares"), 0x0239);
  struct Case {
    const char* expression;
    const char* value;
    const char* type;
  };
  // Pointer steps scale by element size: &table[2] is 1 + 2 * 2 = 5, and x_ptr + 1 is 0x1E + 5 =
  // 0x23. An int has 16 bits, so 30000 + 30000 is 60000 - 65536 = -5536, while 40000 is already a
  // long and g_pt.y + 40000 stays 38766. In -1 < 1u the left side becomes 65535, so the result is
  // 0; a long can hold every unsigned int, so -1L < 1u is 1.
  for (const auto& c : {
           // Objects, members, elements, pointers.
           Case{"g_pt.y", "-1234", "int"},
           Case{"g_ptr->y", "-1234", "int"},
           Case{"(*g_ptr).x + x_ptr->y", "18", "int"},
           Case{"g_rect.colour[g_pt.x - 8]", "128 '\\x80'", "unsigned char"},
           Case{"table[g_pt.x / 5 + 1]", "5", "int"},
           Case{"squares[5] * squares[2]", "100", "int"},
           Case{"*squares", "0 '\\0'", "unsigned char"},
           Case{"counter", "137 '\\x89'", "unsigned char"},
           // Addresses in the object's space; pointer arithmetic by elements.
           Case{"&g_pt", "0x0008", "struct point __data *"},
           Case{"&table[2]", "0x0005", "int __xdata *"},
           Case{"&g_rect.b", "0x0016", "struct point __xdata *"},
           Case{"&squares[1]", "0x023A", "unsigned char __code *"},
           Case{"*&g_pt.y", "-1234", "int"},
           Case{"*(table + 3)", "5", "int"},
           Case{"(&table[1])[2]", "5", "int"},
           Case{"table + 1", "0x0003", "int __xdata *"},
           Case{"&table[5] - &table[1]", "4", "int"},
           Case{"&table[5] > &table[1]", "1", "int"},
           Case{"x_ptr + 1", "0x0023", "struct point __xdata *"},
           Case{"g_ptr == &g_pt", "1", "int"},
           // Casts: to base types and to pointers of each space.
           Case{"(long)g_pt.y", "-1234", "long"},
           Case{"(unsigned char)g_pt.y", "46 '.'", "unsigned char"},
           Case{"(signed char)200", "-56 '\\xc8'", "char"},
           Case{"(unsigned)g_neg", "65531", "unsigned int"},
           Case{"(char __xdata *)0x100", "0x0100", "unsigned char __xdata *"},
           Case{"(char __idata *)0x80", "0x0080", "unsigned char __idata *"},
           Case{"(int __code *)0x10 + 1", "0x0012", "int __code *"},
           Case{"(char *)&g_pt", "0x0008 (idata)", "unsigned char *"},
           Case{"(char *)&x_pt", "0x001E (xdata)", "unsigned char *"},
           Case{"(long)(char *)&g_pt", "4194312", "long"},
           Case{"((struct point __idata *)0x08)->y", "-1234", "int"},
           Case{"((struct point *)0x400008)->tag", "65 'A'", "unsigned char"},
           Case{"(float)g_pt.y / 4", "-308.5", "float"},
           // Literals: C's types for them.
           Case{"32767", "32767", "int"},
           Case{"32768", "32768", "long"},
           Case{"0x8000", "32768", "unsigned int"},
           Case{"0xFFFFFFFF", "4294967295", "unsigned long"},
           Case{"4000000000", "4000000000", "long long"},
           Case{"10u", "10", "unsigned int"},
           Case{"7L", "7", "long"},
           Case{"010 + 0x10 + 10", "34", "int"},
           Case{"'A'", "65", "int"},
           Case{"'\\n' + '\\x41' + '\\101' + '\\0'", "140", "int"},
           Case{"'\\''", "39", "int"},
           // Promotions and the usual arithmetic conversions.
           Case{"g_char + 1", "123", "int"},
           Case{"g_neg * g_neg", "25", "int"},
           Case{"g_pt.y + 40000", "38766", "long"},
           Case{"g_pt.x + 0xFFFF", "9", "unsigned int"},
           Case{"-1 < 1u", "0", "int"},
           Case{"-1L < 1u", "1", "int"},
           Case{"30000 + 30000", "-5536", "int"},
           Case{"g_long / 3", "-33333", "long"},
           Case{"g_long % 7", "-5", "long"},
           Case{"-g_pt.x", "-10", "int"},
           Case{"~0", "-1", "int"},
           Case{"~0u", "65535", "unsigned int"},
           Case{"!g_long", "0", "int"},
           Case{"!!g_long", "1", "int"},
           // Shifts and bitwise operators.
           Case{"x_ptr->y << 4", "128", "int"},
           Case{"1 << 15", "-32768", "int"},
           Case{"1L << 31", "-2147483648", "long"},
           Case{"1UL << 31", "2147483648", "unsigned long"},
           Case{"g_pt.y >> 4", "-78", "int"},
           Case{"g_word.w >> 8", "18", "unsigned int"},
           Case{"g_word.w & 0xFF", "52", "unsigned int"},
           Case{"g_word.w ^ 0x1234 | 5", "5", "unsigned int"},
           Case{"PORT1 & 0x0F", "10", "int"},
           // Logical operators read only the side they need.
           Case{"g_pt.x > 5 && g_pt.y < 0", "1", "int"},
           Case{"0 && *(char *)0xFF0000", "0", "int"},
           Case{"g_ptr || *(char *)0xFF0000", "1", "int"},
           Case{"g_pt.x ? g_pt.y : 0", "-1234", "int"},
           Case{"g_pt.x == 10 ? g_float : 1", "2.5", "float"},
           // Floats, rounded to single precision.
           Case{"g_float * 2", "5", "float"},
           Case{"g_float / 4", "0.625", "float"},
           Case{"g_float + g_pt.x", "12.5", "float"},
           Case{"g_float > 2", "1", "int"},
           Case{"(int)(g_float * 3)", "7", "int"},
           Case{"0.1f + 0.2", "0.300000012", "float"},
           // sizeof, of types and of expressions (never read).
           Case{"sizeof g_pt", "5", "unsigned int"},
           Case{"sizeof(struct rect)", "13", "unsigned int"},
           Case{"sizeof table", "16", "unsigned int"},
           Case{"sizeof table[0] * 3", "6", "unsigned int"},
           Case{"sizeof g_ptr", "3", "unsigned int"},
           Case{"sizeof(char __xdata *)", "2", "unsigned int"},
           Case{"sizeof(char __pdata *)", "1", "unsigned int"},
           Case{"sizeof(long)", "4", "unsigned int"},
           Case{"sizeof(float)", "4", "unsigned int"},
           Case{"sizeof(int [4])", "8", "unsigned int"},
           Case{"sizeof(unsigned long long)", "8", "unsigned int"},
           Case{"sizeof *(struct rect *)0xFF0000", "13", "unsigned int"},
       }) {
    // The result carries either a value or an error with its column; the assertion comes first
    // because the checks after it dereference the value.
    const auto r = p_.Evaluate(c.expression, t_, frame_);
    ASSERT_TRUE(r.value) << c.expression << ": " << r.error;
    EXPECT_EQ(debug::FormatBare(*r.value), c.value) << c.expression;
    EXPECT_EQ(r.value->typeName, c.type) << c.expression;
    // The value keeps the text it was computed from, unchanged.
    EXPECT_EQ(r.value->expression, c.expression);
  }
}

// Columns count from 1 and include leading spaces, so nosuch after two blanks is at column 3. When
// the text ends too early the column is one past its last character: "(g_pt.x" has seven
// characters and reports 8.
TEST_F(Expressions, ErrorsNameTheirColumn) {
  struct Case {
    const char* expression;
    std::size_t column;
    const char* error;
  };
  // The column points at the part to blame: the operator for a division by zero, the index for
  // table[8], the operand for g_pt + 1, and the opening quote for a bad literal.
  for (const auto& c : {
           Case{"g_pt.x +* 2", 9, "2 is no pointer (int)"},
           Case{"g_pt.x +", 9, "the expression ends where an operand is expected"},
           Case{"(g_pt.x", 8, ") expected (for the ( at column 1), found the end"},
           Case{"g_pt.x )", 8, "an operator or the end expected, found \")\""},
           Case{"g_pt.z", 6, "struct point has no member z"},
           Case{"g_pt.x.", 8, "a member name expected after ., found the end"},
           Case{"table[8]", 7, "table has 8 elements (0 to 7)"},
           Case{"table[g_float]", 7, "an index is an integer; g_float is float"},
           Case{"  nosuch + 1", 3, "no symbol nosuch in scope at 0x"},
           Case{"g_long << 32", 8, "a shift of 32 is outside 0 to 31 for long"},
           Case{"g_pt.x / 0", 8, "division by zero"},
           Case{"g_pt.x % (g_pt.y - g_pt.y)", 8, "remainder by zero"},
           Case{"g_float % 2", 9, "% takes integers; g_float is float"},
           Case{"~g_float", 1, "~ takes integers; g_float is float"},
           Case{"g_pt + 1", 1, "g_pt is no scalar (struct point)"},
           Case{"*g_long", 1, "g_long is no pointer (long)"},
           Case{"g_ptr + g_ptr", 7, "two pointers cannot be added"},
           Case{"&table[1] - &g_pt", 11, "pointers to different types"},
           Case{"&PORT1", 1, "PORT1 is in SFR space, which no pointer reaches"},
           Case{"&g_flag", 1, "g_flag is a bit, which no pointer reaches"},
           Case{"&3", 1, "& takes an object; 3 is a value"},
           Case{"*(char *)0xFF0000", 1,
                "(char *)0xFF0000 holds a generic pointer of no known space"},
           Case{"*(void *)g_ptr", 1, "(void *)g_ptr points to void"},
           Case{"sizeof(void)", 1, "void has no size"},
           Case{"(struct point)g_pt", 1, "a cast is to an arithmetic or pointer type"},
           Case{"(struct nosuch *)0", 9, "no struct nosuch in the debug records"},
           Case{"sizeof(char [256][257])", 19, "an array larger than the 64 KiB of a space"},
           Case{"(unsigned float)1", 2, "signed and unsigned are for integer types"},
           Case{"(char __xdata *)g_float", 1, "g_float is a float, which is no address"},
           Case{"g_pt.x = 3", 8, "an assignment changes the target: write with set var"},
           Case{"g_pt.x += 3", 8, "an assignment changes the target"},
           Case{"g_pt.x++", 7, "++ changes the target"},
           Case{"--g_pt.x", 1, "-- changes the target"},
           Case{"main(1)", 5, "calling functions is not supported"},
           Case{"1, 2", 2, "the comma operator is not supported"},
           Case{"1 ? 2", 6, ": expected (for the ? at column 3), found the end"},
           Case{"'ab'", 1, "'ab' holds more than one character"},
           Case{"'\\q'", 1, "unknown escape in '\\q'"},
           Case{"'a", 1, "a character literal without its closing '"},
           Case{"\"a\"", 1, "strings have no value here"},
           Case{"0x", 1, "0x is not a number"},
           Case{"09", 1, "09 is not a number"},
           Case{"12abc", 1, "12abc is not a number"},
           Case{"99999999999999999999", 1, "99999999999999999999 does not fit in 64 bits"},
           Case{"g_pt.x $ 1", 8, "unexpected character '$'"},
           Case{"int", 1, "a type (int) where a value is expected"},
           Case{"", 1, "the expression ends where an operand is expected"},
       }) {
    const auto r = p_.Evaluate(c.expression, t_, frame_);
    ASSERT_FALSE(r.value) << c.expression;
    // Compares just as many characters as the case gives, so an expected text may stop before a
    // part that varies, such as the address after "in scope at 0x". A shorter actual message fails
    // the comparison without throwing.
    EXPECT_EQ(r.error.substr(0, std::strlen(c.error)), c.error) << c.expression;
    EXPECT_EQ(r.column, c.column) << c.expression << ": " << r.error;
  }
  // Nesting as deep as no person types is refused, not followed.
  const auto deep = p_.Evaluate(std::string(100, '(') + "1" + std::string(100, ')'), t_, frame_);
  // The text has 100 + 1 + 100 = 201 tokens, below the limit of 256 checked further down, so it is
  // the depth that is refused here and not the length.
  EXPECT_EQ(deep.error, "the expression nests too deep");
  std::string sum = "1";
  // Also 201 tokens, but a chain of additions does not count as nesting, so it evaluates to 1 +
  // 100 = 101.
  for (int i = 0; i < 100; ++i) sum += " + 1";
  const auto flat = p_.Evaluate(sum, t_, frame_);
  ASSERT_TRUE(flat.value) << flat.error;
  EXPECT_EQ(debug::FormatBare(*flat.value), "101");
  // Extends the same string to 401 tokens, which passes the limit of 256.
  for (int i = 0; i < 100; ++i) sum += " + 1";
  const auto longer = p_.Evaluate(sum, t_, frame_);
  EXPECT_EQ(longer.error, "the expression is too long (more than 256 tokens)");
  // The caret line is indented by the two blanks before the expression plus column - 1, here 2 + 8
  // = 10 blanks, which puts it under the *.
  EXPECT_EQ(debug::PointAt("g_pt.x +* 2", 9, "2 is no pointer (int)"),
            "error at column 9: 2 is no pointer (int)\n  g_pt.x +* 2\n          ^");
}

// Finds types from the debug records alone; the target is passed in, but its read counter must not
// move.
TEST_F(Expressions, WhatisAndPtypeNeedNoMemory) {
  struct Case {
    const char* text;
    const char* type;
  };
  // The text may be an expression or a type name. Type names come back in one spelling: const is
  // dropped, a space qualifier moves behind the type it applies to, and plain char prints as
  // unsigned char.
  for (const auto& c : {
           Case{"*g_ptr", "struct point"},
           Case{"&g_rect.b", "struct point __xdata *"},
           Case{"&(*g_ptr).y", "int *"},
           Case{"table", "int [8]"},
           Case{"table + 1", "int __xdata *"},
           Case{"g_word", "union word"},
           Case{"g_char + 1", "int"},
           Case{"sizeof g_pt", "unsigned int"},
           Case{"x_ptr->y * 1.5", "float"},
           Case{"struct point", "struct point"},
           Case{"unsigned long", "unsigned long"},
           Case{"char __code * __xdata *", "unsigned char __code * __xdata *"},
           Case{"const __idata int *", "int __idata *"},
           Case{"long long", "long long"},
       }) {
    // Taken afresh for each case, so the failure message names the expression that caused the
    // read.
    const int before = t_.reads;
    const auto r = debug::TypeOfExpression(p_, c.text, t_, frame_);
    ASSERT_TRUE(r.type) << c.text << ": " << r.error;
    EXPECT_EQ(debug::WhatIs(p_, *r.type), std::string("type = ") + c.type) << c.text;
    EXPECT_EQ(t_.reads, before) << c.text;
  }
  const auto bad = debug::TypeOfExpression(p_, "struct", t_, frame_);
  // A lone struct keyword has six letters, so the missing tag is reported at column 7, one past
  // the end.
  EXPECT_EQ(bad.error, "struct needs its tag name, found the end");
  EXPECT_EQ(bad.column, 7u);

  const auto rect = debug::ParseTypeName(p_, "struct rect");
  ASSERT_TRUE(rect.type);
  // Compared whole, blanks included. The offsets follow from the sizes with no padding between
  // members: 0, 0 + 5 = 5, 5 + 5 = 10, and 10 + 3 = 13 in total.
  EXPECT_EQ(debug::Layout(p_, *rect.type),
            "/* offset |  size */  type = struct rect {\n"
            "/*      0 |     5 */    struct point a;\n"
            "/*      5 |     5 */    struct point b;\n"
            "/*     10 |     3 */    unsigned char colour[3];\n"
            "\n"
            "                        /* total size (bytes):    13 */\n"
            "                      }\n");
  // For a pointer to a struct the layout lists the members of the struct it points to, then closes
  // with the pointer's own suffix. Just one member line and the ending are checked, not the whole
  // table.
  const auto pointer = debug::TypeOfExpression(p_, "x_ptr", t_, frame_);
  ASSERT_TRUE(pointer.type);
  const std::string layout = debug::Layout(p_, *pointer.type);
  EXPECT_NE(layout.find("    unsigned char tag;\n"), std::string::npos) << layout;
  EXPECT_TRUE(layout.ends_with("} __xdata *\n")) << layout;
  // A type without members has no table: the layout is the single type line, ended by a newline.
  EXPECT_EQ(debug::Layout(p_, *debug::ParseTypeName(p_, "long").type), "type = long\n");
}

}  // namespace
}  // namespace zq::test
