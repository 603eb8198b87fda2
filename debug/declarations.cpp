// A small reader of C declarations, for what the .cdb leaves out: the types
// of the locals SDCC places by an address record alone, and which of a
// function's locals are its parameters. It reads the function's definition
// in its source file (found by the line records of its code) and the
// declarations in it: base types (signed, unsigned, char, short, int,
// long, float, __bit), pointers with SDCC's space qualifiers (__data,
// __idata, __pdata, __xdata, __code; generic without one), arrays of a
// number of elements, structs and unions by their tag, and typedef names
// of the file, of the headers it includes with "..." and of <stdint.h>.
// What it cannot read leaves the local untyped, never guessed.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "debug_info.h"

namespace zq::debug {
namespace {

using K = TypeElement::Kind;

struct Token {
  std::string text;
  uint32_t line = 0;  // from 1
  bool word = false;  // an identifier, keyword or number
};

// The tokens of C text without comments, string and character literals
// (each one token "\"") and preprocessor lines; `includes` gets the names
// of the #include "..." lines.
std::vector<Token> Tokens(const std::vector<std::string>& lines,
                          std::vector<std::string>* includes) {
  std::vector<Token> out;
  bool comment = false;
  bool directive = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& l = lines[n];
    const auto line = static_cast<uint32_t>(n + 1);
    std::size_t i = 0;
    if (!comment && !directive) {
      const auto first = l.find_first_not_of(" \t");
      if (first != std::string::npos && l[first] == '#') {
        directive = true;
        const auto inc = l.find("include", first);
        const auto open = l.find('"', first);
        if (includes != nullptr && inc != std::string::npos && open != std::string::npos) {
          const auto close = l.find('"', open + 1);
          if (close != std::string::npos) includes->push_back(l.substr(open + 1, close - open - 1));
        }
      }
    }
    if (directive) {
      directive = !l.empty() && l.back() == '\\';
      continue;
    }
    while (i < l.size()) {
      const char c = l[i];
      if (comment) {
        const auto end = l.find("*/", i);
        if (end == std::string::npos) break;
        comment = false;
        i = end + 2;
      } else if (c == '/' && i + 1 < l.size() && l[i + 1] == '/') {
        break;
      } else if (c == '/' && i + 1 < l.size() && l[i + 1] == '*') {
        comment = true;
        i += 2;
      } else if (c == '"' || c == '\'') {
        std::size_t j = i + 1;
        while (j < l.size() && l[j] != c) j += l[j] == '\\' ? 2 : 1;
        out.push_back({"\"", line, false});
        i = j + 1;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t j = i;
        while (j < l.size() && (std::isalnum(static_cast<unsigned char>(l[j])) || l[j] == '_')) ++j;
        out.push_back({l.substr(i, j - i), line, true});
        i = j;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else {
        out.push_back({std::string(1, c), line, false});
        ++i;
      }
    }
  }
  return out;
}

// The type a declaration gives, before the object's size is known.
struct Declared {
  std::vector<TypeElement> chain;
  bool isSigned = true;
};

struct Declaration {
  std::string name;
  uint32_t level = 0;  // 0 for the parameters, 1 for the body's own block
  uint32_t line = 0;
  std::optional<Declared> type;  // nullopt where it could not be read
};

bool IsSpace(const std::string& w) {
  return w == "__data" || w == "__near" || w == "__idata" || w == "__pdata" || w == "__xdata" ||
         w == "__far" || w == "__code";
}

K PointerTo(const std::string& space) {
  if (space == "__data" || space == "__near") return K::kDataPointer;
  if (space == "__idata") return K::kIdataPointer;
  if (space == "__pdata") return K::kPagedPointer;
  if (space == "__xdata" || space == "__far") return K::kXdataPointer;
  if (space == "__code") return K::kCodePointer;
  return K::kGenericPointer;
}

// Words that only qualify: they change no type the debugger shows.
bool IsQualifier(const std::string& w) {
  return w == "const" || w == "volatile" || w == "static" || w == "register" || w == "auto" ||
         w == "extern" || w == "__reentrant" || w == "__data" || w == "__near" || w == "__idata" ||
         w == "__pdata" || w == "__xdata" || w == "__far" || w == "__code" || w == "restrict" ||
         w == "inline";
}

bool IsBaseWord(const std::string& w) {
  return w == "void" || w == "char" || w == "short" || w == "int" || w == "long" || w == "float" ||
         w == "double" || w == "signed" || w == "unsigned" || w == "__bit" || w == "struct" ||
         w == "union" || w == "enum" || w == "_Bool" || w == "__sbit";
}

class Reader {
 public:
  Reader(const Program& program, std::string module, std::map<std::string, Declared>& typedefs)
      : p_(program), module_(std::move(module)), typedefs_(typedefs) {}

