#include "adapter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "arguments.h"
#include "files.h"
#include "isa8051/core.h"
#include "isa8051/disasm.h"
#include "memory.h"
#include "net_address.h"
#include "numbers.h"
#include "platform.h"
#include "port.h"
#include "port_resolve.h"
#include "programming.h"
#include "protocol/protocol.h"
#include "source.h"
#include "suggest.h"
#include "symbolic.h"
#include "uart.h"

namespace zq::cli::dap {
namespace {

using namespace std::chrono_literals;

// While the target runs, the probe is asked for a stop this often; while
// it is stopped, whether it is still there.
constexpr auto kRunPoll = 20ms;
// The first pause of a run's polls, which double up to kRunPoll.
constexpr auto kFirstPoll = std::chrono::microseconds(100);
constexpr auto kAlivePoll = 500ms;
// How long the rest of a message may take before it counts as cut short.
constexpr auto kStall = 1000ms;
// How long a read waits for the client while nothing else is due.
constexpr auto kIdleWait = 100ms;
// How often the target's serial line is looked at, when launch names one.
constexpr auto kUartPoll = 20ms;

constexpr int kThreadId = 1;
constexpr int64_t kRegistersRef = 1;
constexpr int64_t kSfrsRef = 2;
constexpr std::size_t kLongestInstruction = 3;
constexpr int64_t kMaxDisassembly = 4096;

std::string Lower(std::string text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

// A bare name (a register, an SFR, a code symbol may be one), not a C
// expression of operators.
bool IsName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
  });
}

// The library's port for what launch names, as the tool's --port takes it.
uint8_t ResolvePort(const std::string& given, std::string& name) {
  if (given.empty() && std::getenv("ZQPROBE_PORT") == nullptr) {
    throw RequestError("give the probe's port (port, or ZQPROBE_PORT)");
  }
  std::string error;
  const auto port = cli::ResolvePort(given, name, error);
  if (!port) throw RequestError(error);
  return *port;
}

// A register of the Registers scope: where it lives, and its width.
struct Register {
  const char* name;
  int sfr;  // its SFR address, -1 for PC and R0-R7, -2 for DPTR
  int bankIndex;
};
constexpr Register kRegisters[] = {{"PC", -1, -1},
                                   {"A", isa8051::sfr::kAcc, -1},
                                   {"B", isa8051::sfr::kB, -1},
                                   {"SP", isa8051::sfr::kSp, -1},
                                   {"PSW", isa8051::sfr::kPsw, -1},
                                   {"DPTR", -2, -1},
                                   {"R0", -1, 0},
                                   {"R1", -1, 1},
                                   {"R2", -1, 2},
                                   {"R3", -1, 3},
                                   {"R4", -1, 4},
                                   {"R5", -1, 5},
                                   {"R6", -1, 6},
                                   {"R7", -1, 7}};

}  // namespace

Adapter::Adapter(Connection& link, const RunOptions& options) : link_(link), options_(options) {
  // What the tool would print as notes goes to the client's console.
  notes_ = std::make_unique<Output>(stderr, false, false, ProgressMode::kNever, false);
  notes_->SetHooks([](std::string_view, std::size_t, std::size_t) {},
                   [this](std::string_view text) { Console(std::string(text)); });
  handlers_ = {{"initialize", &Adapter::Initialize},
               {"launch", &Adapter::Launch},
               {"attach", &Adapter::Attach},
               {"configurationDone", &Adapter::ConfigurationDone},
               {"setBreakpoints", &Adapter::SetBreakpoints},
               {"setFunctionBreakpoints", &Adapter::SetFunctionBreakpoints},
               {"setInstructionBreakpoints", &Adapter::SetInstructionBreakpoints},
               {"setExceptionBreakpoints", &Adapter::SetExceptionBreakpoints},
               {"dataBreakpointInfo", &Adapter::DataBreakpointInfo},
               {"setDataBreakpoints", &Adapter::SetDataBreakpoints},
               {"threads", &Adapter::Threads},
               {"stackTrace", &Adapter::StackTrace},
               {"scopes", &Adapter::Scopes},
               {"variables", &Adapter::Variables},
               {"setVariable", &Adapter::SetVariable},
               {"evaluate", &Adapter::Evaluate},
               {"readMemory", &Adapter::ReadMemory},
               {"writeMemory", &Adapter::WriteMemory},
               {"disassemble", &Adapter::Disassemble},
               {"continue", &Adapter::Continue},
               {"next", &Adapter::Next},
               {"stepIn", &Adapter::StepIn},
               {"stepOut", &Adapter::StepOut},
               {"pause", &Adapter::Pause},
               {"restart", &Adapter::Restart},
               {"disconnect", &Adapter::Disconnect},
               {"terminate", &Adapter::Terminate},
               {"uartWrite", &Adapter::UartWrite}};
}

Adapter::~Adapter() = default;

// ---------------------------------------------------------------- messages

Ending Adapter::Run() {
  lastBytes_ = Clock::now();
  while (!ended_) {
    if (StopRequested()) {
      ending_ = Ending::kInterrupted;
      break;
    }
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(uart_ ? kUartPoll : kIdleWait);
    if (running_) {
      wait = std::clamp(
          std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll_ - Clock::now()), 0ms,
          wait);
    }
    bool closed = false;
    const std::string bytes = link_.Read(wait, closed);
    const auto now = Clock::now();
    if (!bytes.empty()) {
      reader_.Feed(bytes);
      lastBytes_ = now;
    }
    while (!ended_) {
      auto item = reader_.Next();
      if (!item && reader_.Waiting() && now - lastBytes_ >= kStall) item = reader_.Stalled();
      if (!item) break;
      Dispatch(*item);
    }
    if (closed) {
      // What came last may be a message cut short: answered while the
      // client may still read.
      if (!ended_) {
        if (const auto item = reader_.Stalled()) Dispatch(*item);
      }
      clientGone_ = true;
    }
    if (clientGone_) {
      // The client went without a disconnect: the target is left as it is,
      // without this session's breakpoints.
      ClearProbeBreakpoints();
      break;
    }
    if (!ended_) PollUart();
    if (!ended_) Tick();
  }
  if (ending_ == Ending::kInterrupted) {
    if (probe_) {
      const Session::StopsHeld held(*probe_);
      ClearProbeBreakpoints();
    }
    Event("terminated");
  }
  return ending_;
}

void Adapter::Dispatch(const FrameReader::Item& item) {
  if (!item.error.empty()) return Fail(0, "", item.error);
  if (log_) log_->ToAdapter(item.body);
  const Json message = Json::parse(item.body, nullptr, false);
  const Json& seq = Member(message, "seq");
  const int64_t requestSeq = seq.is_number_integer() ? seq.get<int64_t>() : 0;
  const Json& command = Member(message, "command");
  if (!message.is_object() || Member(message, "type") != "request" || !command.is_string()) {
    return Fail(requestSeq, command.is_string() ? command.get<std::string>() : "",
                "not a request: a message needs \"type\": \"request\" and a \"command\"");
  }
  const std::string name = command.get<std::string>();
  const auto handler = handlers_.find(name);
  if (handler == handlers_.end()) {
    return Fail(requestSeq, name,
                "unknown request \"" + name + "\": this adapter does not serve it");
  }
  const Json& args = Member(message, "arguments");
  try {
    (this->*handler->second)(message, args.is_null() ? Json::object() : args);
  } catch (const Interrupted& e) {
    Fail(requestSeq, name, e.what());
    ending_ = Ending::kInterrupted;
    ended_ = true;
  } catch (const ToolError& e) {
    Fail(requestSeq, name, e.what());
  } catch (const RequestError& e) {
    Fail(requestSeq, name, name + ": " + e.what());
  } catch (const Json::exception& e) {
    Fail(requestSeq, name, name + ": " + e.what());
  } catch (const std::exception& e) {
    // Whatever else went wrong is this request's failure, not the server's.
    Fail(requestSeq, name, name + " failed: " + e.what());
  }
}

void Adapter::Send(Json message) {
  message["seq"] = seq_++;
  // Names from files and the target need not be UTF-8: replaced, not thrown.
  try {
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (log_) log_->ToClient(text);
    link_.Write(Frame(text));
  } catch (const ToolError&) {
    // The client cannot be reached any more: the session ends as if it had
    // gone.
    clientGone_ = true;
    ended_ = true;
  }
}

