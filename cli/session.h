// The probe as the tool sees it: each method makes one call of the library's
// flat interface (or a short series for transfers), traces it with -v, and
// throws ToolError with a sentence naming the port when it fails.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "open_failure.h"
#include "protocol/protocol.h"
#include "zqemu.h"

namespace zq::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitProbe = 1,          // the probe or the port failed
  kExitUsage = 2,          // the command line was wrong
  kExitVerify = 3,         // the target's memory differs from the file
  kExitFile = 4,           // a file could not be read, written or understood
  kExitInterrupted = 130,  // stopped by Ctrl-C (SIGINT) or SIGTERM, as shells count it
};

class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  [[nodiscard]] int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// CpuDack's status bits (the probe's own meaning; the library passes the
// byte through).
using protocol::kStatusAtBreakpoint;
using protocol::kStatusAtWatch;
using protocol::kStatusHalted;
// Any of the bits that say the target stopped.
inline constexpr uint8_t kStatusStopped = kStatusHalted | kStatusAtBreakpoint | kStatusAtWatch;

// Thrown between library calls once Ctrl-C or SIGTERM asked the tool to
// stop; a transfer says how far it got.
class Interrupted : public ToolError {
 public:
  explicit Interrupted(const std::string& before)
      : ToolError(kExitInterrupted, "interrupted before " + before) {}
  // "interrupted after 37 of 100 steps": a stop within a series of calls.
  Interrupted(std::size_t done, const std::string& of)
      : ToolError(kExitInterrupted, "interrupted after " + std::to_string(done) + " of " + of) {}
  Interrupted(std::size_t done, std::size_t total, uint32_t address);
  // The same stop as part of a larger transfer: `before` bytes were done
  // ahead of this one, of `total` in all.
  [[nodiscard]] Interrupted Within(std::size_t before, std::size_t total) const;
  [[nodiscard]] bool InTransfer() const { return inTransfer_; }

 private:
  bool inTransfer_ = false;
  std::size_t done_ = 0;
  uint32_t address_ = 0;
};

// Called after each block-transfer call with the bytes done so far.
using ProgressFn = std::function<void(std::size_t done)>;

// The record of a code breakpoint as the tool sets them: slot `slot` in
// head0 (head1 and head2 0), the address in value0 and value1, tail 0.
inline BREAKPOINT CodeBreakpoint(uint8_t slot, uint16_t address) {
  BREAKPOINT r{};
  r.head0 = slot;
  r.value0 = address;
  r.value1 = address;
  return r;
}

// The record of a data watch: the slot, protocol::kRecordWatch, the
// accesses and space (protocol::WatchHead2); the first address in value0,
// the number of bytes (bits) in value1, tail 0.
inline BREAKPOINT WatchBreakpoint(uint8_t slot, uint8_t head2, uint16_t address, uint16_t bytes) {
  BREAKPOINT r{};
  r.head0 = slot;
  r.head1 = protocol::kRecordWatch;
  r.head2 = head2;
  r.value0 = address;
  r.value1 = bytes;
  return r;
}

class Session {
 public:
  Session(uint8_t port, std::string portName, uint32_t baud, bool trace);

  [[nodiscard]] const std::string& PortName() const { return name_; }

  // Called before every call that runs or steps the target, resets it or
  // moves its pc: what ends a frame selected at the stop (see source.h).
  void BeforeRun(std::function<void()> hook) { beforeRun_ = std::move(hook); }

  // While one lives, Ctrl-C does not stop the session's calls (a stop there
  // would lose data); it takes effect at the next call after.
  class StopsHeld {
   public:
    explicit StopsHeld(Session& session) : session_(session) { ++session_.stopsHeld_; }
    ~StopsHeld() { --session_.stopsHeld_; }
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

   private:
    Session& session_;
  };

  void HardwareValidate();
  std::array<uint8_t, wire::kGetSerialID.ReplyLength()> GetSerialID();
  std::array<uint8_t, wire::kGetEmulatorVer.ReplyLength()> GetEmulatorVer();

  void CpuReset();
  // The probe's status byte: bit 0 halted, bit 1 stopped at a breakpoint.
  uint8_t CpuDack();
  // The probe's answer byte (3 is accepted and returned as 0) and its reply.
  int32_t CpuHaltEx(uint32_t value, const std::array<uint8_t, wire::kHaltBlockLength>& block,
                    uint8_t first, uint8_t second,
                    std::array<uint8_t, wire::kCpuHalt.ReplyLength()>& reply);
  void CpuGo();
  void CpuStep();
  void CpuStop();
  uint16_t CpuGetPC();
  void CpuSetPC(uint16_t pc);
  uint8_t CpuGetACC();
  void CpuSetACC(uint8_t acc);

  void SetBreakPoint(std::span<const BREAKPOINT> records);
  void KillBreakPoint(uint8_t selector);

  void JtagReset();
  std::vector<uint8_t> JtagScan(bool instruction, uint32_t value, uint8_t length);

  std::vector<uint8_t> ReadData(uint8_t command, uint16_t address, std::size_t length,
                                const ProgressFn& progress = {});
  void WriteData(uint8_t command, uint16_t address, std::span<const uint8_t> bytes);

  // Code memory in a few block-transfer calls, reporting progress after each:
  // addressed frames (MemoryReadCode_Speedup), or the streamed read
  // (MemoryReadCodeNDACK_Speedup) that checks what a write put there along
  // the write's own path.
  enum class CodeRead : uint8_t { kAddressed, kStreamed };
  std::vector<uint8_t> ReadCode(uint32_t address, std::size_t length, const ProgressFn& progress,
                                CodeRead how = CodeRead::kAddressed);
  void WriteCode(uint32_t address, std::span<const uint8_t> bytes, const ProgressFn& progress);

  // The erase frames carry values for the target's indirect-address and
  // indirect-data registers, sent unchanged.
  struct IndirectPair {
    uint8_t address = 0;
    uint8_t data = 0;
  };
  void FlashErase(IndirectPair pair);
  void SubSectorErase(uint16_t address, IndirectPair pair);

 private:
  struct Call {
    const char* name;
    uint32_t attempts;  // acknowledge attempts of 250 ms each
    std::string args;   // for the trace
    // The probe refuses it while the target runs (registers, steps).
    bool needsHalt = false;
  };
  // Runs `body`, traces it with what `outputs` shows, and returns its result.
  int32_t Run(const Call& call, const std::function<int32_t()>& body,
              const std::function<std::string()>& outputs = {});
  // Runs and throws on any result other than 0.
  void Check(const Call& call, const std::function<int32_t()>& body,
             const std::function<std::string()>& outputs = {});
  [[noreturn]] void Fail(const Call& call, int32_t result, std::chrono::milliseconds elapsed);
  // After a block transfer returned 1: was it the port or a block?
  [[noreturn]] void FailTransfer(const Call& call, uint32_t from, std::size_t length);
  // After a refusal of a command that needs a halted target: is it running?
  [[nodiscard]] bool TargetRunning();

  uint8_t port_;
  std::string name_;
  uint32_t baud_;
  bool trace_;
  std::chrono::milliseconds lastElapsed_{0};
  link::OpenFailure lastFailure_ = link::OpenFailure::kNone;
  bool lastLost_ = false;  // the last call's channel closed on a failed read or write
  int stopsHeld_ = 0;
  std::function<void()> beforeRun_;
  [[nodiscard]] bool Stopping() const;
  void Running() {
    if (beforeRun_) beforeRun_();
  }
};

}  // namespace zq::cli
