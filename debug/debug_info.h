// Source-level debug information of an SDCC program, read from the .cdb
// file that `sdcc --debug` writes (the linked program's .cdb holds the
// records of every module and the linker's addresses).
//
// Pure: nothing here opens a port or a file. A debugger front end (the
// command-line tool, the DAP server) gives the text of the .cdb to
// `Program::Parse` and reaches the target through the small `Target`
// interface, so everything here is tested with a fake target.
//
// The record set (one record a line, the first character its kind):
//   M:module                                   a module begins
//   F:G$name$level$block(type),space,...       a function: scope, return
//                                              type, interrupt, bank
//   S:{G|Fmodule|Lmodule.function}$name$level$block({size}chain:sign),
//       space,onstack,offset[,[regs]]          a symbol and where it lives
//   T:Fmodule$name[({offset}S:S$member$...(type),Z,0,0)...]
//                                              a struct or union's members
//   L:C$file.c$line$level_block$n:ADDR         a C line's first address
//   L:A$module$line:ADDR                       an assembler line's address
//   L:G$func$0$0:ADDR, L:XG$func$0$0:ADDR      a function's first and last
//                                              (RET) address (F/XF: static)
//   L:{G|F|L}...$name$level$block:ADDR         a symbol's linked address
// Unknown kinds are skipped; a line that cannot be read is named by its
// line number in the diagnostics and the rest is still read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "isa8051/chip.h"

namespace zq::debug {

// ---------------------------------------------------------------- types

// One element of SDCC's type chain, outermost first: "DA5d,SI:S" is an
// array of 5 ints; "DG,STpoint:S" a generic pointer to struct point.
struct TypeElement {
  enum class Kind {
    kArray,           // DA<n>d: `count` elements of the rest of the chain
    kFunction,        // DF: the rest is the return type
    kGenericPointer,  // DG: 3 bytes (address low, high, space tag)
    kCodePointer,     // DC: 2 bytes into code
    kXdataPointer,    // DX: 2 bytes into xdata
    kDataPointer,     // DD: 1 byte into internal RAM (data)
    kIdataPointer,    // DI: 1 byte into internal RAM (idata)
    kPagedPointer,    // DP: 1 byte into a page of xdata
    kEepromPointer,   // DE and other pointer kinds SDCC may add: 2 bytes
    kChar,            // SC
    kShort,           // SS
    kInt,             // SI
    kLong,            // SL
    kLongLong,        // SD
    kFloat,           // SF
    kVoid,            // SV
    kStruct,          // ST<name>
    kSbit,            // SX: a bit of SFR space
    kBitField,        // SB<offset>$<width>: `bitOffset`, `count` bits
  };
  Kind kind = Kind::kVoid;
  uint32_t count = 0;      // array length, or bit-field width
  uint32_t bitOffset = 0;  // bit-field position
  std::string name;        // struct name for kStruct
};

// Whether an element of the chain is a pointer of some space.
bool IsPointer(TypeElement::Kind kind);

struct Type {
  uint32_t size = 0;  // bytes the whole object takes ({size})
  std::vector<TypeElement> chain;
  bool isSigned = false;  // the ":S" or ":U" of the basic type
  // A struct member's own type: a one-bit field there is a bit-field of the
  // struct, not a __bit variable, though SDCC writes both as SB0$1.
  bool member = false;

