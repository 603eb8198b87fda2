// C expressions: tokens, a tree by recursive descent, and an evaluator that
// types every node as SDCC does and reads the target only for the values
// it needs.
#include "expression.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "value_access.h"

namespace zq::debug {
namespace {

using K = TypeElement::Kind;

// Deeper nesting, or more tokens, than this is no expression a person
// types; the limits keep the tree's recursion within any thread's stack.
constexpr int kMaxDepth = 64;
// Parentheses and unary operators are limited by kMaxDepth, but a chain such as a+b+c or a[0][1]
// is built in a loop and makes a tree that is deep on its left without counting as nesting. This
// limit bounds those trees, which the evaluator walks recursively.
constexpr std::size_t kMaxTokens = 256;

// What Fail throws to leave the tokenizer, parser or evaluator from any depth. The entry points at
// the end catch it and turn it into an error text and a column, so it does not escape to their
// callers. Columns count bytes from 1 in the text that was tokenized.
struct Error {
  std::size_t column;
  std::string message;
};
[[noreturn]] void Fail(std::size_t column, std::string message) {
  throw Error{column, std::move(message)};
}

std::string Hex4(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// ---------------------------------------------------------------- tokens

struct Token {
  enum class Kind { kEnd, kName, kNumber, kChar, kPunct };
  Kind kind = Kind::kEnd;
  std::string text;
  std::size_t column = 0;  // from 1
  // Nodes keep such offsets, not copies of the text, so the string that was tokenized has to stay
  // alive and unchanged until evaluation is over.
  std::size_t offset = 0;  // into the expression
};

// Longest first, so that "<<=" is not read as "<" "<=".
constexpr std::string_view kPunctuators[] = {
    "<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "+=",
    "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "(",  ")",  "[",  "]",  ".",  "&",  "*",
    "+",   "-",   "~",  "!",  "/",  "%",  "<",  ">",  "^",  "|",  "?",  ":",  "=",  ","};

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Cuts the text into tokens and appends one kEnd token in every successful case, even for empty
// text. The parser relies on that: its token list is never empty, and it can stop at the last
// token without a bounds check.
std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> out;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    Token t;
    t.column = at + 1;
    t.offset = at;
    if (at >= text.size()) {
      out.push_back(t);
      return out;
    }
    // Checked after the end of the text has been handled, so exactly 256 tokens pass and the kEnd
    // token comes on top of them. The 257th real token fails at its own column.
    if (out.size() == kMaxTokens) {
      Fail(t.column,
           "the expression is too long (more than " + std::to_string(kMaxTokens) + " tokens)");
    }
    const char c = text[at];
    const std::size_t from = at;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (at < text.size() && NameChar(text[at])) ++at;
      t.kind = Token::Kind::kName;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && at + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
      // Hex numbers must be told apart first because e is a digit in them: 0x1e+2 is three tokens
      // with the value 32, while 1e+2 is one token, the real number 100.
      const bool hex =
          c == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X');
      // Takes everything that could belong to a number, even nonsense such as 12ab or 1.2.3, so
      // that Number can reject it whole with one clear message. A sign is taken only right after
      // an e; the first character is a digit or a dot, so text[at - 1] never reaches before the
      // token.
      while (at < text.size() && (NameChar(text[at]) || text[at] == '.' ||
                                  (!hex && (text[at] == '+' || text[at] == '-') &&
                                   (text[at - 1] == 'e' || text[at - 1] == 'E')))) {
        ++at;
      }
      t.kind = Token::Kind::kNumber;
    } else if (c == '\'') {
      // A backslash skips the character after it too, so the quote in '\'' does not end the
      // literal. That skip may jump past the end of the text, which is why the next check is >=
      // and not ==.
      ++at;
      while (at < text.size() && text[at] != '\'') at += text[at] == '\\' ? 2 : 1;
      if (at >= text.size()) Fail(t.column, "a character literal without its closing '");
      ++at;
      t.kind = Token::Kind::kChar;
    } else if (c == '"') {
      Fail(t.column, "strings have no value here (a character is written 'c')");
    } else {
      // The first match wins, which makes the order of the table part of the grammar: a punctuator
      // has to stand before any shorter one that it starts with.
      for (const auto p : kPunctuators) {
        if (text.substr(at).starts_with(p)) {
          at += p.size();
          t.kind = Token::Kind::kPunct;
          break;
        }
      }
      if (t.kind != Token::Kind::kPunct) {
        // The cast to unsigned char keeps bytes from 0x80 up from turning negative, so they are
        // shown as two hex digits. Printable ASCII is shown as itself in quotes.
        const auto u = static_cast<unsigned char>(c);
        char shown[16];
        std::snprintf(shown, sizeof shown, u >= 0x20 && u < 0x7F ? "'%c'" : "0x%02X",
                      u >= 0x20 && u < 0x7F ? c : u);
        Fail(t.column, std::string("unexpected character ") + shown);
      }
    }
    t.text = std::string(text.substr(from, at - from));
    out.push_back(std::move(t));
  }
}

// ---------------------------------------------------------------- types

Type Make(std::vector<TypeElement> chain, bool isSigned, const Program& program) {
  // Rest() works the size of a chain out from its second element on.
  Type t;
  // The kVoid element is a dummy in front of the real chain. Taking Rest from element 1 drops it
  // again and leaves the wanted chain with its size worked out from the program's records.
  t.isSigned = isSigned;
  t.chain.push_back(TypeElement{K::kVoid});
  t.chain.insert(t.chain.end(), chain.begin(), chain.end());
  return t.Rest(program, 1);
}

// The outermost kind of a type: the pointer in a pointer to char, the array in an array of int. An
// empty chain reads as void, so the tests built on this need no check of their own.
K Front(const Type& t) { return t.chain.empty() ? K::kVoid : t.chain.front().kind; }

bool IsInteger(K k) {
  switch (k) {
    case K::kChar:
    case K::kShort:
    case K::kInt:
    case K::kLong:
    case K::kLongLong:
    case K::kBitField:
    case K::kSbit:
      return true;
    default:
      return false;
  }
}
bool IsArithmetic(K k) { return IsInteger(k) || k == K::kFloat; }
bool IsScalar(K k) { return IsArithmetic(k) || IsPointer(k); }

// The width that Wrap cuts values to. A type of size 0 gives 0 bits, which Wrap takes as a sign to
// leave the value alone.
uint32_t Bits(const Type& t) { return Front(t) == K::kLongLong ? 64 : t.size * 8; }

// Recognises SDCC's memory space words and gives the kind of pointer that reaches that space. The
// pointer argument may be null when the caller only asks whether the word is one of them, as
// TypeWord does.
bool SpaceWord(std::string_view w, K* pointer) {
  struct Word {
    std::string_view name;
    K kind;
  };
  static constexpr Word kWords[] = {{"__data", K::kDataPointer},   {"__near", K::kDataPointer},
                                    {"__idata", K::kIdataPointer}, {"__xdata", K::kXdataPointer},
                                    {"__far", K::kXdataPointer},   {"__code", K::kCodePointer},
                                    {"__pdata", K::kPagedPointer}};
  for (const auto& word : kWords) {
    if (word.name == w) {
      if (pointer != nullptr) *pointer = word.kind;
      return true;
    }
  }
  return false;
}

// This test alone decides whether "(" opens a cast or a parenthesis and whether sizeof takes a
// type. A type word must therefore be listed here as well as handled in TypeName; a word missing
// here is read as a variable's name.
bool TypeWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {"void",  "char",   "short",    "int",      "long",
                                                "float", "double", "signed",   "unsigned", "struct",
                                                "union", "const",  "volatile", "_Bool"};
  for (const auto word : kWords) {
    if (word == w) return true;
  }
  return SpaceWord(w, nullptr);
}

// ---------------------------------------------------------------- tree

struct Node {
  enum class Op {
    kName,
    kInteger,
    kReal,
    kMember,  // a.name
    kArrow,   // a->name
    kIndex,   // a[b]
    kUnary,   // text: - + ~ ! * &
    kBinary,  // text: the operator
    kCast,    // (type) a
    kSizeofType,
    kSizeofExpr,
    kCondition,  // a ? b : c
  };
  Op op = Op::kName;
  std::string text;                // a name, a member's name, an operator
  std::size_t column = 0;          // of the operator, or of the first token
  // Offsets into the parsed text, end exclusive. Text() cuts a node's source out with them for
  // messages and for the name of the result, so each parser method has to set end once its last
  // child is parsed.
  std::size_t begin = 0, end = 0;  // the source text of the whole node
  int64_t integer = 0;
  double real = 0;
  Type type;  // of a literal, a cast, a sizeof
  std::unique_ptr<Node> a, b, c;
};
using NodePtr = std::unique_ptr<Node>;

// Recursive descent from loosest to tightest binding: Expression handles ?:, Binary the
// two-operand operators, Unary the prefixes and casts, Postfix the indexes and members, Primary
// the operands. It uses the program only for types, to look up struct tags and work out sizes, and
// it never touches the target. One parser reads one text once.
class Parser {
 public:
  Parser(const Program& program, std::string_view text)
      : program_(program), text_(text), tokens_(Tokenize(text)) {}

  NodePtr Whole() {
    NodePtr n = Expression();
    End("an operator or the end");
    return n;
  }

  Type WholeType() {
    Type t = TypeName();
    End("the end of the type");
    return t;
  }