  // Whether `at` starts a declaration: a base word, a qualifier or a type
  // name, followed by more of them or a declarator.
  [[nodiscard]] bool StartsDeclaration(const std::vector<Token>& t, std::size_t at) const {
    if (at >= t.size() || !t[at].word) return false;
    const std::string& w = t[at].text;
    if (IsBaseWord(w) || IsQualifier(w) || w == "typedef") return true;
    if (!IsTypeName(w) || at + 1 >= t.size()) return false;
    const Token& next = t[at + 1];
    return (next.word && !std::isdigit(static_cast<unsigned char>(next.text[0]))) ||
           next.text == "*" || next.text == "(";
  }

  [[nodiscard]] bool IsTypeName(const std::string& w) const {
    return typedefs_.contains(w) || (p_.FindStruct(w, module_) != nullptr && !IsBaseWord(w));
  }

  // One declaration from `at` (which StartsDeclaration took): its
  // specifiers and each declarator with its initializer. Returns the index
  // of the token that ends it: the ';' (for a parameter, the ',' or ')'),
  // always after `at`.
  std::size_t Declare(const std::vector<Token>& t, std::size_t at, uint32_t level, bool parameter,
                      std::vector<Declaration>& out) {
    std::optional<Declared> base;
    bool isTypedef = false;
    std::string space;
    at = Specifiers(t, at, base, space, isTypedef);
    for (;;) {
      Declaration d;
      d.level = level;
      std::vector<TypeElement> derived;
      bool ok = base.has_value();
      if (at < t.size()) d.line = t[at].line;
      at = Declarator(t, at, space, d.name, derived, ok);
      if (ok && base) {
        Declared whole;
        whole.chain = derived;
        whole.chain.insert(whole.chain.end(), base->chain.begin(), base->chain.end());
        whole.isSigned = base->isSigned;
        d.type = whole;
      }
      // An initializer, to the ',' or ';' that ends it.
      int depth = 0;
      while (at < t.size()) {
        const std::string& x = t[at].text;
        if (depth == 0 && (x == "," || x == ";" || (parameter && x == ")"))) break;
        if (x == "(" || x == "[" || x == "{") ++depth;
        if (x == ")" || x == "]" || x == "}") --depth;
        if (depth < 0) break;
        ++at;
      }
      if (!d.name.empty()) {
        if (isTypedef) {
          if (d.type) typedefs_[d.name] = *d.type;
        } else {
          out.push_back(std::move(d));
        }
      }
      if (parameter || at >= t.size() || t[at].text != ",") return at;
      ++at;
    }
  }