  [[nodiscard]] bool Empty() const { return chain.empty(); }
  // The chain from element `from` on (what an array holds, what a pointer
  // points to), with the size SDCC gives it (the front element's).
  [[nodiscard]] Type Rest(const struct Program& program, std::size_t from = 1) const;
};

struct Member {
  std::string name;
  uint32_t offset = 0;  // bytes from the start of the struct
  Type type;
};

struct StructType {
  std::string name;
  std::string module;  // the module whose T: record this is
  std::vector<Member> members;
  bool isUnion = false;  // every member at offset 0 and more than one
};

// ---------------------------------------------------------------- symbols

// SDCC's address space codes.
enum class Space : char {
  kExternalStack = 'A',
  kInternalStack = 'B',
  kCode = 'C',
  kCodeStatic = 'D',
  kData = 'E',   // internal RAM, directly addressed (lower 128)
  kXdata = 'F',  // external RAM
  kIdata = 'G',  // internal RAM, indirectly addressed
  kBit = 'H',    // bit-addressable
  kSfr = 'I',
  kSbit = 'J',
  kRegister = 'R',
  kNone = 'Z',
};

enum class Scope { kGlobal, kFile, kLocal };

struct Symbol {
  Scope scope = Scope::kGlobal;
  std::string module;    // the module of an F or L scope ("main" of Fmain, Lmain.f)
  std::string function;  // the function of an L scope
  std::string name;
  uint32_t level = 0;     // nesting level (the first number of "1_0")
  uint32_t sublevel = 0;  // the second
  uint32_t block = 0;
  Type type;
  Space space = Space::kNone;
  bool onStack = false;
  int32_t stackOffset = 0;             // bytes from the frame's _bp
  std::vector<std::string> registers;  // "r6", "r7": low byte first
  std::optional<uint32_t> address;     // from the linker's L: record
  std::size_t line = 0;                // of the .cdb, for messages
  // One of its function's parameters (not a local of the body): from the
  // function's header in the C source where it was read, else from the
  // blocks SDCC numbers (the parameters' block comes before the body's).
  bool parameter = false;
  uint32_t position = 0;  // a parameter's place in the header, from 1 (0: not known)
  // Placed by an address record alone: SDCC writes no symbol record for
  // the locals it overlays (small model), only "L:Lmodule.f$name$1_0$2:0E".
  // Such a local is in internal RAM; `type` is what its declaration in the
  // C source says (`declaredAt` names the line), else it has no chain and
  // `type.size` is the bytes up to the next local placed after it.
  bool placedOnly = false;
  std::string declaredAt;  // "sensor.c:9"

  // A name SDCC made, not the program: string literals (__str_0), the
  // initial values of xdata variables (__xinit_x).
  [[nodiscard]] bool CompilerMade() const;
  // A local that lives nowhere: SDCC kept it in no register and no memory
  // (it was optimised away).
  [[nodiscard]] bool OptimisedAway() const;
};

struct Function {
  std::string name;
  std::string module;
  Scope scope = Scope::kGlobal;
  Type type;  // DF and the return type
  bool isInterrupt = false;
  uint32_t interruptNumber = 0;
  uint32_t registerBank = 0;
  bool reentrant = false;  // its locals live on the stack (onStack/stack use)
  // Code the records say nothing of (the libraries'), known by the linker
  // map's name for it (empty where none names it): no lines, no symbols.
  bool routine = false;
  std::optional<uint16_t> entry;  // L:G$name$0$0
  std::optional<uint16_t> last;   // L:XG$name$0$0 (its RET)

  [[nodiscard]] Type ReturnType(const struct Program& program) const;
  [[nodiscard]] bool Contains(uint16_t pc) const {
    return entry && last && pc >= *entry && pc <= *last;
  }
};

// A code symbol of the linker map, for code the records do not describe.
struct CodeSymbol {
  std::string name;
  uint16_t address = 0;
  uint32_t areaEnd = 0x10000;  // the first address after the symbol's area
};

// One C line's record: the address of its first instruction.
struct LineRecord {
  std::string file;  // as SDCC wrote it: "main.c"
  uint32_t line = 0;
  uint32_t level = 0;
  uint32_t block = 0;
  uint16_t address = 0;
};

struct Diagnostic {
  std::size_t line = 0;  // of the .cdb, from 1
  std::string message;
};

// Where a source location resolved to.
struct LineResolution {
  uint16_t address = 0;
  std::string file;
  uint32_t line = 0;   // the line that has code: the one asked or a later one
  bool exact = false;  // the line asked for has code itself
};

// ---------------------------------------------------------------- target

enum class MemorySpace { kCode, kIdata, kSfr, kXdata };

// What the engine needs of a stopped target. The front end reads through
// the probe (and caches code); tests use a fake. A read that fails throws
// what the front end throws; the engine lets it through.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::vector<uint8_t> Read(MemorySpace space, uint16_t address, std::size_t length) = 0;
  virtual void Write(MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) = 0;
  virtual uint16_t Pc() = 0;
};

// ---------------------------------------------------------------- frames

// One level of the call stack.
struct Frame {
  // The innermost frame's pc; an outer frame's return address (the line of
  // the call is that of pc - 1), or for the frame an interrupt handler
  // stopped, the instruction the handler returns to (its line is pc's).
  uint16_t pc = 0;
  const Function* function = nullptr;  // nullptr where no function holds pc
  // A routine the walk found (a library's static, which the map does not
  // name): `function` points to it.
  std::shared_ptr<const Function> found;
  // The stack pointer as this frame sees it at pc, and the frame's _bp
  // (where a reentrant function's locals are) when it is known.
  uint8_t sp = 0;
  std::optional<uint8_t> bp;
  bool innermost = true;     // registers hold this frame's values only here
  bool interrupted = false;  // stopped by the interrupt handler of the frame inside it
  // The pc whose line is this frame's: pc, or the call before a return address.
  [[nodiscard]] uint16_t LinePc() const {
    return innermost || interrupted ? pc : static_cast<uint16_t>(pc - 1);
  }
  // In an outer frame: the registers its code pushed before the call that
  // is in progress (PUSH ar7; LCALL f), by their direct address (r7 of bank
  // 0 is 0x07), and the internal RAM address that holds the pushed value.
  std::map<uint8_t, uint8_t> savedRegisters;
};