  // Meant to be asked before anything is parsed, since it looks at the current token.
  // TypeOfExpression uses it to choose between WholeType and Whole.
  [[nodiscard]] bool StartsWithType() const { return IsType(0); }

 private:
  // Looking past the end gives the kEnd token again, so callers can look one token ahead without
  // knowing how many are left.
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  bool Is(std::string_view punct, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == Token::Kind::kPunct && t.text == punct;
  }
  bool IsType(std::size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.kind == Token::Kind::kName && TypeWord(t.text);
  }
  // Steps to the next token but never past kEnd. The returned reference stays valid while parsing
  // goes on because the token list does not change after construction; Expression, for one, holds
  // on to its "?" while it parses two whole subexpressions.
  const Token& Take() {
    const Token& t = tokens_[at_];
    if (at_ + 1 < tokens_.size()) ++at_;
    prev_end_ = t.offset + t.text.size();
    return t;
  }
  bool Eat(std::string_view punct) {
    if (!Is(punct)) return false;
    Take();
    return true;
  }
  std::string Shown(const Token& t) const {
    return t.kind == Token::Kind::kEnd ? "the end" : "\"" + t.text + "\"";
  }
  // The message names the opening token and its column, because the place where a closing bracket
  // is missed is often far from the bracket it belongs to.
  void Expect(std::string_view punct, const Token& opening) {
    if (Eat(punct)) return;
    Fail(Peek().column, std::string(punct) + " expected (for the " + opening.text + " at column " +
                            std::to_string(opening.column) + "), found " + Shown(Peek()));
  }
  // Called once a whole expression or type has been read, when only kEnd may be left. Assignments
  // and commas get messages of their own: for "x += 1" the parser stops after x, since += has no
  // precedence, and the token is recognised here by its final =, with the comparisons ==, !=, <=
  // and >= excluded.
  void End(const char* wanted) {
    const Token& t = Peek();
    if (t.kind == Token::Kind::kEnd) return;
    if (t.kind == Token::Kind::kPunct &&
        (t.text == "=" || (t.text.size() >= 2 && t.text.back() == '=' && t.text != "==" &&
                           t.text != "!=" && t.text != "<=" && t.text != ">="))) {
      Fail(t.column, "an assignment changes the target: write with set var LVALUE = EXPR");
    }
    if (t.kind == Token::Kind::kPunct && t.text == ",") {
      Fail(t.column, "the comma operator is not supported");
    }
    Fail(t.column, std::string(wanted) + " expected, found " + Shown(t));
  }
  // Counts nesting for as long as it lives. Expression and Unary each hold one, so each pair of
  // parentheses costs two levels: a plain operand reaches depth 2, 31 pairs around it reach 64 and
  // still pass, and 32 pairs fail.
  struct Deeper {
    explicit Deeper(Parser& p) : parser(p) {
      // If this throws, the destructor does not run and the count stays one too high. That has no
      // effect, since the error abandons the whole parse.
      if (++parser.depth_ > kMaxDepth) Fail(parser.Peek().column, "the expression nests too deep");
    }
    ~Deeper() { --parser.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    Parser& parser;
  };

  // The node starts out empty, with end equal to begin, and the caller sets end. The column comes
  // from the given token, which for an operator is the operator and not its left operand, so an
  // error mark lands on the operation that failed.
  NodePtr New(Node::Op op, const Token& at, std::size_t begin) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->column = at.column;
    n->begin = begin;
    n->end = begin;
    return n;
  }
  NodePtr Expression() {
    const Deeper deeper(*this);
    NodePtr condition = Binary(1);
    if (!Is("?")) return condition;
    const Token& question = Take();
    auto n = New(Node::Op::kCondition, question, condition->begin);
    n->a = std::move(condition);
    // Both branches are full expressions, so ?: groups to the right: a ? b : c ? d : e is a ? b :
    // (c ? d : e).
    n->b = Expression();
    Expect(":", question);
    n->c = Expression();
    n->end = n->c->end;
    return n;
  }