void Adapter::Respond(const Json& request, Json body) {
  Json r{{"type", "response"},
         {"request_seq", request["seq"]},
         {"success", true},
         {"command", request["command"]}};
  if (!body.empty()) r["body"] = std::move(body);
  Send(std::move(r));
}

void Adapter::Fail(int64_t requestSeq, const std::string& command, const std::string& message) {
  Send({{"type", "response"},
        {"request_seq", requestSeq},
        {"success", false},
        {"command", command},
        {"message", message},
        {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

void Adapter::Event(const std::string& name, Json body) {
  Json e{{"type", "event"}, {"event", name}};
  if (!body.empty()) e["body"] = std::move(body);
  Send(std::move(e));
}

void Adapter::Console(const std::string& text) {
  Event("output", {{"category", "console"}, {"output", text + "\n"}});
}

// ---------------------------------------------------------------- the probe

Session& Adapter::Probe() {
  if (!probe_) throw RequestError("no program is launched or attached yet");
  // Its port is another run's to take now.
  if (terminated_) throw RequestError("the debug session has ended");
  return *probe_;
}

Context& Adapter::Tool() {
  Probe();
  return *context_;
}

void Adapter::NeedStopped() {
  Probe();
  if (running_) throw RequestError("the target is running; pause it first");
  if (!stop_) SetStop(Probe().CpuGetPC());
}

std::optional<uint16_t> Adapter::Symbol(const std::string& name) const {
  if (!symbols_) {
    // The .cdb alone names its functions.
    const auto* f = program_ != nullptr ? program_->FindFunction(name) : nullptr;
    return f != nullptr ? f->entry : std::nullopt;
  }
  std::string base = name;
  uint32_t offset = 0;
  if (const auto plus = name.find('+'); plus != std::string::npos) {
    const auto v = ParseValue(name.substr(plus + 1), 0xFFFF);
    if (!v) return std::nullopt;
    base = name.substr(0, plus);
    offset = *v;
  }
  const auto at = symbols_->Find(base);
  if (!at || *at + offset > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*at + offset);
}

void Adapter::OpenLog(const Json& request, const Json& args) {
  cwd_ = Text(args, "cwd");
  const std::string path = PathOf(args, "logFile");
  if (path.empty()) return;
  log_ = std::make_unique<TrafficLog>(path);
  log_->ToAdapter(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string Adapter::PathOf(const Json& args, const char* key) const {
  return Resolved(Text(args, key));
}

std::string Adapter::Resolved(const std::string& given) const {
  if (given.empty() || cwd_.empty()) return given;
  const std::filesystem::path path(given);
  return path.is_absolute() ? given : (std::filesystem::path(cwd_) / path).string();
}

void Adapter::WarnUnknownFields(const Json& request, const Json& args) {
  const bool attach = request["command"] == "attach";
  // The adapter's fields, the extension's own (server, runtimeExecutable)
  // and those VS Code and other clients add to every configuration.
  std::vector<std::string> known = {
      "port", "symbols", "sourceDirs", "cwd",    "stopOnEntry",      "stepIntoInterrupts",
      "chip", "uart",    "logFile",    "server", "runtimeExecutable"};
  if (!attach) known.insert(known.end(), {"program", "noProgram", "verify", "discardRecovery"});
  static const char* const kClients[] = {"type",
                                         "request",
                                         "name",
                                         "debugServer",
                                         "preLaunchTask",
                                         "postDebugTask",
                                         "internalConsoleOptions",
                                         "presentation",
                                         "suppressMultipleSessionWarning",
                                         "serverReadyAction",
                                         "noDebug",
                                         "restart",
                                         "windows",
                                         "linux",
                                         "osx",
                                         "console"};
  if (!args.is_object()) return;
  for (const auto& [key, value] : args.items()) {
    (void)value;
    if (key.rfind("__", 0) == 0) continue;  // the client's own bookkeeping
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    if (std::find(std::begin(kClients), std::end(kClients), key) != std::end(kClients)) continue;
    const auto meant = Closest(key, known);
    Console(std::string(attach ? "attach" : "launch") + ": no field " + key + " (ignored)" +
            (meant ? "; did you mean " + *meant + "?" : std::string()));
  }
}

void Adapter::PollUart() {
  if (!uart_) return;
  bool closed = false;
  const std::string bytes = uart_->Read(0ms, closed);
  if (!bytes.empty()) Event("output", {{"category", "stdout"}, {"output", BytesAsText(bytes)}});
  if (closed) {
    Console("the target's serial line " + uartName_ + " has closed");
    uart_.reset();
  }
}

void Adapter::UartWrite(const Json& request, const Json& args) {
  if (!uart_) throw RequestError("no serial line of the target: give uart in launch or attach");
  const std::string bytes = TextAsBytes(Text(args, "text"));
  uart_->Write(bytes);
  Respond(request, {{"bytesWritten", bytes.size()}});
}

void Adapter::Open(const Json& args, bool attach) {
  if (probe_) throw RequestError("a program is launched already");
  // What an earlier launch that failed loaded is let go.
  program_ = nullptr;
  source_.reset();
  symbols_.reset();
  uart_.reset();
  cwd_ = Text(args, "cwd");
  const std::string program = PathOf(args, "program");
  const bool noProgram = attach || Flag(args, "noProgram", false);
  // As program does: what was written is read back unless told not to.
  const bool verify = Flag(args, "verify", true);
  if (program.empty() && !noProgram) {
    throw RequestError("give program (an Intel HEX image, .hex or .ihx), or noProgram: true");
  }
  // Everything read from files is read before the probe is touched.
  std::optional<Image> image;
  if (!program.empty() && !noProgram)
    image = LoadImage(program, FormatOf(program, ParseFormat("")), 0);
  // The symbols: a .cdb and the .map beside it, or a .map and the .cdb
  // beside it, as --symbols loads them; by default those beside the image.
  std::string symbolsPath = PathOf(args, "symbols");
  if (symbolsPath.empty() && !program.empty()) {
    symbolsPath = CdbBeside(program);
    if (symbolsPath.empty()) symbolsPath = MapBeside(program);
  }
  std::vector<std::string> sourceDirs;
  for (const auto& dir : List(args, "sourceDirs")) {
    if (!dir.is_string()) throw RequestError("sourceDirs must be a list of folders");
    sourceDirs.push_back(Resolved(dir.get<std::string>()));
  }
  if (!symbolsPath.empty()) {
    auto loaded = LoadSymbols(symbolsPath, sourceDirs, *notes_);
    symbols_ = std::move(loaded.map);
    source_ = std::move(loaded.debug);
  } else if (options_.symbols != nullptr) {
    symbols_ = *options_.symbols;
  }
  if (source_) {
    program_ = &source_->program;
    Console("debug information from " + source_->path + ": " +
            Count(program_->functions.size(), "function") + ", " +
            Count(program_->lines.size(), "line record") + " in " +
            Count(program_->Files().size(), "source file"));
  }
  // The target's serial line, opened before anything runs on the target so
  // that none of what it sends is missed.
  std::unique_ptr<Connection> uart;
  if (const std::string line = Text(args, "uart"); !line.empty()) {
    auto asked = ParseUartLine(line);
    if (!asked) throw RequestError("uart " + line + ": give PATH or PATH@BAUD (BAUD 1 to 4000000)");
    if (!link::IsNetworkPortName(asked->path)) asked->path = Resolved(asked->path);
    uart = OpenUart(*asked);
    uartName_ = asked->path;
  }
  // The derivative the SFRs scope names: launch's chip, else --chip.
  chip_.reset();
  if (const std::string given = Text(args, "chip"); !given.empty()) {
    std::string why;
    chip_ =
        isa8051::LoadChip(isa8051::BuiltinChip(given) != nullptr ? given : Resolved(given), why);
    if (!chip_) throw RequestError("chip " + why);
  }
  std::string name;
  const uint8_t port = ResolvePort(Text(args, "port"), name);
  // Held for the whole session: another run on the port waits for it.
  auto lock = std::make_unique<PortLock>(name, PortIdentity(port), options_.waitPort, options_.run);
  auto probe = std::make_unique<Session>(port, name, options_.baud, options_.trace);
  // The tool's selected frame ends when this session runs the target.
  probe->BeforeRun([name] { ForgetFrame(name); });
  auto context = std::make_unique<Context>(
      Context{*probe, *notes_, symbols_ ? &*symbols_ : nullptr, options_.baud, options_.trace,
              source_.get(), options_.waitPort, options_.run, chip_ ? &*chip_ : options_.chip});
  const auto version = probe->GetEmulatorVer();
  Console("probe on " + name + " answers; firmware version " + FirmwareText(version));
  if (symbols_) {
    const auto main = symbols_->Find("main");
    Console("symbols from " + (symbolsPath.empty() ? std::string("--symbols") : symbolsPath) +
            ": " + Count(symbols_->Symbols().size(), "code symbol") +
            (main ? ", main at " + Hex16(*main) : std::string()));
  }
  // Breakpoints left by an earlier run would stop the program where no one
  // asked: every slot is cleared, and the tool's recorded breakpoints set
  // again (an earlier session's are dropped; the port's lock says it is
  // over). The slot allocator keeps this session off the tool's slots.
  auto recorded = RecordedBreakpoints(name);
  std::erase_if(recorded, [](const RecordedBreakpoint& b) { return !b.owner.empty(); });
  probe->KillBreakPoint(engine::kClearAll);
  std::vector<engine::Placed> kept;
  for (const auto& b : recorded) kept.push_back({b.slot, b.address, b.watch});
  if (!kept.empty()) {
    std::vector<BREAKPOINT> records;
    for (const auto& b : kept) records.push_back(RecordOf(b));
    probe->SetBreakPoint(records);
    std::string list;
    for (const auto& b : recorded) {
      list += "\n  slot " + std::to_string(b.slot) + " " +
              (b.watch ? WatchListed(b)
                       : "at " + Hex16(b.address) + " (" + EscapeControls(b.where) + ")");
    }
    Console("the tool's breakpoints on " + name + " stay set:" + list);
  }
  if (!attach) probe->CpuReset();
  if (image) {
    // An earlier erase's recovery file is not erased over unless asked.
    CheckLeftovers(*context, {.discard = Flag(args, "discardRecovery", false)});
    EraseTouched(*context, *image, {0x00, 0x00});
    WriteImage(*context, *image);
    Console("programmed " + Count(image->Size(), "byte") + " (" + RangesText(image->segments) +
            ")");
    if (verify) VerifyImage(*context, *image);
    probe->CpuReset();
  }
  lock_ = std::move(lock);
  probe_ = std::move(probe);
  context_ = std::move(context);
  if (uart) {
    uart_ = std::move(uart);
    Console("the target's serial line " + uartName_ + " shows as the program's output");
  }
  target_ = std::make_unique<ProbeTarget>(*context_);
  engineProbe_ = std::make_unique<EngineProbe>(*context_, *target_);
  engine_ = std::make_unique<engine::Engine>(program_, *engineProbe_);
  slots_.emplace(std::move(kept));
  toolBreakpoints_ = std::move(recorded);
  RecordOwn();
  attached_ = attach;
  stopOnEntry_ = Flag(args, "stopOnEntry", attach);
  intoInterrupts_ = Flag(args, "stepIntoInterrupts", false);
  nextAlive_ = Clock::now() + kAlivePoll;
  // Breakpoints asked for before the program was there.
  for (auto& b : breakpoints_) Place(b);
  RecordOwn();
  for (const auto& b : breakpoints_) {
    Event("breakpoint", {{"reason", "changed"}, {"breakpoint", Shown(b)}});
  }
}

void Adapter::Resume(Running run) {
  stop_.reset();
  // The temporary breakpoints take free slots from the top down; none of
  // them stays behind if the run does not start.
  if (run.plan) {
    try {
      run.temporaries =
          std::make_unique<engine::Temporaries>(*engineProbe_, *slots_, run.plan->Addresses());
    } catch (const engine::Refused& r) {
      throw RequestError(r.what());
    }
  }
  Probe().CpuGo();
  running_ = std::move(run);
  PollSoon();
}

void Adapter::PollSoon() {
  pollPause_ = kFirstPoll;
  nextPoll_ = Clock::now() + pollPause_;
}

void Adapter::SetStop(uint16_t pc) {
  stop_ = Stop{};
  stop_->pc = pc;
  // What was read at the last stop is gone; the code stays.
  target_->Forget();
}

ProbeTarget& Adapter::Target() {
  NeedStopped();
  return *target_;
}

void Adapter::RunToEntry() {
  const auto main = Symbol("main");
  const uint16_t pc = Probe().CpuGetPC();
  if (!main || pc == *main) {
    SetStop(pc);
    return Stopped("entry");
  }
  Running run = Motion({.motion = engine::Motion::kTo, .to = *main});
  run.goal = Goal::kEntry;
  Resume(std::move(run));
}

void Adapter::Tick() {
  if (!probe_ || terminated_) return;
  const auto now = Clock::now();
  try {
    if (running_) {
      if (now < nextPoll_) return;
      pollPause_ = std::min<Clock::duration>(pollPause_ * 2, kRunPoll);
      nextPoll_ = now + pollPause_;
      const uint8_t status = probe_->CpuDack();
      if ((status & kStatusStopped) != 0) OnHalt();
      return;
    }
    if (now < nextAlive_) return;
    nextAlive_ = now + kAlivePoll;
    (void)probe_->CpuDack();
  } catch (const Interrupted&) {
    ending_ = Ending::kInterrupted;
    ended_ = true;
  } catch (const ToolError& e) {
    ProbeLost(e.what());
  } catch (const std::exception& e) {
    // Not the probe's failure: said, and the session goes on stopped.
    running_.reset();
    Console(std::string("the stop could not be handled: ") + e.what());
  }
}

void Adapter::OnHalt() {
  uint16_t pc = probe_->CpuGetPC();
  Running& run = *running_;
  target_->Forget();
  auto verdict =
      run.plan && !run.pause ? engine_->Judge(*run.plan, pc) : engine::Verdict::kElsewhere;
  // A data access stops wherever it happened (in a deeper call too) unless
  // its condition or hit count says go on.
  const auto watch = !run.pause && slots_->Watching() ? engineProbe_->Watch() : std::nullopt;
  const bool watchStops = watch && WatchStops(*watch);
  if (watch && !watchStops && verdict != engine::Verdict::kArrived &&
      verdict != engine::Verdict::kIndirect) {
    target_->Forget();
    probe_->CpuGo();
    PollSoon();
    return;
  }
  if (!watchStops && verdict == engine::Verdict::kIndirect) {
    // A call through a pointer: on into its target.
    const auto at = engine_->Follow(*run.plan, *run.temporaries);
    if (!at) {
      target_->Forget();
      probe_->CpuGo();
      PollSoon();
      return;
    }
    pc = *at;
    verdict = engine::Verdict::kArrived;
  }
  if ((!watch && verdict == engine::Verdict::kDeeper) ||
      (!watch && verdict == engine::Verdict::kElsewhere && !run.pause && PassHit(pc))) {
    // Reached in a deeper call (recursion): not yet where the step ends;
    // or a breakpoint whose condition or hit count says go on.
    target_->Forget();
    probe_->CpuGo();
    PollSoon();
    return;
  }
  const bool atTarget = verdict == engine::Verdict::kArrived;
  if (run.temporaries) run.temporaries->Remove();
  const Running ended = std::move(run);
  running_.reset();
  SetStop(pc);
  std::vector<int> hit;
  for (const auto& b : breakpoints_) {
    if (b.slot && b.address == pc) hit.push_back(b.id);
  }
  if (ended.pause) return Stopped("pause");
  if (watchStops) {
    // Which watch and what it saw: old -> new for a write.
    std::vector<int> ids;
    std::string description = "a data watch stopped the target";
    for (auto& d : dataBreakpoints_) {
      if (!d.placed) continue;
      if (d.watch.slot == watch->slot) {
        ids.push_back(d.id);
        description = "data breakpoint " + std::to_string(d.id) + ": " +
                      WatchChange(program_, *target_, d.watch, watch->access);
      } else {
        d.watch.value = WatchedBytes(*target_, d.watch);
      }
    }
    for (auto& b : toolBreakpoints_) {
      if (b.watch && b.slot == watch->slot) {
        description = "watchpoint " + std::to_string(b.number) +
                      " (the tool's): " + WatchChange(program_, *target_, b, watch->access);
      }
    }
    const std::string line = LineOfPc(*context_, pc);
    description += " at " + (line.empty() ? ShowAddress(*context_, pc) : line);
    RecordOwn();
    return Stopped("data breakpoint", ids, description);
  }
  if (atTarget) return Stopped(ended.goal == Goal::kEntry ? "entry" : "step");
  if (!hit.empty()) return Stopped("breakpoint", hit);
  const uint8_t status = probe_->CpuDack();
  if ((status & kStatusAtBreakpoint) != 0) return Stopped("breakpoint");
  Stopped("exception", {}, "the target stopped on its own at " + ShowAddress(*context_, pc));
}

void Adapter::Stopped(const std::string& reason, const std::vector<int>& hit,
                      const std::string& description) {
  Json body{{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}};
  if (!hit.empty()) body["hitBreakpointIds"] = hit;
  if (!description.empty()) body["description"] = description;
  Event("stopped", std::move(body));
  nextAlive_ = Clock::now() + kAlivePoll;
}

void Adapter::ProbeLost(const std::string& why) {
  reason_ = why;
  Console("the probe is gone: " + why);
  Event("terminated");
  terminated_ = true;
  ending_ = Ending::kProbeLost;
  ended_ = true;
}

void Adapter::ClearProbeBreakpoints() {
  if (!probe_ || terminated_) return;
  try {
    for (auto& b : breakpoints_) {
      if (b.slot) {
        probe_->KillBreakPoint(*b.slot);
        slots_->Free(*b.slot);
      }
      b.slot.reset();
    }
    for (auto& d : dataBreakpoints_) {
      if (d.placed) {
        probe_->KillBreakPoint(d.watch.slot);
        slots_->Free(d.watch.slot);
      }
      d.placed = false;
    }
    if (running_ && running_->temporaries) running_->temporaries->Remove();
  } catch (const ToolError&) {
    // The probe is gone; nothing is left on it to remove.
  }
  RecordOwn();
}

bool Adapter::PassHit(uint16_t pc) {
  const auto own = [pc](const Breakpoint& b) { return b.slot && b.address == pc; };
  if (std::none_of(breakpoints_.begin(), breakpoints_.end(), own)) return false;
  for (const auto& b : toolBreakpoints_) {
    if (b.address == pc) return false;  // the tool's: a stop
  }
  bool stop = false;
  for (auto& b : breakpoints_) {
    if (!own(b)) continue;
    const auto hitCondition = ParseValue(Text(b.request, "hitCondition"));
    const uint32_t ignore = hitCondition && *hitCondition > 0 ? *hitCondition - 1 : 0;
    const auto hit =
        engine::Judge(program_, *target_, Text(b.request, "condition"), ignore, b.hits);
    if (!hit.error.empty()) {
      Console("breakpoint " + std::to_string(b.id) + ": its condition " +
              Text(b.request, "condition") + " cannot be evaluated: " + hit.error);
    }
    if (!hit.stop) continue;
    const std::string log = Text(b.request, "logMessage");
    if (!log.empty() && hit.error.empty()) {
      Console(Interpolate(log));
      continue;
    }
    stop = true;
  }
  return !stop;
}

std::string Adapter::Interpolate(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto close = message.find('}', i);
    if (message[i] != '{' || close == std::string::npos) {
      out += message[i];
      continue;
    }
    const std::string expression = message.substr(i + 1, close - i - 1);
    std::string value = "<no debug records>";
    if (program_) {
      const auto r = program_->Evaluate(expression, *target_, program_->CurrentFrame(*target_));
      value = r.value ? debug::FormatBare(*r.value) : "<" + r.error + ">";
    }
    out += value;
    i = close;
  }
  return out;
}

void Adapter::RecordOwn() {
  if (!probe_) return;
  auto list = toolBreakpoints_;
  for (const auto& b : breakpoints_) {
    if (!b.slot || !b.address) continue;
    std::string where =
        b.kind == Kind::kSource
            ? std::filesystem::path(b.key).filename().string() + ":" + std::to_string(b.line)
            : Text(b.request, b.kind == Kind::kFunction ? "name" : "instructionReference");
    list.push_back({*b.slot, *b.address, EscapeControls(where), kDapOwner});
  }
  for (const auto& d : dataBreakpoints_) {
    if (d.placed) list.push_back(d.watch);
  }
  RecordBreakpoints(probe_->PortName(), list);
}

void Adapter::Place(Breakpoint& b) {
  if (b.slot || !probe_) return;
  if (b.kind == Kind::kFunction) {
    const std::string name = Text(b.request, "name");
    b.address = Symbol(name);
    if (!b.address) {
      b.message = symbols_ || program_
                      ? "no code symbol " + name + " in the symbols"
                      : "no symbols are loaded to find " + name + " (give symbols)";
      return;
    }
    // Where the parameters are home; NAME+OFFSET is the address it says.
    if (program_ && name.find('+') == std::string::npos) {
      b.address = engine::PastPrologue(*program_, *b.address, *target_);
    }
  } else if (b.kind == Kind::kInstruction) {
    const std::string reference = Text(b.request, "instructionReference");
    const auto ref = ParseMemoryRef(reference);
    const auto named = ref ? std::nullopt : Symbol(reference);
    if ((!ref || ref->space != Space::kCode) && !named) {
      b.message = "instruction reference " + reference + " is no code address";
      return;
    }
    const int64_t at = (ref ? ref->address : *named) + Number(b.request, "offset", 0);
    if (at < 0 || at > 0xFFFF) {
      b.message = "instruction reference " + reference + " with its offset is outside the code";
      return;
    }
    b.address = static_cast<uint16_t>(at);
  } else {
    PlaceLine(b);
    if (!b.address) return;
  }
  if (const std::string hits = Text(b.request, "hitCondition");
      !hits.empty() && !ParseValue(hits)) {
    b.message = "hitCondition " + hits + ": give a number N (a stop at the Nth arrival and after)";
    return;
  }
  const auto slot = slots_->User(*b.address);
  if (!slot) {
    b.message = "no free breakpoint slot on the probe";
    return;
  }
  const BREAKPOINT r = CodeBreakpoint(*slot, *b.address);
  try {
    probe_->SetBreakPoint(std::span(&r, 1));
    b.slot = slot;
    b.message.clear();
  } catch (const ToolError& e) {
    slots_->Free(*slot);
    b.message = std::string("the probe refused the breakpoint: ") + e.what();
  }
}

Json Adapter::Shown(const Breakpoint& b) const {
  Json s{{"id", b.id}, {"verified", b.slot.has_value()}};
  if (!b.message.empty()) s["message"] = b.message;
  if (b.address) s["instructionReference"] = ShowMemoryRef(Space::kCode, *b.address);
  if (b.kind == Kind::kSource) {
    s["source"] = {{"path", b.key}};
    // Where it landed: the line asked for, or the next one that has code.
    s["line"] = b.line > 0 ? Json(b.line) : Member(b.request, "line");
  }
  return s;
}

std::vector<Json> Adapter::Apply(Kind kind, const std::string& key,
                                 const std::vector<Json>& wanted) {
  for (auto it = breakpoints_.begin(); it != breakpoints_.end();) {
    if (it->kind != kind || it->key != key) {
      ++it;
      continue;
    }
    if (it->slot && probe_) {
      probe_->KillBreakPoint(*it->slot);
      slots_->Free(*it->slot);
    }
    it = breakpoints_.erase(it);
  }
  std::vector<Json> shown;
  for (const auto& request : wanted) {
    Breakpoint b;
    b.id = nextBreakpointId_++;
    b.kind = kind;
    b.key = key;
    b.request = request;
    if (probe_) {
      Place(b);
    } else {
      b.message = "set once the program is launched";
    }
    shown.push_back(Shown(b));
    breakpoints_.push_back(std::move(b));
  }
  RecordOwn();
  return shown;
}

bool Adapter::WatchStops(const engine::WatchHit& hit) {
  for (auto& d : dataBreakpoints_) {
    if (!d.placed || d.watch.slot != hit.slot) continue;
    const auto h = engine::Judge(program_, *target_, d.watch.condition, d.ignore, d.watch.hits);
    if (!h.error.empty()) {
      Console("data breakpoint " + std::to_string(d.id) + ": its condition " + d.watch.condition +
              " cannot be evaluated: " + h.error);
    }
    if (h.stop) return true;
    // Passed: what it saw is the old value of its next stop.
    d.watch.value = WatchedBytes(*target_, d.watch);
    return false;
  }
  // The tool's, or one no longer known: a stop.
  return true;
}

bool Adapter::ProbeHasWatches() {
  if (!watches_) watches_ = ProbeWatches(Probe());
  return *watches_;
}

// "idata:0x08:2" (SPACE:ADDR:BYTES), and where it came from a variable
// ":EXPR" after it, which the stops show its values by.
std::optional<WatchTarget> Adapter::DataTarget(const std::string& dataId, uint8_t access,
                                               std::string& error) {
  const auto first = dataId.find(':');
  const auto second = first == std::string::npos ? first : dataId.find(':', first + 1);
  const auto third = second == std::string::npos ? second : dataId.find(':', second + 1);
  const auto bytes = second == std::string::npos
                         ? std::nullopt
                         : ParseValue(dataId.substr(second + 1, third - second - 1));
  auto t = bytes && *bytes <= 0xFFFF ? WatchAddress(dataId.substr(0, second),
                                                    static_cast<uint32_t>(*bytes), access, error)
                                     : std::nullopt;
  if (!t) {
    if (error.empty()) error = "dataId " + EscapeControls(dataId) + " is none this adapter gave";
    return std::nullopt;
  }
  if (!error.empty()) return std::nullopt;
  if (third != std::string::npos) {
    t->what = dataId.substr(third + 1);
    t->typed = true;
  }
  return t;
}

void Adapter::DataBreakpointInfo(const Json& request, const Json& args) {
  const std::string name = Text(args, "name");
  const bool asAddress = Flag(args, "asAddress", false);
  const Json& bytesArg = Member(args, "bytes");
  const Json none{{"dataId", nullptr}};
  const auto refuse = [&](const std::string& why) {
    Json body = none;
    body["description"] = why;
    Respond(request, body);
  };
  if (!ProbeHasWatches()) return refuse(std::string(kNoWatches) + " " + name);
  std::string error;
  std::optional<WatchTarget> t;
  const uint8_t write = AccessBits(false, true);
  if (asAddress) {
    const int64_t bytes = bytesArg.is_null() ? 1 : Number(args, "bytes");
    if (bytes < 1 || bytes > 0xFFFF) return refuse("bytes must be from 1 to 65535");
    t = WatchAddress(name, static_cast<uint32_t>(bytes), write, error);
    if (!t && error.empty()) {
      error = name + " is no data address: give SPACE:ADDR (data, idata, xdata, sfr, bit)";
    }
  } else {
    if (!program_) return refuse("a variable's place needs the program's .cdb debug information");
    NeedStopped();
    std::string expression = name;
    std::size_t frame = static_cast<std::size_t>(std::max<int64_t>(1, Number(args, "frameId", 1)));
    if (const int64_t ref = Number(args, "variablesReference", 0); ref != 0) {
      const auto h = stop_->handles.find(ref);
      if (h == stop_->handles.end())
        return refuse("no variables under reference " + std::to_string(ref));
      frame = h->second.frame + 1;
      if (h->second.kind == Handle::Kind::kValue) {
        const auto& parent = h->second.value;
        expression = parent.expression + (name.starts_with('[') ? name : "." + name);
        for (const auto& m : parent.members) {
          if (m.name == name && !m.expression.empty()) expression = m.expression;
        }
      }
    }
    const auto& frames = Trace().frames;
    t = WatchExpression(*program_, Target(), expression, write, error,
                        &frames.at(std::min(frame, frames.size()) - 1));
    if (t) t->what = expression;
  }
  if (!t || !error.empty()) return refuse(error);
  char at[16];
  std::snprintf(at, sizeof at, "0x%04X", t->address);
  std::string dataId =
      WatchSpaceName(t->watch.head2) + ":" + at + ":" + std::to_string(t->watch.bytes);
  if (t->typed) dataId += ":" + t->what;
  RecordedBreakpoint shown;
  shown.where = t->what;
  shown.address = t->address;
  shown.watch = t->watch;
  Respond(request, {{"dataId", dataId},
                    {"description", WatchListed(shown)},
                    {"accessTypes", {"read", "write", "readWrite"}},
                    {"canPersist", false}});
}

void Adapter::PlaceData(DataBreakpoint& d) {
  const std::string dataId = Text(d.request, "dataId");
  const std::string type = Text(d.request, "accessType", "write");
  if (type != "read" && type != "write" && type != "readWrite") {
    d.message = "accessType " + type + ": read, write or readWrite";
    return;
  }
  const uint8_t access = AccessBits(type != "write", type != "read");
  std::string error;
  const auto t = DataTarget(dataId, access, error);
  if (!t) {
    d.message = error;
    return;
  }
  if (const std::string hits = Text(d.request, "hitCondition"); !hits.empty()) {
    const auto n = ParseValue(hits);
    if (!n) {
      d.message = "hitCondition " + hits + ": give a number N (a stop at the Nth access and after)";
      return;
    }
    d.ignore = *n > 0 ? static_cast<uint32_t>(*n - 1) : 0;
  }
  if (!ProbeHasWatches()) {
    d.message = std::string(kNoWatches) + " " + t->what;
    return;
  }
  const auto slot = slots_->User(t->address, t->watch);
  if (!slot) {
    d.message = "no free breakpoint slot on the probe";
    return;
  }
  d.watch = {};
  d.watch.slot = *slot;
  d.watch.address = t->address;
  d.watch.where = t->what;
  d.watch.owner = kDapOwner;
  d.watch.condition = Text(d.request, "condition");
  d.watch.watch = t->watch;
  try {
    if (!running_) d.watch.value = WatchedBytes(Target(), d.watch);
    const BREAKPOINT r = RecordOf({*slot, t->address, t->watch});
    probe_->SetBreakPoint(std::span(&r, 1));
    d.placed = true;
    d.message.clear();
  } catch (const ToolError& e) {
    slots_->Free(*slot);
    d.message = std::string("the probe refused the watch: ") + e.what();
  }
}

void Adapter::SetDataBreakpoints(const Json& request, const Json& args) {
  Probe();
  // This session's data breakpoints only: the tool's stay.
  for (const auto& d : dataBreakpoints_) {
    if (!d.placed) continue;
    probe_->KillBreakPoint(d.watch.slot);
    slots_->Free(d.watch.slot);
  }
  dataBreakpoints_.clear();
  Json shown = Json::array();
  for (const auto& wanted : List(args, "breakpoints")) {
    DataBreakpoint d;
    d.id = nextBreakpointId_++;
    d.request = wanted;
    PlaceData(d);
    Json s{{"id", d.id}, {"verified", d.placed}};
    if (!d.message.empty()) s["message"] = d.message;
    shown.push_back(s);
    dataBreakpoints_.push_back(std::move(d));
  }
  RecordOwn();
  Respond(request, {{"breakpoints", shown}});
}

std::vector<uint8_t> Adapter::Sfrs() { return Target().Read(debug::MemorySpace::kSfr, 0x80, 0x80); }

std::vector<uint8_t> Adapter::Bank() {
  const unsigned bank = (Sfrs()[isa8051::sfr::kPsw - 0x80u] >> 3) & 3u;
  return Target().Read(debug::MemorySpace::kIdata, static_cast<uint16_t>(bank * 8), 8);
}

uint8_t Adapter::Sp() { return Sfrs()[isa8051::sfr::kSp - 0x80u]; }

// ---------------------------------------------------------------- requests

void Adapter::Initialize(const Json& request, const Json&) {
  if (initialized_) throw RequestError("the session is initialized already");
  initialized_ = true;
  Respond(request, {{"supportsConfigurationDoneRequest", true},
                    {"supportsFunctionBreakpoints", true},
                    {"supportsInstructionBreakpoints", true},
                    {"supportsConditionalBreakpoints", true},
                    {"supportsHitConditionalBreakpoints", true},
                    {"supportsLogPoints", true},
                    {"supportsEvaluateForHovers", true},
                    {"supportsSetVariable", true},
                    {"supportsReadMemoryRequest", true},
                    {"supportsWriteMemoryRequest", true},
                    {"supportsDisassembleRequest", true},
                    {"supportsSteppingGranularity", true},
                    {"supportsRestartRequest", true},
                    {"supportsTerminateRequest", true},
                    {"supportTerminateDebuggee", true},
                    {"supportsStepBack", false},
                    {"supportsGotoTargetsRequest", false},
                    {"supportsStepInTargetsRequest", false},
                    {"supportsCompletionsRequest", false},
                    {"supportsExceptionInfoRequest", false},
                    {"supportsValueFormattingOptions", false},
                    {"supportsDataBreakpoints", true},
                    {"supportsDataBreakpointBytes", true}});
}

void Adapter::Launch(const Json& request, const Json& args) {
  OpenLog(request, args);
  WarnUnknownFields(request, args);
  Open(args, false);
  Respond(request);
  Event("initialized");
}

void Adapter::Attach(const Json& request, const Json& args) {
  OpenLog(request, args);
  WarnUnknownFields(request, args);
  Open(args, true);
  Respond(request);
  Event("initialized");
}

void Adapter::ConfigurationDone(const Json& request, const Json&) {
  Probe();
  if (configured_) throw RequestError("the configuration is done already");
  configured_ = true;
  Respond(request);
  if (!attached_) {
    if (stopOnEntry_) return RunToEntry();
    return Resume({});
  }
  const uint8_t status = Probe().CpuDack();
  if ((status & kStatusHalted) != 0) {
    SetStop(Probe().CpuGetPC());
    return Stopped("entry");
  }
  running_ = Running{};
  if (stopOnEntry_) {
    Probe().CpuStop();
    running_->pause = true;
  }
  nextPoll_ = Clock::now();
}

void Adapter::SetBreakpoints(const Json& request, const Json& args) {
  const Json& source = Member(args, "source");
  const std::string path = Text(source, "path", Text(source, "name"));
  std::vector<Json> wanted = List(args, "breakpoints");
  if (wanted.empty()) {
    for (const auto& line : List(args, "lines")) wanted.push_back({{"line", line}});
  }
  Respond(request, {{"breakpoints", Apply(Kind::kSource, path, wanted)}});
}

void Adapter::SetFunctionBreakpoints(const Json& request, const Json& args) {
  Respond(request, {{"breakpoints", Apply(Kind::kFunction, "", List(args, "breakpoints"))}});
}

void Adapter::SetInstructionBreakpoints(const Json& request, const Json& args) {
  Respond(request, {{"breakpoints", Apply(Kind::kInstruction, "", List(args, "breakpoints"))}});
}

void Adapter::SetExceptionBreakpoints(const Json& request, const Json& args) {
  // The target raises no exceptions to stop on (initialize names no
  // filters); clients that send the request anyway get each filter back
  // unverified.
  Json shown = Json::array();
  for (const auto& filter : List(args, "filters")) {
    shown.push_back({{"verified", false},
                     {"message", "no exceptions to stop on: " +
                                     (filter.is_string() ? filter.get<std::string>() : "?")}});
  }
  Respond(request, {{"breakpoints", shown}});
}

void Adapter::Threads(const Json& request, const Json&) {
  Respond(request, {{"threads", Json::array({{{"id", kThreadId}, {"name", "8051"}}})}});
}

void Adapter::StackTrace(const Json& request, const Json& args) {
  const auto& trace = Trace();
  const int64_t start = std::max<int64_t>(0, Number(args, "startFrame", 0));
  const int64_t levels = Number(args, "levels", 0);
  Json frames = Json::array();
  for (auto i = static_cast<std::size_t>(start);
       i < trace.frames.size() && (levels <= 0 || frames.size() < static_cast<std::size_t>(levels));
       ++i) {
    frames.push_back(FrameJson(i, trace.frames[i]));
  }
  auto total = static_cast<int64_t>(trace.frames.size());
  if (!trace.incomplete.empty()) {
    // Said as a frame of its own rather than frames invented.
    if (levels <= 0 || frames.size() < static_cast<std::size_t>(levels)) {
      frames.push_back({{"id", total + 1},
                        {"name", "(the stack beyond is not known: " + trace.incomplete + ")"},
                        {"line", 0},
                        {"column", 0},
                        {"presentationHint", "label"}});
    }
    ++total;
  }
  Respond(request, {{"stackFrames", frames}, {"totalFrames", total}});
}

void Adapter::Scopes(const Json& request, const Json& args) {
  NeedStopped();
  Json scopes = Json::array();
  if (program_) {
    const auto& frames = Trace().frames;
    const int64_t id = Number(args, "frameId", 1);
    const std::size_t frame =
        id >= 1 && id <= static_cast<int64_t>(frames.size()) ? static_cast<std::size_t>(id - 1) : 0;
    Handle locals;
    locals.kind = Handle::Kind::kLocals;
    locals.frame = frame;
    Handle globals;
    globals.kind = Handle::Kind::kGlobals;
    scopes.push_back({{"name", "Locals"},
                      {"presentationHint", "locals"},
                      {"variablesReference", Reference("locals:" + std::to_string(frame), locals)},
                      {"expensive", false}});
    scopes.push_back({{"name", "Globals"},
                      {"variablesReference", Reference("globals", globals)},
                      {"expensive", false}});
  }
  scopes.push_back({{"name", "Registers"},
                    {"presentationHint", "registers"},
                    {"variablesReference", kRegistersRef},
                    {"expensive", false}});
  scopes.push_back({{"name", "SFRs"}, {"variablesReference", kSfrsRef}, {"expensive", false}});
  Respond(request, {{"scopes", scopes}});
}

Json Adapter::RegisterVariables() {
  const auto& sfr = Sfrs();
  const auto& bank = Bank();
  const unsigned bankBase = ((sfr[isa8051::sfr::kPsw - 0x80u] >> 3) & 3u) * 8;
  Json out = Json::array();
  for (const auto& r : kRegisters) {
    Json v{{"name", r.name}, {"variablesReference", 0}};
    if (std::string_view(r.name) == "PC") {
      v["value"] = Hex16(stop_->pc);
      v["type"] = "code address";
      v["memoryReference"] = ShowMemoryRef(Space::kCode, stop_->pc);
    } else if (r.sfr == -2) {
      const uint16_t dptr = static_cast<uint16_t>(sfr[isa8051::sfr::kDph - 0x80u] << 8 |
                                                  sfr[isa8051::sfr::kDpl - 0x80u]);
      v["value"] = Hex16(dptr);
      v["type"] = "16 bits";
      v["memoryReference"] = ShowMemoryRef(Space::kXdata, dptr);
    } else if (r.bankIndex >= 0) {
      v["value"] = Hex8(bank[static_cast<std::size_t>(r.bankIndex)]);
      v["type"] = "8 bits";
      v["memoryReference"] =
          ShowMemoryRef(Space::kIdata, bankBase + static_cast<unsigned>(r.bankIndex));
    } else {
      v["value"] = Hex8(sfr[static_cast<std::size_t>(r.sfr) - 0x80u]);
      v["type"] = "8 bits";
      v["memoryReference"] = ShowMemoryRef(Space::kSfr, static_cast<uint32_t>(r.sfr));
    }
    out.push_back(std::move(v));
  }
  return out;
}

Json Adapter::SfrVariables() {
  const auto& sfr = Sfrs();
  Json out = Json::array();
  // The chip's SFRs, then the names the program declares for SFRs (__sfr,
  // as 8052.h does) where the chip has none of that name; an SFR whose bits
  // the program names (__sbit) expands to them, and bits of an SFR listed
  // nowhere stand on their own.
  const auto sbits = DeclaredSfrs(debug::Space::kSbit);
  std::vector<unsigned> expanding;
  const auto bitsOf = [&](unsigned a, Json& v) {
    if (a % 8 != 0 || std::find(expanding.begin(), expanding.end(), a) != expanding.end()) return;
    const bool named = std::any_of(sbits.begin(), sbits.end(), [a](const debug::Symbol* s) {
      return (*s->address & 0xF8u) == a;
    });
    if (!named) return;
    expanding.push_back(a);
    Handle h;
    h.kind = Handle::Kind::kSfrBits;
    h.sfr = static_cast<uint8_t>(a);
    v["variablesReference"] = Reference("sfrbits:" + Hex8(a), std::move(h));
  };
  for (unsigned a = 0x80; a <= 0xFF; ++a) {
    const isa8051::SfrInfo* s = Tool().Chip().Find(static_cast<uint8_t>(a));
    if (s == nullptr) continue;
    Json v{{"name", s->name},
           {"value", Hex8(sfr[a - 0x80u])},
           {"type", "SFR " + Hex8(a)},
           {"variablesReference", 0},
           {"memoryReference", ShowMemoryRef(Space::kSfr, a)}};
    bitsOf(a, v);
    out.push_back(std::move(v));
  }
  for (const auto* s : DeclaredSfrs(debug::Space::kSfr)) {
    if (const isa8051::SfrInfo* known = Tool().Chip().Find(s->name);
        known != nullptr && known->address == *s->address) {
      continue;
    }
    const auto r = program_->Read(*s, Target(), debug::Frame{});
    Json v{{"name", s->name},
           {"value",
            r.value ? debug::FormatBare(*r.value, debug::ValueFormat::kHex) : "<" + r.error + ">"},
           {"type", (s->type.size > 1 ? std::to_string(s->type.size * 8) + "-bit SFR " : "SFR ") +
                        Hex8(*s->address)},
           {"evaluateName", s->name},
           {"variablesReference", 0},
           {"memoryReference", ShowMemoryRef(Space::kSfr, *s->address)}};
    bitsOf(*s->address, v);
    out.push_back(std::move(v));
  }
  for (const auto* s : sbits) {
    const unsigned byte = *s->address & 0xF8u;
    if (std::find(expanding.begin(), expanding.end(), byte) == expanding.end()) {
      out.push_back(SfrBit(*s));
    }
  }
  return out;
}

void Adapter::Variables(const Json& request, const Json& args) {
  NeedStopped();
  const int64_t ref = Number(args, "variablesReference");
  Json list;
  if (ref == kRegistersRef) {
    list = RegisterVariables();
  } else if (ref == kSfrsRef) {
    list = SfrVariables();
  } else if (const auto h = stop_->handles.find(ref); h != stop_->handles.end()) {
    list = SourceVariables(h->second);
  } else {
    throw RequestError("no variables under reference " + std::to_string(ref) +
                       " (references hold while the target stays stopped)");
  }
  const int64_t start = Number(args, "start", 0);
  const int64_t count = Number(args, "count", 0);
  if (start > 0 || count > 0) {
    Json part = Json::array();
    for (int64_t i = start;
         i < static_cast<int64_t>(list.size()) && (count == 0 || i < start + count); ++i) {
      part.push_back(list[static_cast<std::size_t>(i)]);
    }
    list = std::move(part);
  }
  Respond(request, {{"variables", list}});
}

void Adapter::SetVariable(const Json& request, const Json& args) {
  NeedStopped();
  const int64_t ref = Number(args, "variablesReference");
  const std::string name = Text(args, "name");
  const std::string text = Text(args, "value");
  const std::string key = Lower(name);
  Session& probe = Probe();
  const auto byte = [&]() {
    const auto v = ParseValue(text, 0xFF);
    if (!v) throw RequestError(name + " = " + text + ": give a value from 0 to 0xFF");
    return static_cast<uint8_t>(*v);
  };
  const auto writeSfr = [&](unsigned address, uint8_t value) {
    probe.WriteData(protocol::kSfr.write, static_cast<uint16_t>(address), std::span(&value, 1));
  };
  if (const auto h = stop_->handles.find(ref); h != stop_->handles.end()) {
    const Handle handle = h->second;
    const auto value = SourceAssign(handle, name, text);
    return Respond(request, {{"value", value.value_or(text)}, {"variablesReference", 0}});
  }
  if (ref == kRegistersRef) {
    const unsigned bankBase = ((Sfrs()[isa8051::sfr::kPsw - 0x80u] >> 3) & 3u) * 8;
    if (key == "pc") {
      const auto v = ParseValue(text, 0xFFFF);
      if (!v) throw RequestError("PC = " + text + ": give a code address from 0 to 0xFFFF");
      probe.CpuSetPC(static_cast<uint16_t>(*v));
    } else if (key == "a" || key == "acc") {
      probe.CpuSetACC(byte());
    } else if (key == "dptr") {
      const auto v = ParseValue(text, 0xFFFF);
      if (!v) throw RequestError("DPTR = " + text + ": give a value from 0 to 0xFFFF");
      writeSfr(isa8051::sfr::kDpl, static_cast<uint8_t>(*v));
      writeSfr(isa8051::sfr::kDph, static_cast<uint8_t>(*v >> 8));
    } else if (key.size() == 2 && key[0] == 'r' && key[1] >= '0' && key[1] <= '7') {
      const uint8_t value = byte();
      probe.WriteData(protocol::kIdata.write,
                      static_cast<uint16_t>(bankBase + unsigned(key[1] - '0')),
                      std::span(&value, 1));
    } else {
      const Register* found = nullptr;
      for (const auto& r : kRegisters) {
        if (Lower(r.name) == key && r.sfr >= 0) found = &r;
      }
      if (found == nullptr) throw RequestError("no register " + name);
      writeSfr(static_cast<unsigned>(found->sfr), byte());
    }
  } else if (ref == kSfrsRef) {
    const isa8051::SfrInfo* s = Tool().Chip().Find(name);
    std::vector<const debug::Symbol*> declared = DeclaredSfrs(debug::Space::kSfr);
    const auto sbits = DeclaredSfrs(debug::Space::kSbit);
    declared.insert(declared.end(), sbits.begin(), sbits.end());
    const auto own = std::find_if(declared.begin(), declared.end(),
                                  [&](const debug::Symbol* d) { return d->name == name; });
    if (s == nullptr && own != declared.end()) {
      // A name of the program's own (PORT1, an sbit): written as C would.
      const std::string error = program_->Assign(name, text, Target(), debug::Frame{});
      if (!error.empty()) throw RequestError(error);
    } else if (s == nullptr) {
      throw RequestError("no SFR " + name + " on the " + Tool().Chip().name);
    } else {
      writeSfr(s->address, byte());
    }
  } else {
    throw RequestError("no variables under reference " + std::to_string(ref));
  }
  // Read back what the target holds now.
  SetStop(probe.CpuGetPC());
  const Json list = ref == kRegistersRef ? RegisterVariables() : SfrVariables();
  for (const auto& v : list) {
    if (Lower(v["name"].get<std::string>()) == key || (key == "acc" && v["name"] == "A")) {
      Json body{{"value", v["value"]}, {"variablesReference", 0}};
      if (v.contains("type")) body["type"] = v["type"];
      return Respond(request, body);
    }
  }
  Respond(request, {{"value", text}, {"variablesReference", 0}});
}

void Adapter::Evaluate(const Json& request, const Json& args) {
  NeedStopped();
  const std::string expression = Text(args, "expression");
  const std::string key = Lower(expression);
  const int64_t frameId = std::max<int64_t>(1, Number(args, "frameId", 1));
  if (auto body = SourceEvaluate(expression, static_cast<std::size_t>(frameId - 1))) {
    return Respond(request, std::move(*body));
  }
  for (const auto& list : {RegisterVariables(), SfrVariables()}) {
    for (const auto& v : list) {
      if (Lower(v["name"].get<std::string>()) == key || (key == "acc" && v["name"] == "A")) {
        Json body{{"result", v["value"]}, {"variablesReference", 0}};
        if (v.contains("type")) body["type"] = v["type"];
        if (v.contains("memoryReference")) body["memoryReference"] = v["memoryReference"];
        return Respond(request, body);
      }
    }
  }
  if (const auto at = Symbol(expression)) {
    return Respond(request, {{"result", Hex16(*at)},
                             {"type", "code address"},
                             {"variablesReference", 0},
                             {"memoryReference", ShowMemoryRef(Space::kCode, *at)}});
  }
  if (program_ && !IsName(expression)) {
    // A C expression, not a name: its own error, with the place in it.
    const auto& frames = Trace().frames;
    const auto r = program_->Evaluate(
        expression, Target(),
        frames.at(std::min(static_cast<std::size_t>(frameId - 1), frames.size() - 1)));
    throw RequestError("cannot evaluate " + expression + ": error at column " +
                       std::to_string(r.column) + ": " + r.error);
  }
  throw RequestError("cannot evaluate " + expression +
                     (program_ ? ": no variable, register, SFR or code symbol of that name here"
                               : ": registers, SFRs and code symbols are known here; C expressions "
                                 "need the program's .cdb debug information"));
}

MemoryRef Adapter::Reference(const Json& args) {
  Probe();
  if (running_) throw RequestError("the target is running; pause it first");
  const std::string reference = Text(args, "memoryReference");
  const auto ref = ParseMemoryRef(reference);
  if (!ref) throw RequestError("no memory reference " + reference);
  return *ref;
}

void Adapter::ReadMemory(const Json& request, const Json& args) {
  const auto ref = Reference(args);
  const int64_t count = Number(args, "count");
  if (count < 0 || count > int64_t{kCodeSpace}) {
    throw RequestError("count " + std::to_string(count) + " is not from 0 to 65536");
  }
  const int64_t first = SpaceFirst(ref.space);
  const int64_t end = SpaceEnd(ref.space);
  int64_t from = ref.address + Number(args, "offset", 0);
  int64_t to = from + count;
  from = std::clamp(from, first, end);
  to = std::clamp(to, from, end);
  const auto length = static_cast<uint32_t>(to - from);
  std::vector<uint8_t> bytes;
  if (length > 0) {
    if (ref.space == Space::kCode) {
      bytes = Probe().ReadCode(static_cast<uint32_t>(from), length, {});
    } else {
      for (const auto& piece : DataPieces(ref.space, static_cast<uint32_t>(from), length)) {
        const auto part = Probe().ReadData(piece.command, piece.address, piece.length);
        bytes.insert(bytes.end(), part.begin(), part.end());
      }
    }
  }
  Json body{{"address", Hex16(static_cast<uint32_t>(std::min<int64_t>(from, 0xFFFF)))},
            {"data", Base64(bytes)}};
  if (length < count) body["unreadableBytes"] = count - length;
  Respond(request, body);
}

void Adapter::WriteMemory(const Json& request, const Json& args) {
  const auto ref = Reference(args);
  const std::string reference = Text(args, "memoryReference");
  if (ref.space == Space::kCode) {
    throw RequestError(
        "code memory is flash, which needs an erase before it takes new bytes: program the "
        "image through launch instead");
  }
  const auto bytes = FromBase64(Text(args, "data"));
  if (!bytes) throw RequestError("data is not base64");
  const int64_t offset = Number(args, "offset", 0);
  const int64_t from = ref.address + offset;
  const int64_t to = from + static_cast<int64_t>(bytes->size());
  if (from < SpaceFirst(ref.space) || to > SpaceEnd(ref.space)) {
    throw RequestError(Count(bytes->size(), "byte") + " at " + reference + " (offset " +
                       std::to_string(offset) + ") go beyond " + std::string(SpaceName(ref.space)));
  }
  std::size_t done = 0;
  for (const auto& piece :
       DataPieces(ref.space, static_cast<uint32_t>(from), static_cast<uint32_t>(bytes->size()))) {
    Probe().WriteData(protocol::WriteOf(piece.command), piece.address,
                      std::span(*bytes).subspan(done, piece.length));
    done += piece.length;
  }
  stop_.reset();
  Respond(request, {{"offset", offset}, {"bytesWritten", done}});
}

void Adapter::Disassemble(const Json& request, const Json& args) {
  NeedStopped();
  const std::string reference = Text(args, "memoryReference");
  const auto ref = ParseMemoryRef(reference);
  if (!ref || ref->space != Space::kCode) throw RequestError(reference + " is no code address");
  const int64_t count = Number(args, "instructionCount");
  if (count < 0 || count > kMaxDisassembly) {
    throw RequestError("instructionCount " + std::to_string(count) + " is not from 0 to " +
                       std::to_string(kMaxDisassembly));
  }
  const int64_t base = ref->address + Number(args, "offset", 0);
  const int64_t skip = Number(args, "instructionOffset", 0);
  if (std::abs(skip) > kMaxDisassembly) throw RequestError("instructionOffset is too far");
  // Instruction i of the answer is the (skip + i)-th from the one at base.
  // Those before the base are found by decoding from far enough back that
  // the decoding meets the base; a function's start is such a place.
  const int64_t before = std::max<int64_t>(0, -skip);
  const int64_t after = std::max<int64_t>(0, skip + count);
  const int64_t longest = kLongestInstruction;
  int64_t from = std::clamp<int64_t>(base - before * longest, 0, kCodeSpace);
  if (symbols_ && base >= 0 && base < kCodeSpace) {
    for (const auto& s : symbols_->Symbols()) {
      if (s.address <= base && s.address < from && s.address + 64 >= from) from = s.address;
    }
  }
  const int64_t end = std::clamp<int64_t>(base + after * longest, from, kCodeSpace);
  const auto code = end > from ? Probe().ReadCode(static_cast<uint32_t>(from),
                                                  static_cast<std::size_t>(end - from), {})
                               : std::vector<uint8_t>{};
  const isa8051::CodeNamer namer = [this](uint16_t target) -> std::optional<std::string> {
    return symbols_ ? symbols_->NameAt(target) : std::nullopt;
  };
  struct Decoded {
    int64_t address;
    int64_t length;
    Json json;
  };
  const auto decode = [&](int64_t start, int64_t stop) {
    std::vector<Decoded> out;
    for (int64_t at = start; at < stop && at >= from && at < end;) {
      const auto bytes = std::span(code).subspan(static_cast<std::size_t>(at - from));
      const auto d = isa8051::Disassemble(static_cast<uint16_t>(at), bytes, namer, Tool().Chip());
      Json j{{"address", ShowMemoryRef(Space::kCode, static_cast<uint32_t>(at))},
             {"instructionBytes", HexBytes(bytes.subspan(0, d.length))},
             {"instruction", d.text}};
      if (symbols_) {
        if (const auto name = symbols_->NameAt(static_cast<uint16_t>(at))) j["symbol"] = *name;
      }
      // The C line whose code it is, for the client to show above it.
      if (const auto* line = program_ ? program_->LineAt(static_cast<uint16_t>(at)) : nullptr) {
        j["location"] = SourceOf(line->file);
        j["line"] = line->line;
        j["endLine"] = line->line;
      }
      out.push_back({at, d.length, std::move(j)});
      at += d.length;
    }
    return out;
  };
  std::vector<Decoded> leading;
  for (int64_t start = from; before > 0 && start <= std::min(base, from + longest - 1); ++start) {
    leading = decode(start, base);
    const int64_t reached =
        leading.empty() ? start : leading.back().address + leading.back().length;
    if (reached == base) break;
  }
  const auto trailing = decode(base, end);
  const auto invalid = [](int64_t address) {
    return Json{{"address", ShowMemoryRef(Space::kCode, static_cast<uint32_t>(std::clamp<int64_t>(
                                                            address, 0, 0xFFFF)))},
                {"instruction", ""},
                {"presentationHint", "invalid"}};
  };
  Json window = Json::array();
  for (int64_t i = skip; i < skip + count; ++i) {
    if (i < 0) {
      const auto k = static_cast<std::size_t>(-i);
      window.push_back(k <= leading.size() ? leading[leading.size() - k].json : invalid(0));
    } else {
      const auto k = static_cast<std::size_t>(i);
      window.push_back(k < trailing.size() ? trailing[k].json : invalid(0xFFFF));
    }
  }
  Respond(request, {{"instructions", window}});
}

void Adapter::Continue(const Json& request, const Json&) {
  Probe();
  if (!running_) Resume({});
  Respond(request, {{"allThreadsContinued", true}});
}

void Adapter::Next(const Json& request, const Json& args) { StepBy(request, args, "next"); }

void Adapter::StepIn(const Json& request, const Json& args) { StepBy(request, args, "stepIn"); }

void Adapter::StepOut(const Json& request, const Json& args) { StepBy(request, args, "stepOut"); }

void Adapter::Pause(const Json& request, const Json&) {
  Probe();
  if (running_ && !running_->pause) {
    Probe().CpuStop();
    running_->pause = true;
    nextPoll_ = Clock::now();
  }
  Respond(request);
  // The stop is seen at once, not a poll later.
  Tick();
}

void Adapter::Restart(const Json& request, const Json&) {
  Probe();
  if (running_) {
    Probe().CpuStop();
    if (running_->temporaries) running_->temporaries->Remove();
    running_.reset();
  }
  Probe().CpuReset();
  stop_.reset();
  Respond(request);
  RunToEntry();
}

void Adapter::Disconnect(const Json& request, const Json& args) {
  const bool terminate = Flag(args, "terminateDebuggee", !attached_);
  if (probe_ && !terminated_) {
    ClearProbeBreakpoints();
    if (terminate && running_) {
      probe_->CpuStop();
    } else if (!terminate && !running_) {
      probe_->CpuGo();
    }
    running_.reset();
    Console(terminate ? "the target is left halted" : "the target is left running");
  }
  Respond(request);
  ended_ = true;
}

void Adapter::Terminate(const Json& request, const Json&) {
  if (probe_ && !terminated_) {
    ClearProbeBreakpoints();
    if (running_) probe_->CpuStop();
    running_.reset();
  }
  Respond(request);
  if (!terminated_) Event("terminated");
  terminated_ = true;
  // The session leaves the probe: the port is free for other runs.
  lock_.reset();
}

}  // namespace zq::cli::dap