struct Backtrace {
  std::vector<Frame> frames;  // innermost first
  // Why the walk stopped before reaching main, when it did ("the stack use
  // of f at 0x0123 cannot be worked out"); empty when it reached main or a
  // frame with no caller.
  std::string incomplete;
};

// The stack use of the function that starts at `entry` at each of its
// instructions: bytes pushed since entry (the return address not counted),
// found by following the code's control flow from the entry and counting
// PUSH/POP, calls, and SP adjustments (MOV SP,#; MOV A,SP / ADD / MOV SP,A).
// nullopt where `pc` is not reached from `entry` or where two paths give
// different depths.
std::optional<int> StackDepth(std::span<const uint8_t> code, uint16_t codeBase, uint16_t entry,
                              uint16_t pc);

// ---------------------------------------------------------------- values

enum class ValueFormat { kNatural, kHex, kDecimal };

struct Location {
  enum class Kind { kMemory, kRegister, kBit, kNone };
  Kind kind = Kind::kNone;
  MemorySpace space = MemorySpace::kIdata;
  uint16_t address = 0;                // memory, or the bit address
  std::vector<std::string> registers;  // "r6","r7" (or "dpl" ...)
};

struct Value {
  // A member's name within its struct ("y" of g_pt.y); empty otherwise.
  std::string name;
  std::string expression;
  std::string typeName;  // "int", "struct point", "char *", "int [5]"
  Type type;
  Location location;
  // A scalar: integer (chars, ints, longs, bits, pointers as their
  // address) or real (float). Members and elements for aggregates.
  std::optional<int64_t> integer;
  std::optional<double> real;
  std::optional<MemorySpace> pointsInto;  // a pointer's space (generic: by its tag)
  std::optional<uint8_t> tag;             // a generic pointer's tag byte as it is
  std::vector<Value> members;             // in the struct's order, each with its name
  std::vector<Value> elements;
  std::string unavailable;  // why there is no value ("optimised away")
  // Its bytes as they are (elements of unsigned char): a local whose type
  // neither the .cdb nor the C source gives.
  bool rawBytes = false;
};

// The type name shown for such a local.
inline constexpr char kNoTypeName[] = "type not in the debug information";

struct EvalResult {
  std::optional<Value> value;
  std::string error;       // "no symbol nosuch in scope at 0x0123"
  std::size_t column = 0;  // of the error in the expression, from 1 (expression.h)
};

// "g_pt.y = -1234 (int)"; aggregates as "{x = 10, y = -1234, tag = 0 '\0'}".
std::string FormatValue(const Value& value, ValueFormat format = ValueFormat::kNatural);
// The value itself as text, without expression and type: "-1234", "{x = 10, ...}".
std::string FormatBare(const Value& value, ValueFormat format = ValueFormat::kNatural);
// {"expression":..,"type":..,"value":..,"space":..,"address":..} or
// "register":[..]; members as an object, elements as an array.
std::string ValueJson(const Value& value);
// The same members one by one (key, JSON text), for a front end that puts
// them into an object of its own.
std::vector<std::pair<std::string, std::string>> ValueJsonMembers(const Value& value);

// ---------------------------------------------------------------- program

struct ParseResult;

struct Program {
  std::vector<std::string> modules;
  std::vector<Function> functions;
  std::vector<Symbol> symbols;
  std::vector<StructType> structs;
  std::vector<LineRecord> lines;   // sorted by address, then file and line
  std::vector<Function> routines;  // sorted by entry; see AddRoutines
  std::size_t asmLines = 0;        // L:A$ records seen

  static ParseResult Parse(std::string_view text);