  // Higher numbers bind tighter. 0 means the token is no binary operator, which makes Binary stop
  // and leave it to its caller; that is how ")", "]", "?", ":" and the end finish an operand.
  static int Precedence(const Token& t) {
    if (t.kind != Token::Kind::kPunct) return 0;
    struct Level {
      std::string_view op;
      int precedence;
    };
    static constexpr Level kLevels[] = {{"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4}, {"&", 5},
                                        {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7},
                                        {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},
                                        {"*", 10}, {"/", 10}, {"%", 10}};
    for (const auto& l : kLevels) {
      if (l.op == t.text) return l.precedence;
    }
    return 0;
  }

  // Precedence climbing: takes operators that bind at least as tightly as lowest and folds them
  // into left as it goes. Calls nest through precedence + 1, so they go no deeper than the number
  // of levels, and no Deeper is needed here.
  NodePtr Binary(int lowest) {
    NodePtr left = Unary();
    for (;;) {
      const int precedence = Precedence(Peek());
      if (precedence == 0 || precedence < lowest) return left;
      const Token& op = Take();
      auto n = New(Node::Op::kBinary, op, left->begin);
      n->text = op.text;
      n->a = std::move(left);
      // Asking for one level more leaves an operator of equal precedence to the loop, which groups
      // to the left: 10 - 3 - 2 is (10 - 3) - 2 = 5. In 1 + 2 * 3 the "*" has level 10, so this
      // call takes it and the sum becomes 7.
      n->b = Binary(precedence + 1);
      n->end = n->b->end;
      left = std::move(n);
    }
  }

  NodePtr Unary() {
    const Deeper deeper(*this);
    const Token& t = Peek();
    const std::size_t begin = t.offset;
    if (t.kind == Token::Kind::kPunct) {
      // The tokenizer joins two adjacent signs, so --x arrives here as one token and is refused,
      // while - -x is two negations.
      if (t.text == "++" || t.text == "--") {
        Fail(t.column, t.text + " changes the target: write with set var LVALUE = EXPR");
      }
      if (t.text == "-" || t.text == "+" || t.text == "~" || t.text == "!" || t.text == "*" ||
          t.text == "&") {
        const Token& op = Take();
        auto n = New(Node::Op::kUnary, op, begin);
        n->text = op.text;
        // The operand is another unary expression, so prefixes stack from the inside out, and an
        // index or member binds first: *p[1] dereferences p[1], and -a.b negates the member.
        n->a = Unary();
        n->end = n->a->end;
        return n;
      }
      // One token after the parenthesis settles it, as there are no typedef names to look up. The
      // cast's operand is a unary expression too, so (char)a + b casts only a.
      if (t.text == "(" && IsType(1)) {
        const Token& open = Take();
        auto n = New(Node::Op::kCast, open, begin);
        n->type = TypeName();
        Expect(")", open);
        n->a = Unary();
        n->end = n->a->end;
        return n;
      }
    }
    if (t.kind == Token::Kind::kName && t.text == "sizeof") {
      const Token& op = Take();
      // With a type in the parentheses, sizeof ends at the closing one. Otherwise the operand is a
      // unary expression, and sizeof (a)[0] measures the element a[0], while sizeof a + 1 adds 1
      // to the size of a.
      if (Is("(") && IsType(1)) {
        const Token& open = Take();
        auto n = New(Node::Op::kSizeofType, op, begin);
        n->type = TypeName();
        Expect(")", open);
        n->end = prev_end_;
        return n;
      }
      auto n = New(Node::Op::kSizeofExpr, op, begin);
      n->a = Unary();
      n->end = n->a->end;
      return n;
    }
    return Postfix(Primary());
  }

  // Wraps n in one node after another, from left to right, so a.b[2] is the index of the member.
  // Each round makes n the child of a new node and then makes that node the new n; n->begin has to
  // be read before n is moved away.
  NodePtr Postfix(NodePtr n) {
    for (;;) {
      const Token& t = Peek();
      if (Is("[")) {
        const Token& open = Take();
        auto index = New(Node::Op::kIndex, open, n->begin);
        index->a = std::move(n);
        index->b = Expression();
        Expect("]", open);
        index->end = prev_end_;
        n = std::move(index);
      } else if (Is(".") || Is("->")) {
        const Token& op = Take();
        const Token& name = Peek();
        if (name.kind != Token::Kind::kName) {
          Fail(name.column, "a member name expected after " + op.text + ", found " + Shown(name));
        }
        Take();
        // The column is that of the member's name, not of the dot or arrow, so that an unknown
        // member is marked where it is written. Arrow nodes use the same column when the pointer
        // cannot be followed.
        auto member = New(op.text == "." ? Node::Op::kMember : Node::Op::kArrow, name, n->begin);
        member->text = name.text;
        member->a = std::move(n);
        member->end = prev_end_;
        n = std::move(member);
      } else if (Is("++") || Is("--")) {
        Fail(t.column, t.text + " changes the target: write with set var LVALUE = EXPR");
      } else if (Is("(")) {
        Fail(t.column, "calling functions is not supported");
      } else {
        return n;
      }
    }
  }

  NodePtr Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Token::Kind::kName: {
        if (TypeWord(t.text) || t.text == "sizeof") {
          Fail(t.column,
               "a type (" + t.text + ") where a value is expected; a cast is (" + t.text + " ...)");
        }
        Take();
        auto n = New(Node::Op::kName, t, t.offset);
        n->text = t.text;
        n->end = prev_end_;
        return n;
      }
      case Token::Kind::kNumber:
        Take();
        return Number(t);
      case Token::Kind::kChar:
        Take();
        return Character(t);
      case Token::Kind::kPunct:
        if (t.text == "(") {
          const Token& open = Take();
          NodePtr inner = Expression();
          Expect(")", open);
          // The parentheses add no node; they only widen the source range of the inner one. A
          // parent that takes its begin from this node then shows "(a + b) * c" whole and not from
          // the a on. The column stays at the inner operator.
          inner->begin = open.offset;
          inner->end = prev_end_;
          return inner;
        }
        break;
      case Token::Kind::kEnd:
        Fail(t.column, "the expression ends where an operand is expected");
    }
    Fail(t.column, "an operand expected, found " + Shown(t));
  }

  // Turns a number token into a literal with its C type. Its end comes from prev_end_, so the
  // token must have been taken just before the call, as Primary and TypeName both do.
  NodePtr Number(const Token& t) {
    auto n = New(Node::Op::kInteger, t, t.offset);
    n->end = prev_end_;
    const std::string& s = t.text;
    const bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // Hex is excluded because its digits may hold an e. A number without a dot or an exponent
    // never gets here, so 1f is refused below as an integer with a bad suffix.
    if (!hex && s.find_first_of(".eE") != std::string::npos) {
      std::string digits = s;
      if (digits.back() == 'f' || digits.back() == 'F') digits.pop_back();
      char* stop = nullptr;
      const double d = std::strtod(digits.c_str(), &stop);
      // strtod stops at the first character it cannot use, so anything left over, as in 1.2.3 or
      // 1e, makes the literal invalid.
      if (digits.empty() || *stop != '\0' || !std::isfinite(d)) {
        Fail(t.column, s + " is not a number");
      }
      n->op = Node::Op::kReal;
      // Rounded to single precision at once, so that a literal compares equal to the same value
      // held in a float on the target. Kept as a double, 0.1 would differ from the float 0.1.
      n->real = static_cast<float>(d);
      n->type = Make({TypeElement{K::kFloat}}, true, program_);
      return n;
    }
    // The digits, then any of u, l, ll in either case and order.
    std::size_t end = hex ? 2 : 0;
    // A leading 0 means octal, so 010 is 8. In 08 the 8 is no octal digit, ends the digits and is
    // then refused as a suffix. A plain 0 also takes this way and gives 0.
    const int base = hex ? 16 : s[0] == '0' ? 8 : 10;
    uint64_t value = 0;
    bool overflow = false;
    for (; end < s.size(); ++end) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[end])));
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : c >= 'a' && c <= 'f' && base == 16        ? c - 'a' + 10
                                                                    : -1;
      if (digit < 0 || digit >= base) break;
      // Tests whether value * base + digit would pass 64 bits without computing it. The scan goes
      // on after an overflow so that the suffix is still found, and a malformed number is reported
      // as such before its size is.
      if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                      static_cast<uint64_t>(base)) {
        overflow = true;
      }
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    std::string suffix = s.substr(end);
    for (auto& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool isUnsigned = suffix.find('u') != std::string::npos;
    std::string longs = suffix;
    std::erase(longs, 'u');
    // At least one digit is needed, which for hex means one after the 0x. Once the u is removed,
    // only nothing, l or ll may be left, and the difference in length shows that there was at most
    // one u.
    const bool valid = (hex ? end > 2 : end > 0) &&
                       (longs.empty() || longs == "l" || longs == "ll") &&
                       suffix.size() - longs.size() <= 1;
    if (!valid) Fail(t.column, s + " is not a number");
    if (overflow) Fail(t.column, s + " does not fit in 64 bits");
    // C's rule: the first of int, (unsigned int,) long, (unsigned long,)
    // long long, unsigned long long that holds the value; unsigned ones only
    // for hex and octal or a u suffix.
    const int lowest = longs == "ll" ? 2 : longs == "l" ? 1 : 0;
    static constexpr K kRanks[] = {K::kInt, K::kLong, K::kLongLong};
    static constexpr unsigned kBits[] = {16, 32, 64};
    for (int rank = lowest; rank < 3; ++rank) {
      const unsigned bits = kBits[rank];
      const uint64_t signedTop = (uint64_t{1} << (bits - 1)) - 1;
      // Shifting a 64-bit value by 64 is undefined in C++, so the full width needs a case of its
      // own.
      const uint64_t unsignedTop = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
      if (!isUnsigned && value <= signedTop) {
        n->type = IntType(kRanks[rank], true);
        break;
      }
      // For example, 40000 does not fit in an int; written in decimal it becomes a long, but as
      // 0x9C40 it becomes an unsigned int. The rank == 2 case lets a decimal above the largest
      // signed long long become unsigned, so the loop always finds a type.
      if ((isUnsigned || base != 10 || rank == 2) && value <= unsignedTop) {
        n->type = IntType(kRanks[rank], false);
        break;
      }
    }
    // Values from 2^63 up are stored as negative numbers with the same bits. The type's isSigned
    // tells how to read them, here and in every operand.
    n->integer = static_cast<int64_t>(value);
    return n;
  }

  // Gives a character literal the type int, as C does. The tokenizer guarantees both quotes, so
  // cutting one character from each end is in range.
  NodePtr Character(const Token& t) {
    auto n = New(Node::Op::kInteger, t, t.offset);
    n->end = prev_end_;
    const std::string_view body = std::string_view(t.text).substr(1, t.text.size() - 2);
    if (body.empty()) Fail(t.column, "an empty character literal");
    std::size_t at = 0;
    int64_t value = 0;
    if (body[0] != '\\') {
      // Taken as an unsigned byte, so a character above 0x7F is positive, in line with SDCC's
      // unsigned plain char.
      value = static_cast<unsigned char>(body[0]);
      at = 1;
    } else if (body.size() >= 2) {
      const char e = body[1];
      at = 2;
      static constexpr std::pair<char, char> kEscapes[] = {
          {'n', '\n'}, {'t', '\t'}, {'r', '\r'},  {'0', '\0'},  {'a', '\a'}, {'b', '\b'},
          {'f', '\f'}, {'v', '\v'}, {'\\', '\\'}, {'\'', '\''}, {'"', '"'},  {'?', '?'}};
      bool known = false;
      if (e == 'x') {
        std::size_t digits = 0;
        // Each hex digit moves the value up by 16: '\x41' gives 4, then 4 * 16 + 1 = 65. One or
        // two digits are accepted, since a char has 8 bits.
        while (at < body.size() && std::isxdigit(static_cast<unsigned char>(body[at]))) {
          value = value * 16 + std::stoi(std::string(1, body[at]), nullptr, 16);
          ++at;
          ++digits;
        }
        known = digits > 0 && digits <= 2;
      } else if (e >= '0' && e <= '7') {
        // The digit in e is the first of the number, so reading starts again at it. '\101' gives
        // 1, 8, 65; '\400' would be 256 and is refused because it does not fit in a byte.
        at = 1;
        std::size_t digits = 0;
        while (at < body.size() && digits < 3 && body[at] >= '0' && body[at] <= '7') {
          value = value * 8 + (body[at] - '0');
          ++at;
          ++digits;
        }
        known = value <= 0xFF;
      } else {
        for (const auto& [letter, code] : kEscapes) {
          if (letter == e) {
            value = static_cast<unsigned char>(code);
            known = true;
          }
        }
      }
      if (!known) Fail(t.column, "unknown escape in " + t.text);
    }
    // After a valid character or escape nothing may be left, so 'ab' fails here, and so does
    // '\1018', whose 8 is no octal digit.
    if (at != body.size()) Fail(t.column, t.text + " holds more than one character");
    n->integer = value;
    n->type = IntType(K::kInt, true);
    return n;
  }

  // specifiers { space | '*' | const | volatile } { '[' N ']' }
  Type TypeName() {
    const Token& first = Peek();
    bool isSigned = true;
    bool signWord = false;
    int longs = 0;
    std::optional<K> base;
    std::string tag;
    // A space word counts for the next "*", whether it stands before or after the base type:
    // "__xdata int *" and "int __xdata *" are the same. Each "*" uses it up, so in "int __xdata
    // **" the inner pointer points into xdata and the outer one is generic. With no "*" after it,
    // it has no effect on the type.
    K space = K::kGenericPointer;  // of what the next '*' points to
    const auto setBase = [&](K k, const Token& t) {
      // int goes with short and long; long with long.
      const bool pair = (*base == K::kInt && (k == K::kShort || k == K::kLong)) ||
                        ((*base == K::kShort || *base == K::kLong) && k == K::kInt) ||
                        (*base == K::kLong && k == K::kLong);
      if (base && !pair) {
        Fail(t.column, "two types in one: " + t.text);
      }
      // An int after short or long adds nothing, so the earlier word stays, while a short or long
      // after int replaces it. The word order is therefore free: "int long" and "long int" are
      // both long.
      if (!base || k != K::kInt) base = k;
    };
    while (Peek().kind == Token::Kind::kName) {
      const Token& t = Peek();
      K pointer{};
      if (t.text == "const" || t.text == "volatile") {
      } else if (SpaceWord(t.text, &pointer)) {
        space = pointer;
      } else if (t.text == "signed" || t.text == "unsigned") {
        isSigned = t.text == "signed";
        signWord = true;
      } else if (t.text == "char") {
        setBase(K::kChar, t);
      } else if (t.text == "short") {
        setBase(K::kShort, t);
      } else if (t.text == "int") {
        setBase(K::kInt, t);
      } else if (t.text == "long") {
        ++longs;
        setBase(K::kLong, t);
      } else if (t.text == "float" || t.text == "double") {
        setBase(K::kFloat, t);
      } else if (t.text == "void") {
        setBase(K::kVoid, t);
      } else if (t.text == "_Bool") {
        setBase(K::kChar, t);
        isSigned = false;
      } else if (t.text == "struct" || t.text == "union") {
        setBase(K::kStruct, t);
        // Takes only the keyword; the tag is checked while it is still the current token and is
        // taken by the Take at the end of the loop. The reference t still means the keyword, which
        // the messages need.
        Take();
        const Token& name = Peek();
        if (name.kind != Token::Kind::kName) {
          Fail(name.column, t.text + " needs its tag name, found " + Shown(name));
        }
        // An unknown tag is refused here because the size of the type, and with it sizeof and
        // pointer steps, comes from the struct's record.
        if (program_.FindStruct(name.text) == nullptr) {
          Fail(name.column, "no " + t.text + " " + name.text + " in the debug records");
        }
        tag = name.text;
      } else {
        Fail(t.column, t.text + " is no type name of C or SDCC");
      }
      Take();
    }
    if (!base && !signWord) Fail(first.column, "a type expected, found " + Shown(first));
    // A sign word alone means int, so "unsigned" is unsigned int.
    if (!base) base = K::kInt;
    if (longs > 2) Fail(first.column, "long long long is too long");
    if (longs == 2) base = K::kLongLong;
    if (signWord && (*base == K::kFloat || *base == K::kVoid || *base == K::kStruct)) {
      Fail(first.column, "signed and unsigned are for integer types");
    }
    // SDCC's plain char is unsigned.
    if (*base == K::kChar && !signWord) isSigned = false;
    std::vector<TypeElement> chain{TypeElement{*base, 0, 0, tag}};
    for (;;) {
      K pointer{};
      if (Is("*")) {
        Take();
        // A chain runs from the outermost element inwards, so each further "*" goes in front:
        // "char **" is pointer, pointer, char.
        chain.insert(chain.begin(), TypeElement{space});
        space = K::kGenericPointer;
      } else if (Peek().kind == Token::Kind::kName && SpaceWord(Peek().text, &pointer)) {
        Take();
        space = pointer;
      } else if (Peek().kind == Token::Kind::kName &&
                 (Peek().text == "const" || Peek().text == "volatile")) {
        Take();
      } else {
        break;
      }
    }
    std::size_t arrays = 0;
    uint64_t elements = 1;
    while (Is("[")) {
      const Token& open = Take();
      const Token& count = Peek();
      if (count.kind != Token::Kind::kNumber) {
        Fail(count.column, "an array's length expected, found " + Shown(count));
      }
      Take();
      // Read like any literal, so 0x10 and 020 both mean 16. A constant expression such as [2 * 8]
      // is not accepted.
      const NodePtr n = Number(count);
      // Literals from 2^63 up are stored as negative numbers, so the test for <= 0 refuses them
      // along with 0.
      if (n->op != Node::Op::kInteger || n->integer <= 0 || n->integer > 0xFFFF) {
        Fail(count.column, "an array's length is from 1 to 65535");
      }
      Expect("]", open);
      // The running product cannot overflow: it is at most 65536 before each step and is
      // multiplied by at most 65535. It counts elements, not bytes.
      elements *= static_cast<uint64_t>(n->integer);
      if (elements > 0x10000) Fail(count.column, "an array larger than the 64 KiB of a space");
      // Each dimension goes behind the earlier ones but in front of everything else: int [2][3]
      // becomes array 2, array 3, int, and "char *[4]" is an array of four pointers.
      chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(arrays++),
                   TypeElement{K::kArray, static_cast<uint32_t>(n->integer)});
    }
    return Make(std::move(chain), isSigned, program_);
  }

  const Program& program_;
  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::size_t prev_end_ = 0;  // where the last token taken ends
  int depth_ = 0;

  friend struct Deeper;
};

