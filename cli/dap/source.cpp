// The adapter at source level, over the debug engine and the program's
// .cdb: breakpoints on C lines, the frames of the call stack, locals and
// globals with their members, expressions, and steps by line.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "adapter.h"
#include "arguments.h"
#include "files.h"
#include "isa8051/disasm.h"
#include "memory.h"
#include "numbers.h"

namespace zq::cli::dap {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestInstruction = 3;

Space SpaceOf(debug::MemorySpace space) {
  switch (space) {
    case debug::MemorySpace::kCode:
      return Space::kCode;
    case debug::MemorySpace::kIdata:
      return Space::kIdata;
    case debug::MemorySpace::kSfr:
      return Space::kSfr;
    case debug::MemorySpace::kXdata:
      return Space::kXdata;
  }
  return Space::kCode;
}

// Whether C reads `text` as one operand that a postfix (.m, [i]) or a
// leading * applies to whole: a name and its members, elements and ->.
bool Postfix(std::string_view text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '[' ||
        ch == ']') {
      continue;
    }
    if (ch == '-' && i + 1 < text.size() && text[i + 1] == '>') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::string Operand(const std::string& text) { return Postfix(text) ? text : "(" + text + ")"; }

// The C text of what a pointer expression points to: *p, *(p + 1).
std::string DerefText(const std::string& pointer) { return "*" + Operand(pointer); }

// The names of a value's members and elements as C writes them from its
// own: p->m for the members of *p, (*p).a[1] beyond.
void Rename(debug::Value& v, const std::string& text) {
  v.expression = text;
  const bool deref = text.starts_with("*") && Postfix(std::string_view(text).substr(1));
  for (auto& m : v.members) {
    Rename(m, deref ? text.substr(1) + "->" + m.name : Operand(text) + "." + m.name);
  }
  for (std::size_t i = 0; i < v.elements.size(); ++i) {
    Rename(v.elements[i], Operand(text) + "[" + std::to_string(i) + "]");
  }
}

bool IsPointerValue(const debug::Value& v) {
  return !v.type.chain.empty() && debug::IsPointer(v.type.chain.front().kind) &&
         v.unavailable.empty() && v.integer.has_value();
}

uint32_t SpaceSize(debug::MemorySpace space) {
  return space == debug::MemorySpace::kIdata || space == debug::MemorySpace::kSfr ? 0x100u
                                                                                  : 0x10000u;
}

}  // namespace

const debug::Backtrace& Adapter::Trace() {
  NeedStopped();
  if (!stop_->trace) {
    if (program_) {
      stop_->trace = program_->Unwind(Target());
    } else {
      debug::Backtrace one;
      debug::Frame frame;
      frame.pc = stop_->pc;
      one.frames.push_back(frame);
      stop_->trace = std::move(one);
    }
  }
  return *stop_->trace;
}

const debug::Frame& Adapter::FrameOf(const Json& args, const char* key) {
  const auto& frames = Trace().frames;
  const int64_t id = Number(args, key, 1);
  if (id < 1 || id > static_cast<int64_t>(frames.size())) {
    throw RequestError("no frame " + std::to_string(id) + " (the stack has " +
                       Count(frames.size(), "frame") + ")");
  }
  return frames[static_cast<std::size_t>(id - 1)];
}

std::string Adapter::FindSource(const std::string& file) {
  return SourceFileOf(*source_, file, [this](const std::string& text) { Console(text); }).path;
}

Json Adapter::SourceOf(const std::string& file) {
  Json source{{"name", fs::path(file).filename().string()}};
  const std::string path = FindSource(file);
  if (!path.empty()) {
    source["path"] = path;
  } else {
    // Not found beside the .cdb or in sourceDirs: named, not opened.
    source["presentationHint"] = "deemphasize";
    source["origin"] = "not found beside the .cdb or in sourceDirs";
  }
  return source;
}