 private:
  std::size_t Specifiers(const std::vector<Token>& t, std::size_t at, std::optional<Declared>& base,
                         std::string& space, bool& isTypedef) const {
    int longs = 0;
    bool isShort = false, isChar = false, isInt = false, isFloat = false, isVoid = false;
    bool isBit = false, isUnsigned = false, isSigned = false, other = false;
    std::optional<Declared> named;
    for (; at < t.size() && t[at].word; ++at) {
      const std::string& w = t[at].text;
      if (w == "typedef") {
        isTypedef = true;
      } else if (IsSpace(w)) {
        space = w;
      } else if (IsQualifier(w)) {
      } else if (w == "__at" || w == "__using" || w == "__interrupt") {
        at = SkipGroup(t, at + 1) - 1;
      } else if (w == "long") {
        ++longs;
      } else if (w == "short") {
        isShort = true;
      } else if (w == "char") {
        isChar = true;
      } else if (w == "int") {
        isInt = true;
      } else if (w == "float" || w == "double") {
        isFloat = true;
      } else if (w == "void") {
        isVoid = true;
      } else if (w == "__bit" || w == "_Bool") {
        isBit = true;
      } else if (w == "unsigned") {
        isUnsigned = true;
      } else if (w == "signed") {
        isSigned = true;
      } else if ((w == "struct" || w == "union") && at + 1 < t.size() && t[at + 1].word) {
        ++at;
        Declared d;
        TypeElement e{K::kStruct};
        e.name = t[at].text;
        d.chain = {e};
        // A tag the .cdb does not describe gives no type to show; a
        // definition here ("struct s { ... } v;") is not read.
        if (p_.FindStruct(e.name, module_) == nullptr ||
            (at + 1 < t.size() && t[at + 1].text == "{")) {
          other = true;
        }
        named = d;
      } else if (w == "struct" || w == "union" || w == "enum" || w == "__sbit") {
        other = true;
        if (w == "enum" && at + 1 < t.size() && t[at + 1].word) ++at;
      } else if (!named && !isChar && !isInt && !isShort && longs == 0 && !isFloat && !isVoid &&
                 !isBit && !isUnsigned && !isSigned && IsTypeName(w)) {
        if (const auto found = typedefs_.find(w); found != typedefs_.end()) {
          named = found->second;
        } else {
          Declared d;
          TypeElement e{K::kStruct};
          e.name = w;
          d.chain = {e};
          named = d;
        }
      } else {
        break;  // the declarator's name
      }
    }
    if (other) return at;
    Declared d;
    if (named) {
      d = *named;
    } else if (isBit) {
      TypeElement e{K::kBitField, 1};
      d.chain = {e};
      d.isSigned = false;
    } else if (isVoid) {
      d.chain = {TypeElement{K::kVoid}};
    } else if (isFloat) {
      d.chain = {TypeElement{K::kFloat}};
    } else if (isChar) {
      // SDCC's char is unsigned unless said otherwise.
      d.chain = {TypeElement{K::kChar}};
      d.isSigned = isSigned;
    } else if (isShort || longs > 0 || isInt || isUnsigned || isSigned) {
      d.chain = {TypeElement{isShort      ? K::kShort
                             : longs >= 2 ? K::kLongLong
                             : longs == 1 ? K::kLong
                                          : K::kInt}};
      d.isSigned = !isUnsigned;
    } else {
      return at;
    }
    base = d;
    return at;
  }

  static std::size_t SkipGroup(const std::vector<Token>& t, std::size_t at) {
    if (at >= t.size() || t[at].text != "(") return at;
    int depth = 0;
    for (; at < t.size(); ++at) {
      if (t[at].text == "(") ++depth;
      if (t[at].text == ")" && --depth == 0) return at + 1;
    }
    return at;
  }