// ---------------------------------------------------------------- values

// A node's result: an object (where it is, not yet read) or a value.
struct Operand {
  // Kept next to the object because it decides how the result is read and shown; Result copies it
  // into the object before loading.
  Type type;
  std::string text;  // the node's source, for messages
  std::optional<detail::Object> object;
  int64_t integer = 0;  // an integer, or a pointer's address
  double real = 0;
  // This space, not the pointer's kind, decides which memory Deref reads. For a generic pointer it
  // comes from the tag and may be missing, in which case Deref refuses to follow the pointer.
  std::optional<MemorySpace> into;  // a pointer's space
  std::optional<uint8_t> tag;       // a generic pointer's tag
};

// The tag a pointer of a fixed space gets when it is cast to a generic one. Data and idata share a
// tag.
uint8_t TagOf(K pointer) {
  switch (pointer) {
    case K::kCodePointer:
      return detail::kTagCode;
    case K::kDataPointer:
    case K::kIdataPointer:
      return detail::kTagData;
    case K::kPagedPointer:
      return detail::kTagPdata;
    default:
      return detail::kTagXdata;
  }
}

// The tag for the address of an object reached through a generic pointer. SFRs have none, as no
// pointer reaches them.
std::optional<uint8_t> TagOfSpace(MemorySpace space) {
  switch (space) {
    case MemorySpace::kCode:
      return detail::kTagCode;
    case MemorySpace::kIdata:
      return detail::kTagData;
    case MemorySpace::kXdata:
      return detail::kTagXdata;
    case MemorySpace::kSfr:
      break;
  }
  return std::nullopt;
}

// Pointers into data, idata and pdata hold one byte, the others a 16-bit address. Arithmetic and
// casts cut with this mask, so an address wraps as it does in the pointer itself.
uint32_t AddressMask(K pointer) {
  return pointer == K::kDataPointer || pointer == K::kIdataPointer || pointer == K::kPagedPointer
             ? 0xFF
             : 0xFFFF;
}

// Brings a value into the one form that all integers are kept in: cut to the type's width, then
// extended by sign or by zeros to 64 bits. 0xFFFF becomes -1 as an int and 65535 as an unsigned
// int. Comparisons and divisions rely on both sides having this form.
int64_t Wrap(int64_t v, const Type& t) {
  const uint32_t bits = Bits(t);
  if (bits == 0 || bits >= 64) return v;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t u = static_cast<uint64_t>(v) & mask;
  if (t.isSigned && (u >> (bits - 1)) != 0) u |= ~mask;
  return static_cast<int64_t>(u);
}

// Expects a promoted kind, so whatever is neither long nor long long ranks as int.
int Rank(K k) { return k == K::kLongLong ? 3 : k == K::kLong ? 2 : 1; }

// C's integer promotion on SDCC's sizes: what is narrower than int (16
// bits) becomes an int; an unsigned short, as wide as int, an unsigned int.
Type Promote(const Type& t) {
  switch (Front(t)) {
    case K::kChar:
    case K::kSbit:
      return IntType(K::kInt, true);
    case K::kShort:
    case K::kInt:
      return IntType(K::kInt, t.isSigned);
    case K::kBitField: {
      // A field is promoted by the values it can hold, not by its declared sign: unsigned fields
      // of up to 15 bits fit in an int, and those of 17 to 31 bits fit in a long. Only a full 16
      // or 32 bits keeps an unsigned field unsigned.
      const uint32_t width = t.chain.front().count;
      if (width < 16) return IntType(K::kInt, true);
      if (width == 16) return IntType(K::kInt, t.isSigned);
      return IntType(K::kLong, width < 32 || t.isSigned);
    }
    case K::kLong:
      return IntType(K::kLong, t.isSigned);
    case K::kLongLong:
      return IntType(K::kLongLong, t.isSigned);
    default:
      return t;
  }
}

// The usual arithmetic conversions.
Type Common(const Type& a, const Type& b) {
  // If either side is a float, the operation is done in float. Callers must have refused pointers
  // and structs before this.
  if (Front(a) == K::kFloat) return a;
  if (Front(b) == K::kFloat) return b;
  const Type pa = Promote(a);
  const Type pb = Promote(b);
  const int ra = Rank(Front(pa));
  const int rb = Rank(Front(pb));
  if (pa.isSigned == pb.isSigned) return ra >= rb ? pa : pb;
  const Type& u = pa.isSigned ? pb : pa;
  const Type& s = pa.isSigned ? pa : pb;
  // An unsigned side of equal or higher rank wins, so -1 < 1u compares 65535 with 1 and is false.
  // A signed side that is wider holds all the unsigned values, so an unsigned int and a long give
  // a long.
  if (Rank(Front(u)) >= Rank(Front(s))) return u;
  if (s.size > u.size) return s;
  return IntType(Front(s), false);
}

// Evaluation by types alone (sizeof's operand, the side of ?: not taken)
// while it lasts, as it was again afterwards.
class TypesOnly {
 public:
  explicit TypesOnly(bool& flag) : flag_(flag), was_(flag) { flag = true; }
  // The destructor also runs when an error is thrown, so the flag is restored on every way out.
  // Uses may nest; each puts back the value it found.
  ~TypesOnly() { flag_ = was_; }
  TypesOnly(const TypesOnly&) = delete;
  TypesOnly& operator=(const TypesOnly&) = delete;

 private:
  bool& flag_;
  bool was_;
};

