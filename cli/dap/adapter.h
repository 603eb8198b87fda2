// One debug session of the adapter: the requests of one client, the probe
// it launched or attached to, and the target's state between stops.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "debug_info.h"
#include "framing.h"
#include "memory.h"
#include "port_lock.h"
#include "run_control.h"
#include "source.h"
#include "traffic.h"
#include "transport.h"
#include "watches.h"

namespace zq::cli::dap {

using Json = nlohmann::json;

// How a session ended.
enum class Ending { kClient, kProbeLost, kInterrupted };

class Adapter {
 public:
  Adapter(Connection& link, const RunOptions& options);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Serves until the client disconnects or goes, the probe goes, or Ctrl-C.
  Ending Run();
  // Why the probe was lost (with kProbeLost).
  [[nodiscard]] const std::string& Reason() const { return reason_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Kind { kSource, kFunction, kInstruction };
  struct Breakpoint {
    int id = 0;
    Kind kind = Kind::kInstruction;
    std::string key;  // the source path for line breakpoints
    std::optional<uint16_t> address;
    std::optional<uint8_t> slot;
    std::string message;  // why it is not verified
    int line = 0;         // the line it landed on (source breakpoints)
    Json request;         // as the client asked for it
    uint32_t hits = 0;    // arrivals where its condition held
  };
  // A data breakpoint of setDataBreakpoints: a watch of the port's records
  // (its slot, place, accesses, condition and the bytes last seen).
  struct DataBreakpoint {
    int id = 0;
    RecordedBreakpoint watch;
    bool placed = false;
    std::string message;  // why it is not verified
    Json request;
    uint32_t ignore = 0;  // from hitCondition
  };
  enum class Goal { kRun, kStep, kEntry };
  struct Running {
    Goal goal = Goal::kRun;
    // Where the debug engine's motion ends (its temporary breakpoints), if
    // the run is one.
    std::optional<engine::Plan> plan;
    std::unique_ptr<engine::Temporaries> temporaries;
    bool pause = false;
  };
  // What `variables` lists under a reference.
  struct Handle {
    enum class Kind { kLocals, kGlobals, kValue, kSfrBits };
    Kind kind = Kind::kValue;
    std::size_t frame = 0;
    // kValue: the aggregate whose members or elements are listed, or the
    // pointer whose target is.
    debug::Value value;
    uint8_t sfr = 0;  // kSfrBits: the SFR whose bits the program names
  };
  // What is known of the target while it stays stopped.
  struct Stop {
    uint16_t pc = 0;
    std::optional<debug::Backtrace> trace;
    std::map<int64_t, Handle> handles;
    std::map<std::string, int64_t> refs;
    int64_t nextRef = 100;
  };
  using Handler = void (Adapter::*)(const Json& request, const Json& args);

  // Messages.
  void Dispatch(const FrameReader::Item& item);
  void Send(Json message);
  void Respond(const Json& request, Json body = Json::object());
  void Fail(int64_t requestSeq, const std::string& command, const std::string& message);
  void Event(const std::string& name, Json body = Json::object());
  void Console(const std::string& text);

  // Requests.
  void Initialize(const Json& request, const Json& args);
  void Launch(const Json& request, const Json& args);
  void Attach(const Json& request, const Json& args);
  void ConfigurationDone(const Json& request, const Json& args);
  void SetBreakpoints(const Json& request, const Json& args);
  void SetFunctionBreakpoints(const Json& request, const Json& args);
  void SetInstructionBreakpoints(const Json& request, const Json& args);
  void SetExceptionBreakpoints(const Json& request, const Json& args);
  void DataBreakpointInfo(const Json& request, const Json& args);
  void SetDataBreakpoints(const Json& request, const Json& args);
  void Threads(const Json& request, const Json& args);
  void StackTrace(const Json& request, const Json& args);
  void Scopes(const Json& request, const Json& args);
  void Variables(const Json& request, const Json& args);
  void SetVariable(const Json& request, const Json& args);
  void Evaluate(const Json& request, const Json& args);
  void ReadMemory(const Json& request, const Json& args);
  void WriteMemory(const Json& request, const Json& args);
  void Disassemble(const Json& request, const Json& args);
  void Continue(const Json& request, const Json& args);
  void Next(const Json& request, const Json& args);
  void StepIn(const Json& request, const Json& args);
  void StepOut(const Json& request, const Json& args);
  void Pause(const Json& request, const Json& args);
  void Restart(const Json& request, const Json& args);
  void Disconnect(const Json& request, const Json& args);
  void Terminate(const Json& request, const Json& args);
  // What the user types for the target's serial line (launch's uart).
  void UartWrite(const Json& request, const Json& args);

  // The probe.
  void Open(const Json& args, bool attach);
  // The launch or attach fields the adapter does not know, each said once.
  void WarnUnknownFields(const Json& request, const Json& args);
  // Starts launch's logFile with the request that names it.
  void OpenLog(const Json& request, const Json& args);
  // A path of the launch fields, from `cwd` when it is relative.
  [[nodiscard]] std::string PathOf(const Json& args, const char* key) const;
  [[nodiscard]] std::string Resolved(const std::string& given) const;
  // What the target sent on its serial line, as output events.
  void PollUart();
  Session& Probe();
  Context& Tool();
  void NeedStopped();
  void Resume(Running run);
  void RunToEntry();
  void Tick();
  // A run has started or resumed: its stop may come at once (a breakpoint
  // in a loop, a condition passed), so its polls start often.
  void PollSoon();
  void OnHalt();
  void Stopped(const std::string& reason, const std::vector<int>& hit = {},
               const std::string& description = {});
  void ProbeLost(const std::string& why);
  // Takes every breakpoint of this session off the probe (ending it).
  void ClearProbeBreakpoints();
  [[nodiscard]] Json Shown(const Breakpoint& b) const;
  std::vector<Json> Apply(Kind kind, const std::string& key, const std::vector<Json>& wanted);
  void Place(Breakpoint& b);
  // The breakpoints recorded for the port: the tool's, and this session's.
  void RecordOwn();
  // A stop at `pc` where only this session's breakpoints are, each of which
  // says go on (its condition false, its hit count not reached, or a log
  // point, whose message is sent here): true when the target is to resume.
  bool PassHit(uint16_t pc);
  // Whether the probe stops on data accesses (asked once).
  bool ProbeHasWatches();
  // Whether a stop made by watch `hit` stands: not where it is this
  // session's and its condition or hit count says go on.
  bool WatchStops(const engine::WatchHit& hit);
  // What a data breakpoint's dataId names (a refusal says why not).
  std::optional<WatchTarget> DataTarget(const std::string& dataId, uint8_t access,
                                        std::string& error);
  void PlaceData(DataBreakpoint& d);
  // A log point's message with each {expression} replaced by its value.
  std::string Interpolate(const std::string& message);
  void SetStop(uint16_t pc);
  ProbeTarget& Target();
  std::vector<uint8_t> Sfrs();
  std::vector<uint8_t> Bank();
  uint8_t Sp();
  // Source level (source.cpp).
  const debug::Backtrace& Trace();
  const debug::Frame& FrameOf(const Json& args, const char* key);
  Json SourceOf(const std::string& file);
  std::string FindSource(const std::string& file);
  Json FrameJson(std::size_t index, const debug::Frame& frame);
  int64_t Reference(const std::string& key, Handle handle);
  // The memory reference of readMemory/writeMemory, at a stop.
  MemoryRef Reference(const Json& args);
  Json VariableJson(const debug::Value& value, std::size_t frame, const std::string& name);
  // What a pointer's one child is: the object it points to, read from the
  // space it names, as `*p`.
  Json Pointee(const debug::Value& pointer, std::size_t frame, const std::string& name);
  // The program's __sfr or __sbit declarations (none without a .cdb).
  std::vector<const debug::Symbol*> DeclaredSfrs(debug::Space space) const;
  Json SfrBit(const debug::Symbol& bit);
  Json SourceVariables(const Handle& handle);
  std::optional<Json> SourceEvaluate(const std::string& expression, std::size_t frame);
  std::optional<std::string> SourceAssign(const Handle& handle, const std::string& name,
                                          const std::string& value);
  void PlaceLine(Breakpoint& b);
  // A motion of the debug engine as a run: its plan (a refusal is the
  // request's error).
  Running Motion(const engine::Request& request);
  void StepBy(const Json& request, const Json& args, const std::string& kind);
  Json RegisterVariables();
  Json SfrVariables();
  std::optional<uint16_t> Symbol(const std::string& name) const;

  Connection& link_;
  const RunOptions& options_;
  FrameReader reader_;
  int64_t seq_ = 1;
  std::map<std::string, Handler> handlers_;

  bool initialized_ = false;
  bool configured_ = false;
  bool attached_ = false;
  bool stopOnEntry_ = false;
  bool intoInterrupts_ = false;  // launch's stepIntoInterrupts
  bool terminated_ = false;
  bool ended_ = false;
  bool clientGone_ = false;
  Ending ending_ = Ending::kClient;
  std::string reason_;

  // The port held for the session, and the probe on it.
  std::unique_ptr<PortLock> lock_;
  std::unique_ptr<Session> probe_;
  std::string cwd_;                   // launch's cwd: where relative paths start
  std::unique_ptr<Connection> uart_;  // the target's serial line, when launch names one
  std::string uartName_;
  std::unique_ptr<TrafficLog> log_;    // launch's logFile
  std::optional<isa8051::Chip> chip_;  // launch's chip
  std::optional<SymbolTable> symbols_;
  std::unique_ptr<SourceDebug> source_;
  const debug::Program* program_ = nullptr;  // source_'s, when there is one
  std::unique_ptr<Output> notes_;
  std::unique_ptr<Context> context_;
  // The engine's view of the target: code read once, RAM once per stop.
  std::unique_ptr<ProbeTarget> target_;
  // The engine over it, and the port's breakpoint slots: the tool's
  // recorded ones are taken.
  std::unique_ptr<EngineProbe> engineProbe_;
  std::unique_ptr<engine::Engine> engine_;
  std::optional<engine::Slots> slots_;
  std::vector<RecordedBreakpoint> toolBreakpoints_;

  std::vector<Breakpoint> breakpoints_;
  std::vector<DataBreakpoint> dataBreakpoints_;
  std::optional<bool> watches_;
  int nextBreakpointId_ = 1;
  std::optional<Running> running_;
  std::optional<Stop> stop_;
  Clock::time_point nextPoll_{};
  Clock::duration pollPause_{};
  Clock::time_point nextAlive_{};
  Clock::time_point lastBytes_{};
};

}  // namespace zq::cli::dap