Json Adapter::FrameJson(std::size_t index, const debug::Frame& frame) {
  std::string name;
  if (frame.function != nullptr) {
    // Library code that no name of the map covers (a static) as gdb shows it.
    name = frame.function->name.empty() ? "??" : frame.function->name;
  } else if (symbols_) {
    name = symbols_->Locate(frame.pc).value_or(Hex16(frame.pc));
  } else {
    name = Hex16(frame.pc);
  }
  // The frame an interrupt handler came into, as the tool's backtrace marks it.
  if (frame.interrupted) name += " <interrupted>";
  Json j{{"id", index + 1},
         {"name", name},
         {"line", 0},
         {"column", 0},
         {"instructionPointerReference", ShowMemoryRef(Space::kCode, frame.pc)}};
  // Library code without records: shown, but as what people rarely look at.
  if (frame.function != nullptr && frame.function->routine) j["presentationHint"] = "subtle";
  if (program_) {
    // An outer frame's pc is a return address: its line is the call's
    // (an interrupted frame's pc is its own).
    const uint16_t at = frame.pc == 0 ? frame.pc : frame.LinePc();
    if (const auto* line = program_->LineAt(at)) {
      j["line"] = line->line;
      j["column"] = 1;
      j["source"] = SourceOf(line->file);
    }
  }
  return j;
}

int64_t Adapter::Reference(const std::string& key, Handle handle) {
  if (const auto it = stop_->refs.find(key); it != stop_->refs.end()) return it->second;
  const int64_t ref = stop_->nextRef++;
  stop_->refs[key] = ref;
  stop_->handles[ref] = std::move(handle);
  return ref;
}

Json Adapter::VariableJson(const debug::Value& value, std::size_t frame, const std::string& name) {
  Json v{{"name", name},
         {"value",
          value.unavailable.empty() ? debug::FormatBare(value) : "<" + value.unavailable + ">"},
         {"type", value.typeName},
         {"variablesReference", 0}};
  if (!value.expression.empty()) v["evaluateName"] = value.expression;
  if (value.location.kind == debug::Location::Kind::kMemory) {
    v["memoryReference"] = ShowMemoryRef(SpaceOf(value.location.space), value.location.address);
  }
  // A pointer expands to what it points to where that is an object in the
  // space it names; a null one, one of no known space, a void or function
  // pointer and one whose object would run past its space do not.
  bool follow = false;
  if (IsPointerValue(value)) {
    const debug::Type target = value.type.Rest(*program_);
    const auto kind =
        target.chain.empty() ? debug::TypeElement::Kind::kVoid : target.chain.front().kind;
    if (*value.integer == 0 && value.tag.value_or(0) == 0) {
      v["value"] = "NULL";
    } else if (!value.pointsInto || kind == debug::TypeElement::Kind::kVoid ||
               kind == debug::TypeElement::Kind::kFunction) {
      // As it is: the tag that names no space is in its text.
    } else if (uint32_t{static_cast<uint16_t>(*value.integer)} +
                   std::max<uint32_t>(target.size, 1) >
               SpaceSize(*value.pointsInto)) {
      v["value"] = v["value"].get<std::string>() + " (its " + program_->TypeName(target) +
                   " would run past the end of " +
                   std::string(SpaceName(SpaceOf(*value.pointsInto))) + ")";
    } else {
      follow = true;
    }
  }
  if (follow) {
    Handle h;
    h.kind = Handle::Kind::kValue;
    h.frame = frame;
    h.value = value;
    h.value.name = name;
    v["variablesReference"] =
        Reference("value:" + std::to_string(frame) + ":" + value.expression, std::move(h));
    v["namedVariables"] = 1;
  } else if (!value.members.empty() || !value.elements.empty()) {
    Handle h;
    h.kind = Handle::Kind::kValue;
    h.frame = frame;
    h.value = value;
    v["variablesReference"] =
        Reference("value:" + std::to_string(frame) + ":" + value.expression, std::move(h));
    if (!value.elements.empty()) v["indexedVariables"] = value.elements.size();
    if (!value.members.empty()) v["namedVariables"] = value.members.size();
  }
  return v;
}