  // Functions and lines.
  [[nodiscard]] const Function* FunctionAt(uint16_t pc) const;
  [[nodiscard]] const Function* FindFunction(std::string_view name) const;
  // The library code between the functions of the records, from the map's
  // code symbols: each symbol that no function starts at begins a routine,
  // and code after a function's RET that no symbol names is a routine with
  // no name; each ends where the next function, symbol or area begins.
  void AddRoutines(std::span<const CodeSymbol> mapSymbols);
  // The function of the records that holds pc, else the routine.
  [[nodiscard]] const Function* CodeAt(uint16_t pc) const;
  // The C line whose code holds pc: the last line record at or before pc
  // inside pc's function (or, outside every function, the last one before
  // pc of the same module's lines); nullptr where there is none.
  [[nodiscard]] const LineRecord* LineAt(uint16_t pc) const;
  // FILE:LINE to the first address of that line, or of the next line of the
  // same file that has code; nullopt when none follows. `file` matches the
  // recorded name or its last path component ("src/main.c" finds "main.c").
  [[nodiscard]] std::optional<LineResolution> ResolveLine(std::string_view file,
                                                          uint32_t line) const;
  // Every address at which a record of FILE:LINE starts (a line may have
  // several: a for loop's test and step).
  [[nodiscard]] std::vector<uint16_t> LineAddresses(std::string_view file, uint32_t line) const;
  // Line starts within a function, other than those of `exceptLine`: where a
  // `next` from that line may land first.
  [[nodiscard]] std::vector<uint16_t> LineStartsIn(const Function& function,
                                                   const LineRecord* exceptLine) const;
  // The source files named by line records, in first-seen order.
  [[nodiscard]] std::vector<std::string> Files() const;

  // Symbols.
  [[nodiscard]] const StructType* FindStruct(std::string_view name,
                                             std::string_view module = {}) const;
  // The locals and parameters of the function at pc visible there (blocks
  // by the line record's level and block), innermost name first.
  [[nodiscard]] std::vector<const Symbol*> LocalsAt(uint16_t pc) const;
  // Globals and the statics of every module (scope G and F), data only:
  // the program's own, without the names SDCC made, each once.
  [[nodiscard]] std::vector<const Symbol*> Globals() const;
  // A name as C sees it at pc: a local in scope, then a static of pc's
  // module, then a global.
  [[nodiscard]] const Symbol* Lookup(std::string_view name, std::optional<uint16_t> pc) const;
  // "0x0078 <main+0x04> main.c:18" style naming: the function and offset.
  [[nodiscard]] std::optional<std::string> Locate(uint16_t pc) const;

  // The C name of a type: "int", "unsigned char", "struct point", "char *".
  [[nodiscard]] std::string TypeName(const Type& type) const;

  // Values: C expressions as expression.h describes them.
  // `chip`: the derivative whose SFRs a name the records do not hold may
  // stand for (as an unsigned char in SFR space); nullptr for none.
  [[nodiscard]] EvalResult Evaluate(std::string_view expression, Target& target, const Frame& frame,
                                    const isa8051::Chip* chip = nullptr) const;
  [[nodiscard]] EvalResult Read(const Symbol& symbol, Target& target, const Frame& frame) const;
  // Writes a scalar named by the lvalue `expression`: `value` is an
  // expression (converted as C assigns; a pointer keeps to its space), or
  // for a pointer an address and its space as print shows it ("0x30
  // (idata)"). Empty on success, else why not.
  [[nodiscard]] std::string Assign(std::string_view expression, std::string_view value,
                                   Target& target, const Frame& frame) const;

  // The frames from the target's pc outwards. `code` is the code memory
  // from `codeBase` (the front end reads it once and caches it).
  [[nodiscard]] Backtrace Unwind(Target& target, std::span<const uint8_t> code,
                                 uint16_t codeBase = 0) const;
  // The innermost frame only (what print and locals need).
  [[nodiscard]] Frame CurrentFrame(Target& target, std::span<const uint8_t> code,
                                   uint16_t codeBase = 0) const;
  // The same, reading each function's code through the target (its range,
  // from the function's entry to its RET) only as the walk needs it.
  [[nodiscard]] Backtrace Unwind(Target& target) const;
  [[nodiscard]] Frame CurrentFrame(Target& target) const;

  // What `finish` shows: the value a function returned, read from where
  // SDCC returns it (DPL, DPH, B, A for 1 to 4 bytes; a float the same).
  [[nodiscard]] std::optional<Value> ReturnValue(const Function& function, Target& target) const;

  // What the C source says of each function's locals: the types of those
  // placed by an address record alone, and which are parameters (the
  // names of the function's header). `source` gives a file's lines as
  // named by the line records or an #include "...", nullptr where it is
  // not found; a declaration that cannot be read leaves the local untyped.
  using SourceLines = std::function<const std::vector<std::string>*(const std::string& file)>;
  void DeclareFromSource(const SourceLines& source);
};

struct ParseResult {
  Program program;
  std::vector<Diagnostic> diagnostics;
};

}  // namespace zq::debug