// Walks the tree and gives each node an Operand. Objects stay unread until a value is needed,
// which is what lets &x, sizeof x and a.b[2] work without reading all of x or a. In types-only
// mode nothing is loaded and the checks that depend on values are skipped, but names and types are
// still checked.
class Evaluator {
 public:
  // Only references and views are kept, so the program, target, frame and text must outlive the
  // evaluator. The text must be the one the tree was parsed from, since nodes refer to it by
  // offset.
  Evaluator(const Program& program, Target& target, const Frame& frame, const isa8051::Chip* chip,
            std::string_view text, bool typesOnly)
      : p_(program), t_(target), f_(frame), chip_(chip), text_(text), typesOnly_(typesOnly) {}

  // An object at the root is loaded as a whole and not passed through ValueOf. That is why an
  // array or a struct can be a result, although neither is a value inside an expression.
  Value Result(const Node& root) {
    Operand o = Of(root);
    const std::string text = Text(root);
    if (o.object) {
      o.object->expression = text;
      o.object->type = o.type;
      Value v = detail::Load(p_, t_, f_, *o.object);
      v.expression = text;
      return v;
    }
    Value v;
    v.expression = text;
    v.type = o.type;
    v.typeName = p_.TypeName(o.type);
    if (Front(o.type) == K::kFloat) {
      v.real = o.real;
    } else {
      v.integer = o.integer;
      v.pointsInto = o.into;
      v.tag = o.tag;
    }
    return v;
  }

  // The way to evaluate a node when its object is wanted, not its value. It sets the text after
  // Dispatch, so the result carries the source of this node and not that of an operand it was
  // copied from.
  Operand Of(const Node& n) {
    Operand o = Dispatch(n);
    o.text = Text(n);
    return o;
  }

 private:
  std::string Text(const Node& n) const {
    return std::string(text_.substr(n.begin, n.end - n.begin));
  }
  std::string Name(const Type& t) const { return p_.TypeName(t); }

  Operand Dispatch(const Node& n) {
    using Op = Node::Op;
    switch (n.op) {
      case Op::kName:
        return Named(n);
      case Op::kInteger: {
        Operand o;
        o.type = n.type;
        // The literal's type was chosen to hold it, so this changes no value; it only puts it in
        // the extended form that the operators expect.
        o.integer = Wrap(n.integer, n.type);
        return o;
      }
      case Op::kReal: {
        Operand o;
        o.type = n.type;
        o.real = n.real;
        return o;
      }
      case Op::kMember:
        return Member(Of(*n.a), n);
      case Op::kArrow:
        return Member(Deref(ValueOf(*n.a), n.column), n);
      case Op::kIndex:
        return Index(n);
      case Op::kUnary:
        return Unary(n);
      case Op::kBinary:
        return Binary(n);
      case Op::kCast:
        // Checked before the operand is evaluated, so that an impossible cast fails without
        // reading the target.
        CastTarget(n.type, n.column);
        return Cast(ValueOf(*n.a), n.type, n.column);
      case Op::kSizeofType:
        return Sizeof(n.type, n.column, Name(n.type));
      case Op::kSizeofExpr: {
        const TypesOnly types(typesOnly_);
        // Of and not ValueOf: an array must not decay to a pointer here, or sizeof would give the
        // pointer's size. With types only, sizeof *p works even if p points nowhere.
        const Operand a = Of(*n.a);
        return Sizeof(a.type, n.column, a.text);
      }
      case Op::kCondition:
        return Condition(n);
    }
    Fail(n.column, "an expression this evaluator does not know");
  }

  // Symbols from the debug records come first, looked up at the frame's pc if the frame has a
  // function, so that locals in scope are found. The chip's register names are tried only after
  // that, so a program's own symbol hides an SFR of the same name.
  Operand Named(const Node& n) {
    const Symbol* s =
        p_.Lookup(n.text, f_.function != nullptr ? std::optional(f_.pc) : std::nullopt);
    // Lives outside the if because s may point into it until ObjectOf has used it.
    std::optional<Symbol> sfr;
    if (s == nullptr && chip_ != nullptr) {
      if (const isa8051::SfrInfo* info = chip_->Find(n.text)) {
        sfr = detail::SfrSymbol(*info);
        s = &*sfr;
      }
    }
    if (s == nullptr) Fail(n.column, "no symbol " + n.text + " in scope at " + Hex4(f_.pc));
    Operand o;
    o.object = detail::ObjectOf(p_, *s, f_);
    o.type = o.object->type;  // a local without a type: its bytes
    return o;
  }

  // The value of an operand: an object read, an array as a pointer to its
  // first element.
  Operand ValueOf(const Node& n) { return Rvalue(Of(n), n.column); }

  // Turns an object into its value. This is where operands are read from the target; results that
  // are values already pass through unchanged, so calling it again does no harm.
  Operand Rvalue(Operand o, std::size_t column) {
    if (!o.object) return o;
    const K k = Front(o.type);
    if (k == K::kArray) return Decay(o, column);
    if (!IsScalar(k)) {
      Fail(column, o.text + " is no scalar (" + Name(o.type) + ")");
    }
    Operand v;
    v.type = o.type;
    v.text = o.text;
    // No value is read, so the numbers stay 0. Where the kind of pointer fixes no space, xdata
    // stands in for it.
    if (typesOnly_) {
      if (IsPointer(k)) v.into = detail::SpaceOfPointer(k).value_or(MemorySpace::kXdata);
      return v;
    }
    // Asked before loading, so that an object known to be unavailable is reported with its reason
    // and not read.
    if (!o.object->unavailable.empty()) Fail(column, o.text + " is " + o.object->unavailable);
    const debug::Value read = detail::Load(p_, t_, f_, *o.object);
    if (!read.unavailable.empty()) Fail(column, o.text + " " + read.unavailable);
    v.integer = read.integer.value_or(0);
    v.real = read.real.value_or(0);
    v.into = read.pointsInto;
    v.tag = read.tag;
    return v;
  }

  // The kind of pointer `&object` is: into the space the object is declared
  // in, generic for one reached through a generic pointer.
  K PointerKindFor(const Operand& o, std::size_t column) {
    // The kind comes from the declared space, so &x has a typed pointer's size. Deref sets no
    // space on an object reached through a generic pointer, and such an object falls through the
    // switch to the generic kind at the end.
    const detail::Object& object = *o.object;
    if (object.location.kind == Location::Kind::kRegister) {
      std::string list;
      for (const auto& r : object.location.registers) list += (list.empty() ? "" : ", ") + r;
      Fail(column, o.text + " lives in registers (" + list + "), which have no address");
    }
    if (object.location.kind == Location::Kind::kBit || object.space == Space::kBit ||
        object.space == Space::kSbit) {
      Fail(column, o.text + " is a bit, which no pointer reaches");
    }
    switch (object.space) {
      case Space::kData:
        return K::kDataPointer;
      case Space::kIdata:
      case Space::kInternalStack:
        return K::kIdataPointer;
      case Space::kXdata:
      case Space::kExternalStack:
        return K::kXdataPointer;
      case Space::kCode:
      case Space::kCodeStatic:
        return K::kCodePointer;
      case Space::kSfr:
        Fail(column, o.text + " is in SFR space, which no pointer reaches");
      default:
        break;
    }
    if (object.location.kind == Location::Kind::kMemory &&
        object.location.space == MemorySpace::kSfr) {
      Fail(column, o.text + " is in SFR space, which no pointer reaches");
    }
    if (!object.unavailable.empty() && !typesOnly_) {
      Fail(column, o.text + " is " + object.unavailable);
    }
    return K::kGenericPointer;
  }

  Operand PointerTo(const Operand& o, const Type& pointee, std::size_t column) {
    const K kind = PointerKindFor(o, column);
    std::vector<TypeElement> chain{TypeElement{kind}};
    chain.insert(chain.end(), pointee.chain.begin(), pointee.chain.end());
    Operand v;
    v.type = Make(std::move(chain), pointee.isSigned, p_);
    // With types only, an object reached through a pointer has had no address filled in, so the
    // location must not be used. The type is complete at this point.
    if (typesOnly_) return v;
    const Location& l = o.object->location;
    v.integer = l.address;
    v.into = l.space;
    if (kind == K::kGenericPointer) v.tag = TagOfSpace(l.space);
    return v;
  }

  // The pointer is to the element, while & on the array gives a pointer to the whole array. For
  // char a[4], a + 1 therefore moves by 1 byte and &a + 1 by 4.
  Operand Decay(const Operand& array, std::size_t column) {
    Operand v = PointerTo(array, array.type.Rest(p_), column);
    v.text = array.text;
    return v;
  }

  // Makes the object a pointer points to, without reading it. The declared space comes from the
  // pointer's kind, so that & on the result gives the same kind of pointer back; the location
  // comes from the space and address held in the pointer's value.
  Operand Deref(const Operand& p, std::size_t column) {
    const K k = Front(p.type);
    if (!IsPointer(k)) Fail(column, p.text + " is no pointer (" + Name(p.type) + ")");
    Operand o;
    o.type = p.type.Rest(p_);
    if (o.type.chain.empty() || Front(o.type) == K::kVoid) {
      Fail(column, p.text + " points to void (cast it: *(unsigned char *)" + p.text + ")");
    }
    detail::Object object;
    object.type = o.type;
    switch (k) {
      case K::kDataPointer:
        object.space = Space::kData;
        break;
      case K::kIdataPointer:
        object.space = Space::kIdata;
        break;
      case K::kXdataPointer:
      case K::kPagedPointer:
        object.space = Space::kXdata;
        break;
      case K::kCodePointer:
        object.space = Space::kCode;
        break;
      default:
        break;
    }
    if (!typesOnly_) {
      if (!p.into) Fail(column, p.text + " holds a generic pointer of no known space");
      object.location.kind = Location::Kind::kMemory;
      object.location.space = *p.into;
      object.location.address = static_cast<uint16_t>(p.integer);
    }
    o.object = std::move(object);
    return o;
  }

