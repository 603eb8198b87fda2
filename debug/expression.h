// C expressions over a stopped target: what `print`, `set var`, `whatis`,
// `ptype`, breakpoint conditions and the debug adapter's evaluate take.
//
// A tokenizer and a recursive-descent parser (precedence climbing for the
// binary operators) build a tree; the evaluator gives each node a type of
// SDCC's and a value computed as C does on the 8051: char 8 bits, short and
// int 16, long 32, long long 64, float 4-byte IEEE; pointers generic (3
// bytes: address and space tag), __data/__idata/__pdata 1 byte, __xdata and
// __code 2. Integer promotions and the usual arithmetic conversions follow
// from those sizes (an unsigned int and a long give a long); pointer
// arithmetic scales by the pointee's size; `&obj` is a pointer into the
// space the object is in.
//
// The grammar (highest precedence last):
//   expr     := cond
//   cond     := binary [ '?' expr ':' cond ]
//   binary   := unary { op unary }      ||  &&  |  ^  &  == !=  < > <= >=
//                                        << >>  + -  * / %
//   unary    := ('-' | '+' | '~' | '!' | '*' | '&') unary
//             | 'sizeof' unary | 'sizeof' '(' type ')' | '(' type ')' unary
//             | postfix
//   postfix  := primary { '[' expr ']' | '.' name | '->' name }
//   primary  := name | integer | 'c' | '(' expr ')'
//   type     := { const | volatile | space } base { space | '*' } [ '[' N ']' ]
//   base     := void | [signed|unsigned] char|short|int|long|long long
//             | float | double | struct TAG | union TAG
//   space    := __data | __idata | __xdata | __code | __pdata
// A space before a `*` names the space of what it points to
// (`(char __xdata *)0x100`); a pointer without one is generic. Integers
// are decimal, 0x hex or 0 octal with u/l/ll suffixes, typed as C types
// them; character literals take C's escapes (\n, \x41, \101) and are ints.
//
// Nothing here changes the target: assignment (`=`, `+=`) and `++`/`--`
// are refused (set var writes), and && || ?: evaluate only the side they
// need. Each error carries the column (from 1) of the token it is about.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "debug_info.h"

namespace zq::debug {

// A type as a cast or sizeof names it ("struct point __xdata *",
// "unsigned long", "int [4]"); nullopt with `error` and `column` set where
// `text` is not one of the program's types.
struct TypeResult {
  std::optional<Type> type;
  std::string error;
  std::size_t column = 0;
};
TypeResult ParseTypeName(const Program& program, std::string_view text);

// The type of an expression, from the types of its operands; memory is read
// only where the type depends on it (never: `*p` needs no read of p). A type
// name stands for itself (`whatis struct point`).
TypeResult TypeOfExpression(const Program& program, std::string_view text, Target& target,
                            const Frame& frame, const isa8051::Chip* chip = nullptr);

// What `whatis` prints: "type = struct point __xdata *".
std::string WhatIs(const Program& program, const Type& type);

// What `ptype` prints: a struct or union (or what a pointer or array
// holds, when that is one) member by member with each one's offset and size
// in bytes (a bit-field's offset as BYTE:BIT), and the total size; other
// types by their name alone.
std::string Layout(const Program& program, const Type& type);

// "error at column 5: MESSAGE", then the expression and a caret under
// that column, for a failed evaluation of `text` (column from the result).
std::string PointAt(std::string_view text, std::size_t column, std::string_view message);

// `LVALUE = EXPR` split at its assignment (an `=` outside brackets that is
// no part of ==, <=, >=, !=): the two sides as written, trimmed; nullopt
// where there is none.
std::optional<std::pair<std::string, std::string>> SplitAssignment(std::string_view text);

// Program::Evaluate is this module's evaluation: the result's `column`
// names the place of an error. A whole expression's value shows `text`
// (trimmed) as its expression; members and elements of an aggregate result
// name themselves from it.

// Integer (and pointer) types of SDCC's sizes, for callers that build values.
Type IntType(TypeElement::Kind kind, bool isSigned);

}  // namespace zq::debug