  // `* q * q name [N] (...)`, or a parenthesised declarator within; the
  // derived elements outermost first.
  std::size_t Declarator(const std::vector<Token>& t, std::size_t at, const std::string& space,
                         std::string& name, std::vector<TypeElement>& derived, bool& ok,
                         int nesting = 0) const {
    constexpr int kMaxNesting = 16;
    if (nesting > kMaxNesting) {
      ok = false;
      return t.size();
    }
    std::vector<TypeElement> pointers;  // the first star's first
    std::string pointee = space;
    while (at < t.size() && (t[at].text == "*" || (t[at].word && IsQualifier(t[at].text)))) {
      if (t[at].text == "*") {
        pointers.push_back(TypeElement{PointerTo(pointee)});
        pointee.clear();
      } else if (IsSpace(t[at].text)) {
        pointee = t[at].text;  // where the pointer itself is: what the next star points into
      }
      ++at;
    }
    std::vector<TypeElement> inner;
    if (at < t.size() && t[at].text == "(") {
      at = Declarator(t, at + 1, {}, name, inner, ok, nesting + 1);
      if (at >= t.size() || t[at].text != ")") {
        ok = false;
        return at;
      }
      ++at;
    } else if (at < t.size() && t[at].word &&
               !std::isdigit(static_cast<unsigned char>(t[at].text[0]))) {
      name = t[at].text;
      ++at;
    }
    std::vector<TypeElement> suffixes;
    while (at < t.size() && (t[at].text == "[" || t[at].text == "(")) {
      if (t[at].text == "(") {
        suffixes.push_back(TypeElement{K::kFunction});
        at = SkipGroup(t, at);
        continue;
      }
      ++at;
      uint32_t count = 0;
      if (at + 1 < t.size() && t[at].word && t[at + 1].text == "]") {
        std::string digits = t[at].text;
        while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U' ||
                                   digits.back() == 'l' || digits.back() == 'L')) {
          digits.pop_back();
        }
        int base = 10;
        std::size_t from = 0;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
          base = 16;
          from = 2;
        }
        const auto [end, ec] =
            std::from_chars(digits.data() + from, digits.data() + digits.size(), count, base);
        if (ec != std::errc{} || end != digits.data() + digits.size()) ok = false;
        at += 1;
      } else {
        ok = false;  // no length, or one a macro or an expression gives
        while (at < t.size() && t[at].text != "]") ++at;
      }
      if (at < t.size()) ++at;  // ]
      suffixes.push_back(TypeElement{K::kArray, count});
    }
    // A pointer to a function points into code.
    if (!inner.empty() && !suffixes.empty() && suffixes.front().kind == K::kFunction &&
        inner.back().kind == K::kGenericPointer) {
      inner.back().kind = K::kCodePointer;
    }
    derived = inner;
    derived.insert(derived.end(), suffixes.begin(), suffixes.end());
    derived.insert(derived.end(), pointers.rbegin(), pointers.rend());
    return at;
  }

  const Program& p_;
  std::string module_;
  std::map<std::string, Declared>& typedefs_;
};

// The typedefs <stdint.h> gives on SDCC's mcs51 port.
std::map<std::string, Declared> StandardTypedefs() {
  std::map<std::string, Declared> out;
  const auto add = [&](const char* name, K kind, bool isSigned) {
    out[name] = Declared{{TypeElement{kind}}, isSigned};
  };
  add("int8_t", K::kChar, true);
  add("uint8_t", K::kChar, false);
  add("int16_t", K::kInt, true);
  add("uint16_t", K::kInt, false);
  add("int32_t", K::kLong, true);
  add("uint32_t", K::kLong, false);
  add("int64_t", K::kLongLong, true);
  add("uint64_t", K::kLongLong, false);
  add("intptr_t", K::kInt, true);
  add("uintptr_t", K::kInt, false);
  add("size_t", K::kInt, false);
  return out;
}

// A function's definition in a file's tokens: the declarations of its
// parameters (level 0) and of its body (by their C nesting, the body's own
// block 1, as SDCC counts levels: a for statement is one).
struct Definition {
  bool found = false;
  std::vector<Declaration> parameters;
  std::vector<Declaration> locals;
};