  Operand Member(const Operand& whole, const Node& n) {
    if (Front(whole.type) != K::kStruct || !whole.object) {
      Fail(n.column, whole.text + " is no struct or union (" + Name(whole.type) + ")");
    }
    const std::string& tag = whole.type.chain.front().name;
    const StructType* s = p_.FindStruct(tag);
    if (s == nullptr) Fail(n.column, "struct " + tag + " has no record of its members");
    for (const auto& m : s->members) {
      if (m.name != n.text) continue;
      Operand o;
      o.type = m.type;
      // A copy of the whole with another type and a shifted location. The space and any reason for
      // being unavailable carry over, so a member behaves like the struct it is in.
      detail::Object object = *whole.object;
      object.type = m.type;
      object.location = detail::Offset(object.location, m.offset);
      o.object = std::move(object);
      return o;
    }
    Fail(n.column, Name(whole.type) + " has no member " + n.text);
  }

  Operand Index(const Node& n) {
    Operand base = Of(*n.a);
    const Operand index = ValueOf(*n.b);
    if (!IsInteger(Front(index.type))) {
      Fail(n.b->column, "an index is an integer; " + index.text + " is " + Name(index.type));
    }
    // A signed index keeps its sign, so p[-1] reaches the element before p.
    const int64_t i = Wrap(index.integer, Promote(index.type));
    // An array that is an object is not turned into a pointer: the element is the same object
    // moved by i times the element's size, so a[3] of an int array is 6 bytes in. This keeps the
    // length known for the range check and needs no address that & could take.
    if (base.object && Front(base.type) == K::kArray) {
      const uint32_t count = base.type.chain.front().count;
      if (!typesOnly_ && (i < 0 || static_cast<uint64_t>(i) >= count)) {
        Fail(n.b->column, base.text + " has " + std::to_string(count) + " elements (0 to " +
                              std::to_string(count - 1) + ")");
      }
      Operand o;
      o.type = base.type.Rest(p_);
      detail::Object object = *base.object;
      object.type = o.type;
      object.location =
          detail::Offset(object.location, static_cast<uint32_t>(i * int64_t{o.type.size}));
      o.object = std::move(object);
      return o;
    }
    // Everything else must be a pointer, and p[i] is then *(p + i). Its length is unknown, so no
    // range is checked.
    base = Rvalue(std::move(base), n.a->column);
    if (!IsPointer(Front(base.type))) {
      Fail(n.column, base.text + " is no array or pointer (" + Name(base.type) + ")");
    }
    return Deref(Advance(base, i, n.column), n.column);
  }

  // p + delta elements.
  Operand Advance(const Operand& p, int64_t delta, std::size_t column) {
    // A step is one element, not one byte: an int pointer at 0x20 plus 3 gives 0x26. Something of
    // size 0, such as void, would leave the pointer where it is, so it is refused.
    const uint32_t size = p.type.Rest(p_).size;
    if (size == 0) {
      Fail(column, "arithmetic on " + p.text + ", a pointer to something of no size (" +
                       Name(p.type) + ")");
    }
    Operand o = p;
    o.object.reset();
    // Unsigned, so that a negative sum also wraps under the mask. A data pointer at 0xFF plus one
    // char becomes 0x00, as its single byte would.
    const auto address = static_cast<uint64_t>(p.integer + delta * int64_t{size});
    o.integer = static_cast<int64_t>(address & AddressMask(Front(p.type)));
    return o;
  }

  // A generic pointer counts as null only if its tag is 0 as well as its address. This agrees with
  // p == 0, which compares all three bytes through AsInteger.
  static bool Truth(const Operand& o) {
    if (Front(o.type) == K::kFloat) return o.real != 0;
    return o.integer != 0 || (o.tag && *o.tag != 0);
  }

  Operand Int(int64_t v) const {
    Operand o;
    o.type = IntType(K::kInt, true);
    o.integer = v;
    return o;
  }

  // An integer or a pointer as an integer (a generic pointer's tag is its
  // third byte), or a float cut toward zero.
  int64_t AsInteger(const Operand& o, std::size_t column) const {
    const K k = Front(o.type);
    if (k == K::kFloat) {
      // 2^63 is about 9.22e18, and converting a float beyond the range of int64_t is undefined in
      // C++. The limit stays a little below it.
      if (!std::isfinite(o.real) || std::fabs(o.real) >= 9.2e18) {
        Fail(column, o.text + " does not fit in an integer");
      }
      return static_cast<int64_t>(o.real);
    }
    // With tag 2 and address 0x1234 this gives 0x021234. Cast takes such a number apart in the
    // same way when it makes a generic pointer from an integer.
    if (k == K::kGenericPointer) return (o.integer & 0xFFFF) | int64_t{o.tag.value_or(0)} << 16;
    return o.integer;
  }

  static double AsReal(const Operand& o) {
    if (Front(o.type) == K::kFloat) return o.real;
    // Only an unsigned long long from 2^63 up can be negative here, since Wrap leaves narrower
    // unsigned values positive. Read as signed, it would become a negative real.
    if (!o.type.isSigned && o.integer < 0)
      return static_cast<double>(static_cast<uint64_t>(o.integer));
    return static_cast<double>(o.integer);
  }

  void NeedArithmetic(const Operand& o, const Node& n, bool integer) {
    const K k = Front(o.type);
    if (integer ? IsInteger(k) : IsArithmetic(k)) return;
    Fail(n.column, n.text + " takes " + (integer ? "integers" : "numbers") + "; " + o.text +
                       " is " + Name(o.type));
  }

  void NeedScalar(const Operand& o, const Node& n) {
    if (!IsScalar(Front(o.type))) {
      Fail(n.column, n.text + " takes numbers or pointers; " + o.text + " is " + Name(o.type));
    }
  }

  Operand Unary(const Node& n) {
    if (n.text == "*") return Deref(ValueOf(*n.a), n.column);
    if (n.text == "&") {
      // The operand is not read, only located. Something already turned into a value, such as x +
      // 1, has no object and therefore no address.
      Operand a = Of(*n.a);
      if (!a.object) Fail(n.column, "& takes an object; " + a.text + " is a value");
      return PointerTo(a, a.type, n.column);
    }
    const Operand a = ValueOf(*n.a);
    if (n.text == "!") {
      NeedScalar(a, n);
      return Int(Truth(a) ? 0 : 1);
    }
    NeedArithmetic(a, n, n.text == "~");
    Operand o;
    o.type = Promote(a.type);
    if (Front(o.type) == K::kFloat) {
      o.real = n.text == "-" ? static_cast<float>(-a.real) : a.real;
      return o;
    }
    // Done in unsigned arithmetic, where overflow is defined, and then cut to the promoted type.
    // For an unsigned char 0x0F, ~ works on an int and gives 0xFFF0, which is -16; negating an int
    // of -32768 gives -32768 again.
    const auto u = static_cast<uint64_t>(a.integer);
    const uint64_t r = n.text == "-" ? uint64_t{0} - u : n.text == "~" ? ~u : u;
    o.integer = Wrap(static_cast<int64_t>(r), o.type);
    return o;
  }

  Operand Binary(const Node& n) {
    const std::string& op = n.text;
    if (op == "&&" || op == "||") {
      const Operand a = ValueOf(*n.a);
      NeedScalar(a, n);
      // Only the side C evaluates is read: `p && p->x` never follows a null p.
      if (!typesOnly_ && Truth(a) == (op == "||")) return Int(op == "||" ? 1 : 0);
      const Operand b = ValueOf(*n.b);
      NeedScalar(b, n);
      return Int(Truth(b) ? 1 : 0);
    }
    // All other operators read both sides, left before right, before any types are compared.
    const Operand a = ValueOf(*n.a);
    const Operand b = ValueOf(*n.b);
    const K ka = Front(a.type);
    const K kb = Front(b.type);
    const bool pa = IsPointer(ka);
    const bool pb = IsPointer(kb);
    const bool comparison =
        op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
    if (op == "+" && (pa || pb)) {
      if (pa && pb) Fail(n.column, "two pointers cannot be added");
      const Operand& p = pa ? a : b;
      const Operand& i = pa ? b : a;
      NeedArithmetic(i, n, true);
      // The integer may stand on either side of the +. It is promoted first, so an unsigned char
      // of 200 moves forward by 200 elements and a signed char of -1 moves back by one.
      return Advance(p, Wrap(i.integer, Promote(i.type)), n.column);
    }
    if (op == "-" && pa && !pb) {
      NeedArithmetic(b, n, true);
      return Advance(a, -Wrap(b.integer, Promote(b.type)), n.column);
    }
    if (op == "-" && pa && pb) return Difference(a, b, n);
    if (comparison && (pa || pb)) return ComparePointers(a, b, n);
    if (op == "<<" || op == ">>") return Shift(a, b, n);
    const bool integers = op == "%" || op == "&" || op == "|" || op == "^";
    // Pointers that no case above has taken, as in 1 - p or p * 2, are refused here. %, &, | and ^
    // also refuse floats.
    NeedArithmetic(a, n, integers);
    NeedArithmetic(b, n, integers);
    const Type common = Common(a.type, b.type);
    if (Front(common) == K::kFloat) return Real(AsReal(a), AsReal(b), common, n);
    // Both sides are brought to the common type before the operation, which is where a signed -1
    // meeting an unsigned int becomes 65535.
    return Integer(Wrap(AsInteger(a, n.column), common), Wrap(AsInteger(b, n.column), common),
                   common, n);
  }

