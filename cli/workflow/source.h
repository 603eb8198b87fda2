// Source-level debugging in the tool: the program's .cdb debug records, the
// target reached through the probe, source lines as people see them, and
// the breakpoints the tool has set.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "debug_info.h"
#include "engine.h"

namespace zq::cli {

// A source file that the debug records name, as found beside the .cdb or
// in a --source-dir.
struct SourceFile {
  std::string path;                // absolute; empty when not found
  std::vector<std::string> lines;  // as they are in the file
  bool newer = false;              // changed after the .cdb was written
  bool warned = false;             // and that has been said
};

// The .cdb of a program and where its sources are.
struct SourceDebug {
  debug::Program program;
  std::string path;                     // the .cdb
  std::vector<std::string> sourceDirs;  // --source-dir, searched after the .cdb's folder
  // Source files looked up so far, by the name the .cdb gives.
  mutable std::map<std::string, SourceFile> files;
};

// Reads a .cdb; a file error names the path, and lines that could not be
// read are warned of once (the rest is used).
std::unique_ptr<SourceDebug> LoadDebugFile(const std::string& path, Output& out);

// "blink.cdb" beside "blink.ihx" or "blink.map"; empty where there is none.
std::string CdbBeside(const std::string& path);

// What --symbols FILE (or ZQPROBE_SYMBOLS) loads: a .cdb and the .map
// beside it, or a .map and the .cdb beside it (the .cdb first: it names
// static functions, source lines and variables; the map adds the names
// of the libraries' code, which the .cdb of a program does not hold).
struct LoadedSymbols {
  std::optional<SymbolTable> map;
  std::unique_ptr<SourceDebug> debug;
};
LoadedSymbols LoadSymbols(const std::string& path, const std::vector<std::string>& sourceDirs,
                          Output& out);

// The one lookup of a source file, for every place that shows its lines
// or a FILE:LINE in it (the tool's stops, source, backtrace, break list;
// the debug adapter's sources and frames): looked for once, and when it is
// newer than the .cdb, `warn` is told so the first time ("warning: shapes.c
// is newer than shapes.cdb; lines may not match").
const SourceFile& SourceFileOf(const SourceDebug& d, const std::string& file,
                               const std::function<void(const std::string&)>& warn);

// The types of the locals the .cdb places without one, and which locals
// are parameters, from the declarations in the C sources (found as
// SourceFileOf finds them, without a word: what was read is warned of
// where it is shown).
void DeclareFromSources(SourceDebug& d);
// The warning of SourceFileOf for the sources that gave `symbols` their
// types (a local typed from a source newer than the .cdb may be wrong).
void WarnOfDeclarations(const SourceDebug& d, const std::vector<const debug::Symbol*>& symbols,
                        const std::function<void(const std::string&)>& warn);

// The text of `file`'s line `line` (from 1), or nullopt where the file is
// not found beside the .cdb or in a --source-dir; through SourceFileOf,
// warning on the tool's output.
std::optional<std::string> SourceLineText(const Context& c, const std::string& file, uint32_t line);
// "shapes.c:37" as shown, through SourceFileOf (for its warning).
std::string SourcePlace(const Context& c, const std::string& file, uint32_t line);

// The code address of FILE:LINE, resolved to its first address or to that
// of the next line with code (said in a note); nullopt when `text` is not
// of that form. A usage error when it is but names no code.
std::optional<uint16_t> SourceAddress(const Context& c, const std::string& text, const char* what);

// "shapes.c:37", or empty where no line record covers pc.
std::string LineOfPc(const Context& c, uint16_t pc);

// Where the target stopped, for people: the listing line with the source
// location after the address ("0x00AB <main+0x06> shapes.c:37  75 0A 2E  MOV
// ...") and, on the next line, the source text; adds "file" and "line" to
// the command's JSON object (unless `record` is false: a step of a trace).
// Without debug records: the listing line.
std::string StopText(Context& c, uint16_t pc, bool record = true);

// The target as the debug engine sees it, through the probe: code is read
// a function at a time as it is needed, and kept for the run of the tool;
// internal RAM and the SFRs each in one read when first needed (a backtrace
// is the pc, those two reads and the code of its functions).
class ProbeTarget : public debug::Target {
 public:
  explicit ProbeTarget(Context& c) : c_(c) {}
  std::vector<uint8_t> Read(debug::MemorySpace space, uint16_t address,
                            std::size_t length) override;
  void Write(debug::MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) override;
  uint16_t Pc() override;
  // After the target has run: the pc, RAM and SFRs are read again.
  void Forget() {
    pc_.reset();
    sp_.reset();
    idata_.clear();
    sfr_.clear();
    xdata_.clear();
  }
  // The external RAM from `address` that the reads to come lie in (the
  // variables of a backtrace's frames): read in one go when first needed.
  void ExpectXdata(uint16_t address, std::size_t length) {
    xdata_.clear();
    xdataFrom_ = address;
    xdataLength_ = length;
  }
  // After a run that stopped at `pc` (as the stop was seen): RAM and SFRs
  // are read again, the pc is not.
  void Stopped(uint16_t pc) {
    Forget();
    pc_ = pc;
  }

