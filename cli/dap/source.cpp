// The adapter at source level, over the debug engine and the program's
// .cdb: breakpoints on C lines, the frames of the call stack, locals and
// globals with their members, expressions, and steps by line.
#include <algorithm>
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
    name = frame.function->name;
  } else if (symbols_) {
    name = symbols_->Locate(frame.pc).value_or(Hex16(frame.pc));
  } else {
    name = Hex16(frame.pc);
  }
  Json j{{"id", index + 1},
         {"name", name},
         {"line", 0},
         {"column", 0},
         {"instructionPointerReference", ShowMemoryRef(Space::kCode, frame.pc)}};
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
  if (!value.members.empty() || !value.elements.empty()) {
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
    case Handle::Kind::kLocals:
      symbolList(program_->LocalsAt(frame.pc));
      break;
    case Handle::Kind::kGlobals:
      symbolList(program_->Globals());
      break;
    case Handle::Kind::kValue: {
      // Read again: a member set since the listing shows its new value.
      const auto again = program_->Evaluate(handle.value.expression, Target(), frame);
      const debug::Value& value = again.value ? *again.value : handle.value;
      for (const auto& m : value.members) out.push_back(VariableJson(m, handle.frame, m.name));
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        out.push_back(VariableJson(value.elements[i], handle.frame, "[" + std::to_string(i) + "]"));
      }
      break;
    }
  }
  return out;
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
    expression = parent.expression + (name.front() == '[' ? name : "." + name);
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