  Operand Real(double x, double y, const Type& type, const Node& n) {
    const std::string& op = n.text;
    if (op == "==") return Int(x == y);
    if (op == "!=") return Int(x != y);
    if (op == "<") return Int(x < y);
    if (op == ">") return Int(x > y);
    if (op == "<=") return Int(x <= y);
    if (op == ">=") return Int(x >= y);
    Operand o;
    o.type = type;
    // SDCC's float is IEEE single precision: each result is rounded to it.
    if (op == "+") o.real = static_cast<float>(x + y);
    if (op == "-") o.real = static_cast<float>(x - y);
    if (op == "*") o.real = static_cast<float>(x * y);
    if (op == "/") {
      // With types only, an unread divisor is 0 without meaning anything, so it is no error and
      // the result is simply 0.
      if (y == 0 && !typesOnly_) Fail(n.column, "division by zero");
      o.real = y == 0 ? 0 : static_cast<float>(x / y);
    }
    return o;
  }

  Operand Integer(int64_t x, int64_t y, const Type& type, const Node& n) {
    const std::string& op = n.text;
    const auto ux = static_cast<uint64_t>(x);
    const auto uy = static_cast<uint64_t>(y);
    const bool s = type.isSigned;
    if (op == "==") return Int(x == y);
    if (op == "!=") return Int(x != y);
    if (op == "<") return Int(s ? x < y : ux < uy);
    if (op == ">") return Int(s ? x > y : ux > uy);
    if (op == "<=") return Int(s ? x <= y : ux <= uy);
    if (op == ">=") return Int(s ? x >= y : ux >= uy);
    uint64_t r = 0;
    // Computed on unsigned values, where overflow is defined, and cut to the type at the end. For
    // two ints, 30000 + 10000 gives 40000, which wraps to -25536.
    if (op == "+") r = ux + uy;
    if (op == "-") r = ux - uy;
    if (op == "*") r = ux * uy;
    if (op == "&") r = ux & uy;
    if (op == "|") r = ux | uy;
    if (op == "^") r = ux ^ uy;
    if (op == "/" || op == "%") {
      if (y == 0) {
        if (!typesOnly_) Fail(n.column, op == "/" ? "division by zero" : "remainder by zero");
      } else if (s && y == -1) {
        r = op == "/" ? uint64_t{0} - ux : 0;  // INT64_MIN / -1 wraps, as the 8051 does
      } else if (s) {
        // C++ division cuts toward zero and the remainder takes the sign of x: -7 / 2 is -3 and -7
        // % 2 is -1.
        r = static_cast<uint64_t>(op == "/" ? x / y : x % y);
      } else {
        r = op == "/" ? ux / uy : ux % uy;
      }
    }
    Operand o;
    o.type = type;
    o.integer = Wrap(static_cast<int64_t>(r), type);
    return o;
  }

  // The result has the promoted type of the left side alone; the count's type plays no part. 1 <<
  // 15 is therefore an int and wraps to -32768, while 1L << 15 is 32768.
  Operand Shift(const Operand& a, const Operand& b, const Node& n) {
    NeedArithmetic(a, n, true);
    NeedArithmetic(b, n, true);
    Operand o;
    o.type = Promote(a.type);
    const int64_t count = Wrap(b.integer, Promote(b.type));
    const uint32_t bits = Bits(o.type);
    // The limit follows the left type, so 1 << 16 is refused and 1L << 16 is 65536. Beyond being
    // meaningless on the target, a count that is negative or 64 and more would be undefined on the
    // host.
    if (!typesOnly_ && (count < 0 || count >= bits)) {
      Fail(n.column, "a shift of " + std::to_string(count) + " is outside 0 to " +
                         std::to_string(bits - 1) + " for " + Name(o.type));
    }
    // The count has not been checked in this mode, so the shift itself must not be carried out.
    if (typesOnly_) return o;
    const int64_t x = Wrap(a.integer, o.type);
    const auto c = static_cast<unsigned>(count);
    // A signed value keeps its sign when shifted right, so -8 >> 1 is -4; an unsigned one is
    // filled with zeros.
    const int64_t r =
        n.text == "<<" ? static_cast<int64_t>(static_cast<uint64_t>(x) << c)
        : o.type.isSigned
            ? x >> c
            : static_cast<int64_t>((static_cast<uint64_t>(x) &
                                    (bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1)) >>
                                   c);
    o.integer = Wrap(r, o.type);
    return o;
  }

  Operand Difference(const Operand& a, const Operand& b, const Node& n) {
    const Type ea = a.type.Rest(p_);
    const Type eb = b.type.Rest(p_);
    // The element types are compared by their written names, sign included, so an int pointer and
    // an unsigned int pointer cannot be subtracted.
    if (Name(ea) != Name(eb)) {
      Fail(n.column, "pointers to different types (" + Name(a.type) + ", " + Name(b.type) + ")");
    }
    if (ea.size == 0) Fail(n.column, "arithmetic on pointers to something of no size");
    if (!typesOnly_ && a.into != b.into) Fail(n.column, "the pointers point into different spaces");
    // The distance counts elements: for int pointers at 0x26 and 0x20 it is 6 / 2 = 3. The result
    // is cut to a 16-bit int.
    const int64_t d = (a.integer - b.integer) / int64_t{ea.size};
    Operand o = Int(Wrap(d, IntType(K::kInt, true)));
    return o;
  }

  Operand ComparePointers(const Operand& a, const Operand& b, const Node& n) {
    const bool both = IsPointer(Front(a.type)) && IsPointer(Front(b.type));
    if (!both) {
      // A pointer against an integer (0 for the null pointer).
      const Operand& i = IsPointer(Front(a.type)) ? b : a;
      NeedArithmetic(i, n, true);
    }
    const std::string& op = n.text;
    const bool equality = op == "==" || op == "!=";
    // Equal addresses in different spaces are different places: idata 0x10 is not xdata 0x10.
    // Equality can therefore be answered without looking at the addresses, but an order between
    // spaces has no meaning.
    if (both && a.into != b.into && !typesOnly_) {
      if (equality) return Int(op == "!=");
      Fail(n.column, "the pointers point into different spaces");
    }
    // Two pointers are in the same space by now, so their addresses are enough. Against an
    // integer, a generic pointer counts with its tag.
    const int64_t x = both ? a.integer : AsInteger(a, n.column);
    const int64_t y = both ? b.integer : AsInteger(b, n.column);
    if (op == "==") return Int(x == y);
    if (op == "!=") return Int(x != y);
    if (op == "<") return Int(x < y);
    if (op == ">") return Int(x > y);
    if (op == "<=") return Int(x <= y);
    return Int(x >= y);
  }

  void CastTarget(const Type& to, std::size_t column) const {
    const K tk = Front(to);
    if (tk == K::kVoid) Fail(column, "a cast to void has no value");
    if (!IsScalar(tk)) {
      Fail(column, "a cast is to an arithmetic or pointer type, not to " + Name(to));
    }
  }

  Operand Cast(const Operand& v, const Type& to, std::size_t column) {
    const K tk = Front(to);
    const K vk = Front(v.type);
    if (!IsScalar(vk)) Fail(column, v.text + " is no scalar (" + Name(v.type) + ")");
    Operand o;
    o.type = to;
    if (tk == K::kFloat) {
      if (IsPointer(vk)) Fail(column, v.text + " is a pointer, which no float holds");
      o.real = static_cast<float>(AsReal(v));
      return o;
    }
    if (IsInteger(tk)) {
      // Cut to the target's width and then extended by its sign: 300 to unsigned char is 44, and
      // 200 to signed char is -56. A float loses its fraction first, so -2.7 becomes -2.
      o.integer = Wrap(typesOnly_ ? 0 : AsInteger(v, column), to);
      return o;
    }
    // To a pointer.
    if (vk == K::kFloat) Fail(column, v.text + " is a float, which is no address");
    const uint32_t mask = AddressMask(tk);
    if (IsPointer(vk)) {
      // A cast to a one-byte pointer keeps only the low byte, so 0x1234 becomes 0x34. A target
      // with a fixed space takes that space whatever the source pointed into, while a generic
      // target keeps the source's space and gets a tag for it.
      o.integer = v.integer & mask;
      if (tk == K::kGenericPointer) {
        o.tag = vk == K::kGenericPointer ? v.tag : std::optional(TagOf(vk));
        o.into = v.into;
      } else {
        o.into = detail::SpaceOfPointer(tk);
      }
      return o;
    }
    const int64_t n = v.integer;
    o.integer = n & mask;
    if (tk == K::kGenericPointer) {
      // Bits 16 to 23 of the number are the tag and the low 16 bits the address, the reverse of
      // AsInteger. A small number such as 0x1234 therefore gets tag 0.
      o.tag = static_cast<uint8_t>(n >> 16);
      o.into = detail::TagSpace(*o.tag);
    } else {
      o.into = detail::SpaceOfPointer(tk);
    }
    return o;
  }