Json Adapter::SourceVariables(const Handle& handle) {
  const auto& frames = Trace().frames;
  const debug::Frame& frame = frames.at(std::min(handle.frame, frames.size() - 1));
  Json out = Json::array();
  const auto symbolList = [&](const std::vector<const debug::Symbol*>& symbols) {
    for (const auto* symbol : symbols) {
      const auto r = program_->Read(*symbol, Target(), frame);
      if (r.value) {
        out.push_back(VariableJson(*r.value, handle.frame, symbol->name));
      } else {
        out.push_back(
            {{"name", symbol->name}, {"value", "<" + r.error + ">"}, {"variablesReference", 0}});
      }
    }
  };
  switch (handle.kind) {
    case Handle::Kind::kLocals: {
      const auto locals = program_->LocalsAt(frame.pc);
      WarnOfDeclarations(*source_, locals, [this](const std::string& text) { Console(text); });
      symbolList(locals);
      break;
    }
    case Handle::Kind::kGlobals: {
      // The program's own: its SFR and sbit declarations are in SFRs.
      auto globals = program_->Globals();
      std::erase_if(globals, [](const debug::Symbol* s) {
        return s->space == debug::Space::kSfr || s->space == debug::Space::kSbit;
      });
      symbolList(globals);
      break;
    }
    case Handle::Kind::kSfrBits:
      for (const auto* s : DeclaredSfrs(debug::Space::kSbit)) {
        if ((*s->address & 0xF8u) == handle.sfr) out.push_back(SfrBit(*s));
      }
      break;
    case Handle::Kind::kValue: {
      // Read again: a member set since the listing shows its new value.
      auto again = program_->Evaluate(handle.value.expression, Target(), frame);
      if (again.value) Rename(*again.value, handle.value.expression);
      const debug::Value& value = again.value ? *again.value : handle.value;
      if (IsPointerValue(value)) {
        const std::string& name = handle.value.name.empty() ? value.expression : handle.value.name;
        out.push_back(Pointee(value, handle.frame, name));
        break;
      }
      for (const auto& m : value.members) out.push_back(VariableJson(m, handle.frame, m.name));
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        out.push_back(VariableJson(value.elements[i], handle.frame, "[" + std::to_string(i) + "]"));
      }
      break;
    }
  }
  return out;
}

Json Adapter::Pointee(const debug::Value& pointer, std::size_t frame, const std::string& name) {
  const auto& frames = Trace().frames;
  const std::string text = DerefText(pointer.expression);
  auto r = program_->Evaluate(text, Target(), frames.at(std::min(frame, frames.size() - 1)));
  const std::string shown = "*" + name;
  if (!r.value) return {{"name", shown}, {"value", "<" + r.error + ">"}, {"variablesReference", 0}};
  Rename(*r.value, text);
  return VariableJson(*r.value, frame, shown);
}

std::vector<const debug::Symbol*> Adapter::DeclaredSfrs(debug::Space space) const {
  std::vector<const debug::Symbol*> out;
  if (program_ == nullptr) return out;
  for (const auto* s : program_->Globals()) {
    if (s->space == space && s->address) out.push_back(s);
  }
  return out;
}

Json Adapter::SfrBit(const debug::Symbol& bit) {
  // No frame's: read without walking the stack.
  const auto r = program_->Read(bit, Target(), debug::Frame{});
  return {{"name", bit.name},
          {"value", r.value ? debug::FormatBare(*r.value) : "<" + r.error + ">"},
          {"type", "sbit " + Hex8(*bit.address)},
          {"evaluateName", bit.name},
          {"variablesReference", 0}};
}

std::optional<Json> Adapter::SourceEvaluate(const std::string& expression, std::size_t frame) {
  if (!program_) return std::nullopt;
  const auto& frames = Trace().frames;
  const auto r =
      program_->Evaluate(expression, Target(), frames.at(std::min(frame, frames.size() - 1)));
  if (!r.value) return std::nullopt;
  Json v = VariableJson(*r.value, frame, expression);
  Json body{
      {"result", v["value"]}, {"type", v["type"]}, {"variablesReference", v["variablesReference"]}};
  for (const char* key : {"memoryReference", "indexedVariables", "namedVariables"}) {
    if (v.contains(key)) body[key] = v[key];
  }
  return body;
}