Definition ReadDefinition(Reader& reader, const std::vector<Token>& t, const std::string& name,
                          uint32_t firstLine) {
  Definition def;
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string& x = t[i].text;
    if (x == "{") ++depth;
    if (x == "}") depth = std::max(0, depth - 1);
    if (depth != 0 || x != name || i + 1 >= t.size() || t[i + 1].text != "(") continue;
    if (t[i].line > firstLine) break;
    // The parameter list, then the words SDCC allows before the body.
    std::size_t close = i + 1;
    for (int parens = 0; close < t.size(); ++close) {
      if (t[close].text == "(") ++parens;
      if (t[close].text == ")" && --parens == 0) break;
    }
    std::size_t open = close + 1;
    while (open < t.size() && t[open].text != "{" && t[open].text != ";") {
      if (t[open].text == "(") {
        for (int parens = 0; open < t.size(); ++open) {
          if (t[open].text == "(") ++parens;
          if (t[open].text == ")" && --parens == 0) break;
        }
      }
      ++open;
    }
    if (open >= t.size() || t[open].text != "{") continue;  // a prototype
    Definition d;
    d.found = true;
    for (std::size_t at = i + 2; at < close;) {
      if (t[at].text == "void" && at + 1 == close) break;
      const std::size_t next = reader.Declare(t, at, 0, true, d.parameters);
      at = std::max(next, at + 1);
      while (at < close && t[at].text != ",") ++at;
      ++at;
    }
    // The body: levels by braces and for statements (a for's own level
    // ends with its statement: a block, or one statement up to its ';').
    uint32_t level = 0;
    std::vector<uint32_t> forLevels;
    const auto endFors = [&] {
      while (!forLevels.empty() && forLevels.back() == level) {
        forLevels.pop_back();
        --level;
      }
    };
    bool statementStart = true;
    for (std::size_t at = open; at < t.size(); ++at) {
      const std::string& w = t[at].text;
      if (w == "{") {
        ++level;
        statementStart = true;
        continue;
      }
      if (w == "}") {
        if (level <= 1) break;
        --level;
        endFors();
        statementStart = true;
        continue;
      }
      if (w == ";") {
        endFors();
        statementStart = true;
        continue;
      }
      if (w == "for" && at + 1 < t.size() && t[at + 1].text == "(") {
        ++level;
        forLevels.push_back(level);
        const std::size_t paren = at + 1;
        if (reader.StartsDeclaration(t, paren + 1)) {
          (void)reader.Declare(t, paren + 1, level, false, d.locals);
        }
        at = paren;
        for (int parens = 0; at < t.size(); ++at) {
          if (t[at].text == "(") ++parens;
          if (t[at].text == ")" && --parens == 0) break;
        }
        statementStart = true;
        continue;
      }
      if (statementStart && reader.StartsDeclaration(t, at)) {
        at = reader.Declare(t, at, level, false, d.locals) - 1;
        statementStart = false;
        continue;
      }
      statementStart = false;
    }
    def = std::move(d);
  }
  return def;
}

}  // namespace