 private:
  std::vector<uint8_t>& Snapshot(debug::MemorySpace space);
  std::vector<uint8_t> ReadCodeCached(uint16_t address, std::size_t length);

  Context& c_;
  std::optional<uint16_t> pc_;
  std::vector<uint8_t> code_;   // the code space as far as it has been read
  std::vector<bool> have_;      // which bytes of it are
  std::vector<uint8_t> idata_;  // 0x00-0xFF once read
  std::vector<uint8_t> sfr_;    // 0x80-0xFF once read
  std::optional<uint8_t> sp_;
  uint16_t xdataFrom_ = 0;
  std::size_t xdataLength_ = 0;
  std::vector<uint8_t> xdata_;  // xdataLength_ bytes from xdataFrom_ once read
};

// The debug records, or a usage error saying how to give them.
const SourceDebug& NeedDebug(const Context& c, const char* command);

// Breakpoints set on a port (the probe cannot list them), by the tool and
// by debug adapter sessions, kept in a small file per port under
// $XDG_RUNTIME_DIR or the temp folder: one slot allocator reads it, so
// neither front end takes the other's slots.
struct RecordedBreakpoint {
  uint8_t slot = 0;
  uint16_t address = 0;
  std::string where;      // "shapes.c:37" or "main+0x04", as it was set
  std::string owner;      // empty: the tool's; kDapOwner: a debug adapter session's
  int number = 0;         // as break set numbered it (from 1)
  std::string condition;  // --if: stops only where it holds
  uint32_t ignore = 0;    // --ignore: arrivals passed before it stops
  uint32_t hits = 0;      // arrivals so far (the tool's runs count them)
  bool once = false;      // --once: deleted at its first stop
  // A data watch from `address` (its accesses, space and size); `where` is
  // then what it watches ("g_count", "xdata:0x0100"), `value` the watched
  // bytes as last read (a write's stop shows them as the old value).
  std::optional<engine::Watched> watch;
  std::vector<uint8_t> value;
};
inline constexpr char kDapOwner[] = "dap";
std::vector<RecordedBreakpoint> RecordedBreakpoints(const std::string& port);
void RecordBreakpoints(const std::string& port, const std::vector<RecordedBreakpoint>& list);
// The highest number given to a breakpoint of `port` while any remain
// (break set numbers from the next one).
int NumberedBreakpoints(const std::string& port);
// The file that holds them.
std::string BreakpointStateFile(const std::string& port);
// The frame that `frame`, `up` and `down` selected on a port, for the
// print, locals, set var and source that follow, kept in a file beside the
// breakpoints' until the target runs (Session::BeforeRun removes it), with
// the pc and SP of the stop it was selected at: a run by any other means
// leaves another pc or SP, and the record is not used.
struct SelectedFrame {
  std::size_t number = 0;  // 0: the innermost
  uint16_t pc = 0;
  uint8_t sp = 0;
};
std::optional<SelectedFrame> RecordedFrame(const std::string& port);
void RecordFrame(const std::string& port, const SelectedFrame& frame);
void ForgetFrame(const std::string& port);
std::string FrameStateFile(const std::string& port);
// The folder of those files (and of the ports' locks): $XDG_RUNTIME_DIR is
// the user's own; the temp folder may be shared, so there the folder
// carries the user's name.
std::string StateDirectory();
// FNV-1a of `text` in hex: two port names that read the same once made
// file-name safe ("/tmp/a_b", "/tmp/a/b") still get files of their own.
std::string NameHash(std::string_view text);

}  // namespace zq::cli