std::optional<std::string> Adapter::SourceAssign(const Handle& handle, const std::string& name,
                                                 const std::string& value) {
  const auto& frames = Trace().frames;
  const debug::Frame& frame = frames.at(std::min(handle.frame, frames.size() - 1));
  std::string expression = name;
  if (handle.kind == Handle::Kind::kValue) {
    const auto& parent = handle.value;
    if (IsPointerValue(parent)) {
      expression = DerefText(parent.expression);  // the pointer's one child
    } else {
      expression = Operand(parent.expression) + (name.front() == '[' ? name : "." + name);
    }
    for (const auto& m : parent.members) {
      if (m.name == name && !m.expression.empty()) expression = m.expression;
    }
  }
  const std::string error = program_->Assign(expression, value, Target(), frame);
  if (!error.empty()) throw RequestError(error);
  const auto again = program_->Evaluate(expression, Target(), frame);
  if (!again.value) return std::nullopt;
  return debug::FormatBare(*again.value);
}

void Adapter::PlaceLine(Breakpoint& b) {
  if (!program_) {
    b.message = "source lines need the program's .cdb debug information (launch's symbols)";
    return;
  }
  const int64_t line = Number(b.request, "line");
  const std::string file = fs::path(b.key).filename().string();
  if (line < 1 || line > UINT32_MAX) {
    b.message = "no line " + std::to_string(line) + " in " + file;
    return;
  }
  const auto at = program_->ResolveLine(b.key, static_cast<uint32_t>(line));
  if (!at) {
    b.message = "no code at or after line " + std::to_string(line) + " of " + file;
    return;
  }
  // On the line of a function's opening: where its parameters are home.
  b.address = engine::PastPrologue(*program_, at->address, *target_);
  const auto* shown = program_->LineAt(*b.address);
  b.line = static_cast<int>(shown != nullptr ? shown->line : at->line);
}

Adapter::Running Adapter::Motion(const engine::Request& request) {
  Running run;
  run.goal = Goal::kStep;
  try {
    run.plan = engine_->Prepare(request);
  } catch (const engine::Refused& r) {
    throw RequestError(r.what());
  }
  return run;
}

void Adapter::StepBy(const Json& request, const Json& args, const std::string& kind) {
  NeedStopped();
  // Out of a function is the same at any granularity: to the caller.
  const bool byInstruction =
      !program_ || (Text(args, "granularity") == "instruction" && kind != "stepOut");
  if (!byInstruction) {
    NeedStopped();
    const auto motion = kind == "stepOut"  ? engine::Motion::kFinish
                        : kind == "stepIn" ? engine::Motion::kStepLine
                                           : engine::Motion::kNext;
    Resume(Motion({.motion = motion, .intoInterrupts = intoInterrupts_}));
    return Respond(request);
  }
  if (kind == "stepOut") {
    throw RequestError(
        "stepping out needs the program's .cdb debug information, which tells where the "
        "caller is (launch's symbols)");
  }
  const uint16_t pc = stop_->pc;
  if (kind == "next") {
    // Over a call: to the instruction after it, in this frame.
    const auto code =
        Probe().ReadCode(pc, std::min<std::size_t>(kLongestInstruction, kCodeSpace - pc), {});
    const auto d = isa8051::Disassemble(pc, code);
    if (engine::CallTarget(pc, code) && pc + d.length <= 0xFFFF) {
      Resume(Motion({.motion = engine::Motion::kTo,
                     .to = static_cast<uint16_t>(pc + d.length),
                     .toSp = Sp()}));
      return Respond(request);
    }
  }
  Probe().CpuStep();
  SetStop(Probe().CpuGetPC());
  Respond(request);
  Stopped("step");
}

}  // namespace zq::cli::dap