void Program::DeclareFromSource(const SourceLines& source) {
  struct FileTokens {
    std::vector<Token> tokens;
    std::map<std::string, Declared> typedefs;
  };
  std::map<std::string, FileTokens> files;
  // A file's tokens and the typedefs of the headers it includes ("..."),
  // then its own (the file's own come after: a name it redefines is its).
  const auto tokensOf = [&](const std::string& file,
                            const std::string& module) -> const FileTokens* {
    if (const auto found = files.find(file); found != files.end()) return &found->second;
    const auto* text = source(file);
    if (text == nullptr) return nullptr;
    FileTokens ft;
    ft.typedefs = StandardTypedefs();
    std::vector<std::string> includes;
    ft.tokens = Tokens(*text, &includes);
    std::set<std::string> seen{file};
    for (std::size_t i = 0; i < includes.size() && i < 64; ++i) {
      if (!seen.insert(includes[i]).second) continue;
      const auto* header = source(includes[i]);
      if (header == nullptr) continue;
      const auto tokens = Tokens(*header, &includes);
      Reader r(*this, module, ft.typedefs);
      std::vector<Declaration> ignored;
      for (std::size_t at = 0, depth = 0; at < tokens.size(); ++at) {
        if (tokens[at].text == "{") ++depth;
        if (tokens[at].text == "}" && depth > 0) --depth;
        if (depth == 0 && tokens[at].text == "typedef") {
          at = r.Declare(tokens, at, 0, false, ignored) - 1;
        }
      }
    }
    Reader r(*this, module, ft.typedefs);
    std::vector<Declaration> ignored;
    for (std::size_t at = 0, depth = 0; at < ft.tokens.size(); ++at) {
      if (ft.tokens[at].text == "{") ++depth;
      if (ft.tokens[at].text == "}" && depth > 0) --depth;
      if (depth == 0 && ft.tokens[at].text == "typedef") {
        at = r.Declare(ft.tokens, at, 0, false, ignored) - 1;
      }
    }
    return &files.emplace(file, std::move(ft)).first->second;
  };

  for (const Function& f : functions) {
    if (!f.entry || !f.last) continue;
    // The function's file and first line: its line records.
    const LineRecord* first = nullptr;
    for (const auto& l : lines) {
      if (f.Contains(l.address) && (first == nullptr || l.line < first->line) &&
          (first == nullptr || l.file == first->file)) {
        first = &l;
      }
    }
    if (first == nullptr) continue;
    std::vector<Symbol*> mine;
    for (auto& s : symbols) {
      if (s.scope == Scope::kLocal && s.function == f.name &&
          (s.module.empty() || s.module == f.module) && !(s.level == 0 && s.sublevel > 0)) {
        mine.push_back(&s);
      }
    }
    if (mine.empty()) continue;
    const FileTokens* ft = tokensOf(first->file, f.module);
    if (ft == nullptr) continue;
    auto typedefs = ft->typedefs;
    Reader reader(*this, f.module, typedefs);
    const Definition def = ReadDefinition(reader, ft->tokens, f.name, first->line);
    if (!def.found) continue;
    for (Symbol* s : mine) {
      if (s->level == 1) {
        const auto at = std::find_if(def.parameters.begin(), def.parameters.end(),
                                     [&](const Declaration& d) { return d.name == s->name; });
        s->parameter = at != def.parameters.end();
        s->position = s->parameter ? static_cast<uint32_t>(at - def.parameters.begin() + 1) : 0;
      }
      if (!s->placedOnly || !s->type.chain.empty()) continue;
      // Its declaration: a parameter (level 1) or a local of its level; of
      // several in sibling blocks, the one in the same order among them as
      // the symbol's block among the symbols of that name and level.
      std::vector<const Declaration*> candidates;
      if (s->level == 1) {
        for (const auto& d : def.parameters) {
          if (d.name == s->name) candidates.push_back(&d);
        }
      }
      for (const auto& d : def.locals) {
        if (d.name == s->name && d.level == s->level) candidates.push_back(&d);
      }
      const Declaration* chosen = candidates.size() == 1 ? candidates.front() : nullptr;
      if (candidates.size() > 1) {
        std::vector<uint32_t> blocks;
        for (const Symbol* o : mine) {
          if (o->name == s->name && o->level == s->level) blocks.push_back(o->block);
        }
        std::sort(blocks.begin(), blocks.end());
        if (blocks.size() == candidates.size()) {
          chosen = candidates[static_cast<std::size_t>(
              std::find(blocks.begin(), blocks.end(), s->block) - blocks.begin())];
        }
      }
      if (chosen == nullptr || !chosen->type) continue;
      Type t;
      t.isSigned = chosen->type->isSigned;
      // The whole object's size is that of its chain, as Rest works it out
      // for what follows an element.
      Type outer;
      outer.chain.push_back(TypeElement{K::kVoid});
      outer.chain.insert(outer.chain.end(), chosen->type->chain.begin(), chosen->type->chain.end());
      t = outer.Rest(*this, 1);
      t.isSigned = chosen->type->isSigned;
      // Void, a struct of no known size, or a bit (which no address record
      // of internal RAM places).
      if (t.size == 0 || t.chain.front().kind == K::kBitField) continue;
      s->type = t;
      s->declaredAt = first->file + ":" + std::to_string(chosen->line);
    }
  }
}

}  // namespace zq::debug