  Operand Sizeof(const Type& type, std::size_t column, const std::string& what) {
    const K k = Front(type);
    if (k == K::kBitField || k == K::kSbit)
      Fail(column, "sizeof does not take a bit (" + what + ")");
    if (type.size == 0) Fail(column, what + " has no size (" + Name(type) + ")");
    Operand o;
    // Unsigned, as sizeof is in C, so comparing it with a negative int follows the unsigned rules
    // in Common.
    o.type = IntType(K::kInt, false);
    o.integer = type.size;
    return o;
  }

  // Evaluates both sides, but only the chosen one with values; the other is needed for its type
  // alone and reads nothing from the target. With types only there is no condition to go by, so b
  // counts as chosen and c as the other.
  Operand Condition(const Node& n) {
    const Operand c = ValueOf(*n.a);
    NeedScalar(c, n);
    const bool truth = Truth(c);
    Operand chosen;
    Operand other;
    {
      chosen = ValueOf(truth || typesOnly_ ? *n.b : *n.c);
      // Saved because the guard on the next line sets typesOnly_ to true, after which the flag no
      // longer tells which side was taken as chosen.
      const bool was = typesOnly_;
      const TypesOnly types(typesOnly_);
      other = ValueOf(truth || was ? *n.c : *n.b);
    }
    if (IsArithmetic(Front(chosen.type)) && IsArithmetic(Front(other.type))) {
      // The result has the common type of both sides whichever is taken: 1 ? -1 : 0u is an
      // unsigned int with the value 65535.
      const Type common = Common(chosen.type, other.type);
      Operand o;
      o.type = common;
      if (Front(common) == K::kFloat) {
        o.real = AsReal(chosen);
      } else {
        o.integer = Wrap(AsInteger(chosen, n.column), common);
      }
      return o;
    }
    return chosen;
  }

  const Program& p_;
  Target& t_;
  const Frame& f_;
  const isa8051::Chip* chip_;
  std::string_view text_;
  bool typesOnly_;
};

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A member's declaration: "int x", "unsigned char colour[3]",
// "struct point __xdata *next", "unsigned int ready : 1".
std::string Declaration(const Program& program, const Type& type, const std::string& name) {
  // The printed type is split so that the name goes where C wants it: before the " : " of a
  // bit-field, before the brackets of an array, and at the end otherwise. No space is put between
  // a "*" and the name.
  std::string text = program.TypeName(type);
  if (const auto bits = text.find(" : "); bits != std::string::npos) {
    return text.substr(0, bits) + " " + name + text.substr(bits);
  }
  if (const auto suffix = text.find(" ["); suffix != std::string::npos) {
    const bool pointer = suffix > 0 && text[suffix - 1] == '*';
    return text.substr(0, suffix) + (pointer ? "" : " ") + name + text.substr(suffix + 1);
  }
  return text + (text.ends_with('*') ? "" : " ") + name;
}

}  // namespace

// Builds a plain number type directly, with SDCC's sizes, since no struct record is needed to size
// it. Short and int are both 2 bytes.
Type IntType(TypeElement::Kind kind, bool isSigned) {
  Type t;
  t.isSigned = isSigned;
  t.chain = {TypeElement{kind}};
  t.size = kind == K::kChar       ? 1
           : kind == K::kLong     ? 4
           : kind == K::kFloat    ? 4
           : kind == K::kLongLong ? 8
                                  : 2;
  return t;
}

EvalResult Program::Evaluate(std::string_view expression, Target& target, const Frame& frame,
                             const isa8051::Chip* chip) const {
  EvalResult r;
  // A local copy that the tree and the evaluator refer to until the result is ready. Leading space
  // is removed here, so the columns in errors count from the trimmed text.
  const std::string text = Trim(expression);
  try {
    Parser parser(*this, text);
    const NodePtr tree = parser.Whole();
    r.value = Evaluator(*this, target, frame, chip, text, false).Result(*tree);
  } catch (const Error& e) {
    // Moves the column back to the caller's text by the length of the leading space: an error at
    // column 1 of "foo" is reported at column 3 for "  foo".
    r.error = e.message;
    r.column = e.column + static_cast<std::size_t>(expression.find_first_not_of(" \t\r\n") ==
                                                           std::string_view::npos
                                                       ? 0
                                                       : expression.find_first_not_of(" \t\r\n"));
  }
  return r;
}

TypeResult ParseTypeName(const Program& program, std::string_view text) {
  TypeResult r;
  try {
    // The text is not trimmed, so its columns need no correction; the tokenizer skips the space
    // itself.
    Parser parser(program, text);
    r.type = parser.WholeType();
  } catch (const Error& e) {
    r.error = e.message;
    r.column = e.column;
  }
  return r;
}

TypeResult TypeOfExpression(const Program& program, std::string_view text, Target& target,
                            const Frame& frame, const isa8051::Chip* chip) {
  TypeResult r;
  try {
    Parser parser(program, text);
    if (parser.StartsWithType()) {
      r.type = parser.WholeType();
    } else {
      const NodePtr tree = parser.Whole();
      // Of and not Result, since Result would load an object at the root. An array also keeps its
      // array type this way and does not turn into a pointer.
      r.type = Evaluator(program, target, frame, chip, text, true).Of(*tree).type;
    }
  } catch (const Error& e) {
    r.error = e.message;
    r.column = e.column;
  }
  return r;
}

std::string WhatIs(const Program& program, const Type& type) {
  return "type = " + program.TypeName(type);
}

std::string Layout(const Program& program, const Type& type) {
  // The struct the type is, or the one it points to or holds.
  std::size_t at = 0;
  while (at < type.chain.size() &&
         (type.chain[at].kind == K::kArray || IsPointer(type.chain[at].kind))) {
    ++at;
  }
  const StructType* s = at < type.chain.size() && type.chain[at].kind == K::kStruct
                            ? program.FindStruct(type.chain[at].name)
                            : nullptr;
  // Types without a struct, and structs without a record, get just the one-line answer.
  if (s == nullptr) return WhatIs(program, type) + "\n";
  // The struct alone, without the pointers and arrays around it, so that the name and the total
  // size are its own even when the type given is a pointer to it.
  const Type whole = at == 0 ? type : type.Rest(program, at);
  const std::string name = program.TypeName(whole);
  constexpr std::size_t kIndent = 22;  // the width of the offset and size column
  std::string out = "/* offset |  size */  type = " + name + " {\n";
  for (const auto& m : s->members) {
    char column[32];
    const bool bitField = !m.type.chain.empty() && m.type.chain.front().kind == K::kBitField;
    if (bitField) {
      char offset[16];
      // A bit-field is shown as byte:bit. A bit offset of 8 or more moves on into the next bytes:
      // offset 2 with bit 11 is shown as 3:3.
      std::snprintf(offset, sizeof offset, "%u:%u", m.offset + m.type.chain.front().bitOffset / 8,
                    m.type.chain.front().bitOffset % 8);
      std::snprintf(column, sizeof column, "/* %6s | %5u */", offset, m.type.size);
    } else {
      std::snprintf(column, sizeof column, "/* %6u | %5u */", m.offset, m.type.size);
    }
    out += std::string(column) + "    " + Declaration(program, m.type, m.name) + ";\n";
  }
  char total[64];
  std::snprintf(total, sizeof total, "/* total size (bytes): %5u */", whole.size);
  // The offset column is 20 characters wide and four spaces follow it, so kIndent + 2 puts the
  // total in line with the members. The closing brace, at kIndent, stands under the word "type" in
  // the heading.
  out += "\n" + std::string(kIndent + 2, ' ') + total + "\n";
  // What the type makes of the struct: "} *", "} [4]".
  std::string rest = program.TypeName(type);
  // The type's name starts with the struct's, so what is left over is the pointers and arrays
  // around it. If it does not start that way, nothing is appended.
  rest = rest.size() > name.size() && rest.starts_with(name) ? rest.substr(name.size()) : "";
  out += std::string(kIndent, ' ') + "}" + rest + "\n";
  return out;
}

// Splits at the first "=" outside parentheses and brackets. Working on tokens keeps it from being
// misled by ==, <= or +=, or by the character '='. In "a = b = c" the right part is "b = c".
// Either part may come back empty, and neither has been parsed yet.
std::optional<std::pair<std::string, std::string>> SplitAssignment(std::string_view text) {
  try {
    int depth = 0;
    for (const Token& t : Tokenize(text)) {
      if (t.kind != Token::Kind::kPunct) continue;
      if (t.text == "(" || t.text == "[") ++depth;
      if (t.text == ")" || t.text == "]") --depth;
      if (depth == 0 && t.text == "=") {
        return std::pair(Trim(text.substr(0, t.offset)), Trim(text.substr(t.offset + 1)));
      }
    }
  } catch (const Error&) {
    // Not an expression at all: no assignment in it either.
  }
  return std::nullopt;
}

// Columns count from 1, so column - 1 characters go before the caret. The text's own length also
// limits them, so an error at the end of the expression is marked just behind its last character.
std::string PointAt(std::string_view text, std::size_t column, std::string_view message) {
  std::string out = "error at column " + std::to_string(column) + ": " + std::string(message);
  out += "\n  " + std::string(text) + "\n  ";
  // Tabs kept as tabs, so that the caret lines up under them.
  for (std::size_t i = 0; i + 1 < column && i < text.size(); ++i)
    out += text[i] == '\t' ? '\t' : ' ';
  return out + "^";
}

}  // namespace zq::debug
