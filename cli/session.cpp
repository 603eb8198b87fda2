#include "session.h"

#include <algorithm>

#include "attempts.h"
#include "numbers.h"
#include "platform.h"
#include "sentences.h"
#include "streamed.h"

namespace zq::cli {
namespace {

// Transfers are split into calls of whole blocks (60 bytes streamed, 52
// addressed) so that progress can be shown between them.
constexpr std::size_t kWriteCallBytes = std::size_t{cmd::kStreamBlock} * 32;
constexpr std::size_t kReadCallBytes = std::size_t{cmd::kAddressedBlock} * 36;
// Data-memory reads carry a byte count; writes take at most 252 bytes.
constexpr std::size_t kDataReadBytes = 255;
constexpr std::size_t kDataWriteBytes = cmd::kMaxDataWrite;

std::string Range(uint32_t from, std::size_t length) {
  return Hex16(from) + " to " + Hex16(from + static_cast<uint32_t>(length) - 1);
}

std::string P(uint8_t port) { return std::to_string(port); }

}  // namespace

Interrupted::Interrupted(std::size_t done, std::size_t total, uint32_t address)
    : ToolError(kExitInterrupted, "interrupted after " + std::to_string(done) + " of " +
                                      Count(total, "byte") + " at " + Hex16(address)),
      inTransfer_(true),
      done_(done),
      address_(address) {}

Interrupted Interrupted::Within(std::size_t before, std::size_t total) const {
  return {before + done_, total, address_};
}

Session::Session(uint8_t port, std::string portName, uint32_t baud, bool trace)
    : port_(port), name_(std::move(portName)), baud_(baud), trace_(trace) {}

bool Session::Stopping() const { return stopsHeld_ == 0 && StopRequested(); }

int32_t Session::Run(const Call& call, const std::function<int32_t()>& body,
                     const std::function<std::string()>& outputs) {
  if (Stopping()) throw Interrupted(call.name);
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = body();
  // Read at once: the next call's open replaces it.
  lastFailure_ = link::LastOpenFailure();
  lastLost_ = link::LastChannelLost();
  lastElapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (trace_) {
    std::string line = "zqemu: " + std::string(call.name) + "(" + call.args +
                       ") = " + std::to_string(result) + "  (" +
                       std::to_string(lastElapsed_.count()) + " ms)";
    if (result == ZQ_OK && outputs) line += "  " + outputs();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return result;
}

void Session::Check(const Call& call, const std::function<int32_t()>& body,
                    const std::function<std::string()>& outputs) {
  const int32_t result = Run(call, body, outputs);
  if (result == ZQ_OK) return;
  const auto elapsed = lastElapsed_;
  if (result == ZQ_ERR_NO_ACK && call.needsHalt && !lastLost_ &&
      elapsed < protocol::AttemptsTime(call.attempts) / 2 && TargetRunning()) {
    throw ToolError(kExitProbe, name_ + ": the target is running, and the probe refuses " +
                                    call.name + " until it is stopped (zqprobe stop)");
  }
  Fail(call, result, elapsed);
}

bool Session::TargetRunning() {
  uint8_t status = 0;
  const int32_t result = Run(
      {"CpuDack", attempts::kCpuDack, P(port_) + ", status"},
      [&] { return ::CpuDack(port_, &status); }, [&] { return "status: " + Hex8(status); });
  return result == ZQ_OK && (status & kStatusHalted) == 0;
}

void Session::Fail(const Call& call, int32_t result, std::chrono::milliseconds elapsed) {
  if (result == ZQ_ERR_PORT) {
    throw ToolError(kExitProbe,
                    PortFailureSentence(name_, link::PortDevice(port_), lastFailure_, baud_));
  }
  throw ToolError(
      kExitProbe,
      ResultSentence(name_, result, {call.name, call.attempts, elapsed, baud_, lastLost_}));
}

void Session::FailTransfer(const Call& call, uint32_t from, std::size_t length) {
  // The block transfers say 1 both for a port that did not open and for a
  // block that failed; the channel knows whether its open failed.
  if (lastFailure_ != link::OpenFailure::kNone) Fail(call, ZQ_ERR_PORT, lastElapsed_);
  if (lastLost_) throw ToolError(kExitProbe, LinkLostSentence(name_, call.name));
  throw ToolError(kExitProbe, name_ + ": the probe did not complete " + call.name + " of " +
                                  Range(from, length) + "; is it connected and powered?");
}

void Session::HardwareValidate() {
  Check({"HardwareValidate", attempts::kHardwareValidate, P(port_)},
        [&] { return ::HardwareValidate(port_); });
}

std::array<uint8_t, wire::kGetSerialID.ReplyLength()> Session::GetSerialID() {
  std::array<uint8_t, wire::kGetSerialID.ReplyLength()> serial{};
  Check(
      {"GetSerialID", attempts::kGetSerialID, P(port_) + ", serialId"},
      [&] { return ::GetSerialID(port_, serial.data()); },
      [&] { return "serialId: " + HexBytes(serial); });
  return serial;
}

std::array<uint8_t, wire::kGetEmulatorVer.ReplyLength()> Session::GetEmulatorVer() {
  std::array<uint8_t, wire::kGetEmulatorVer.ReplyLength()> version{};
  Check(
      {"GetEmulatorVer", attempts::kGetEmulatorVer, P(port_) + ", version"},
      [&] { return ::GetEmulatorVer(port_, version.data()); },
      [&] { return "version: " + HexBytes(version); });
  return version;
}

void Session::CpuReset() {
  Running();
  Check({"CpuReset", attempts::kCpuReset, P(port_)}, [&] { return ::CpuReset(port_); });
}

int32_t Session::CpuHaltEx(uint32_t value, const std::array<uint8_t, wire::kHaltBlockLength>& block,
                           uint8_t first, uint8_t second,
                           std::array<uint8_t, wire::kCpuHalt.ReplyLength()>& reply) {
  const Call call{"CpuHaltEx", attempts::kCpuHalt,
                  P(port_) + ", " + Hex8(value) + ", [" + HexBytes(block) + "], " + Hex8(first) +
                      ", " + Hex8(second) + ", haltReply"};
  const int32_t result = Run(
      call, [&] { return ::CpuHaltEx(port_, value, block.data(), first, second, reply.data()); },
      [&] { return "haltReply: " + HexBytes(reply); });
  // Any byte but 3 comes back as its value; 1 may be either the byte or the
  // library's port code, and only the channel's open tells them apart.
  if (result == ZQ_ERR_PORT && lastFailure_ != link::OpenFailure::kNone) {
    Fail(call, result, lastElapsed_);
  }
  if (result < 0) Fail(call, result, lastElapsed_);
  return result;
}

uint8_t Session::CpuDack() {
  uint8_t status = 0;
  Check(
      {"CpuDack", attempts::kCpuDack, P(port_) + ", status"},
      [&] { return ::CpuDack(port_, &status); }, [&] { return "status: " + Hex8(status); });
  return status;
}

void Session::CpuGo() {
  Running();
  Check({"CpuGo", attempts::kCpuGo, P(port_)}, [&] { return ::CpuGo(port_); });
}
void Session::CpuStep() {
  Running();
  Check({"CpuStep", attempts::kCpuStep, P(port_), true}, [&] { return ::CpuStep(port_); });
}
void Session::CpuStop() {
  Check({"CpuStop", attempts::kCpuStop, P(port_)}, [&] { return ::CpuStop(port_); });
}

uint16_t Session::CpuGetPC() {
  std::array<uint8_t, 2> pc{};
  Check(
      {"CpuGetPC", attempts::kCpuRegister, P(port_) + ", pc", true},
      [&] { return ::CpuGetPC(port_, pc.data()); }, [&] { return "pc: " + HexBytes(pc); });
  // Least significant byte first, as CpuSetPC sends it.
  return static_cast<uint16_t>(pc[0] | pc[1] << 8);
}

void Session::CpuSetPC(uint16_t pc) {
  Running();
  Check({"CpuSetPC", attempts::kCpuRegister, P(port_) + ", " + Hex16(pc), true},
        [&] { return ::CpuSetPC(port_, pc); });
}

uint8_t Session::CpuGetACC() {
  uint8_t acc = 0;
  Check(
      {"CpuGetACC", attempts::kCpuRegister, P(port_) + ", acc", true},
      [&] { return ::CpuGetACC(port_, &acc); }, [&] { return "acc: " + Hex8(acc); });
  return acc;
}

void Session::CpuSetACC(uint8_t acc) {
  Check({"CpuSetACC", attempts::kCpuRegister, P(port_) + ", " + Hex8(acc), true},
        [&] { return ::CpuSetACC(port_, acc); });
}

void Session::SetBreakPoint(std::span<const BREAKPOINT> records) {
  std::string args = P(port_) + ", " + std::to_string(records.size()) + ", [";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (i > 0) args += "; ";
    args += HexBytes(std::array<uint8_t, 3>{r.head0, r.head1, r.head2}) + " " + Hex16(r.value0) +
            " " + Hex16(r.value1) + " " + Hex8(r.tail);
  }
  args += "]";
  Check({"SetBreakPoint", attempts::kSetBreakPoint, args}, [&] {
    return ::SetBreakPoint(port_, static_cast<uint8_t>(records.size()), records.data());
  });
}

void Session::KillBreakPoint(uint8_t selector) {
  Check({"killBreakPoint", attempts::kKillBreakPoint, P(port_) + ", " + Hex8(selector)},
        [&] { return ::killBreakPoint(port_, selector); });
}

void Session::JtagReset() {
  Check({"JtagReset", attempts::kJtag, P(port_)}, [&] { return ::JtagReset(port_); });
}

std::vector<uint8_t> Session::JtagScan(bool instruction, uint32_t value, uint8_t length) {
  std::vector<uint8_t> reply(length);
  const Call call{instruction ? "JtagIR" : "JtagDR", attempts::kJtag,
                  P(port_) + ", " + Hex8(value) + ", reply, " + std::to_string(length)};
  Check(
      call,
      [&] {
        return instruction ? ::JtagIR(port_, value, reply.data(), length)
                           : ::JtagDR(port_, value, reply.data(), length);
      },
      [&] { return "reply: " + HexBytes(reply); });
  return reply;
}

std::vector<uint8_t> Session::ReadData(uint8_t command, uint16_t address, std::size_t length,
                                       const ProgressFn& progress) {
  std::vector<uint8_t> out(length);
  for (std::size_t done = 0; done < length;) {
    if (Stopping()) throw Interrupted(done, length, address + static_cast<uint32_t>(done));
    const auto n = static_cast<uint8_t>(std::min(kDataReadBytes, length - done));
    const auto at = static_cast<uint16_t>(address + done);
    Check({"MemoryReadData", attempts::kMemoryRead,
           P(port_) + ", " + Hex8(command) + ", buffer, " + Hex16(at) + ", " + std::to_string(n)},
          [&] { return ::MemoryReadData(port_, command, out.data() + done, at, n); });
    done += n;
    if (progress) progress(done);
  }
  return out;
}

void Session::WriteData(uint8_t command, uint16_t address, std::span<const uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = static_cast<uint8_t>(std::min(kDataWriteBytes, bytes.size() - done));
    const auto at = static_cast<uint16_t>(address + done);
    Check({"MemoryWriteData", attempts::kMemoryWrite,
           P(port_) + ", " + Hex8(command) + ", [" + HexBytes(bytes.subspan(done, n)) + "], " +
               Hex16(at) + ", " + std::to_string(n)},
          [&] { return ::MemoryWriteData(port_, command, bytes.data() + done, at, n); });
    done += n;
  }
}

std::vector<uint8_t> Session::ReadCode(uint32_t address, std::size_t length,
                                       const ProgressFn& progress, CodeRead how) {
  const bool streamed = how == CodeRead::kStreamed;
  const std::size_t callBytes = streamed ? kWriteCallBytes : kReadCallBytes;
  std::vector<uint8_t> out(length);
  for (std::size_t done = 0; done < length;) {
    if (Stopping()) throw Interrupted(done, length, address + static_cast<uint32_t>(done));
    const std::size_t n = std::min(callBytes, length - done);
    const auto at = static_cast<uint16_t>(address + done);
    const Call call{streamed ? "MemoryReadCodeNDACK_Speedup" : "MemoryReadCode_Speedup",
                    streamed ? attempts::kStreamed : attempts::kMemoryRead,
                    P(port_) + ", buffer, " + Hex16(at) + ", " + std::to_string(n)};
    if (Run(call, [&] {
          const auto count = static_cast<uint32_t>(n);
          return streamed ? ::MemoryReadCodeNDACK_Speedup(port_, out.data() + done, at, count)
                          : ::MemoryReadCode_Speedup(port_, out.data() + done, at, count);
        }) != ZQ_OK) {
      FailTransfer(call, at, n);
    }
    done += n;
    if (progress) progress(done);
  }
  return out;
}

void Session::WriteCode(uint32_t address, std::span<const uint8_t> bytes,
                        const ProgressFn& progress) {
  for (std::size_t done = 0; done < bytes.size();) {
    if (Stopping()) {
      throw Interrupted(done, bytes.size(), address + static_cast<uint32_t>(done));
    }
    const std::size_t n = std::min(kWriteCallBytes, bytes.size() - done);
    const auto at = static_cast<uint16_t>(address + done);
    const Call call{
        "MemoryWriteCodeNDACK_Speedup", attempts::kStreamed,
        P(port_) + ", <" + std::to_string(n) + " bytes>, " + Hex16(at) + ", " + std::to_string(n)};
    if (Run(call, [&] {
          return ::MemoryWriteCodeNDACK_Speedup(port_, bytes.data() + done, at,
                                                static_cast<uint32_t>(n));
        }) != ZQ_OK) {
      FailTransfer(call, at, n);
    }
    done += n;
    if (progress) progress(done);
  }
}

void Session::FlashErase(IndirectPair pair) {
  Check({"FlashErase", attempts::kErase,
         P(port_) + ", " + Hex8(pair.address) + ", " + Hex8(pair.data) + ", 0x0000"},
        [&] { return ::FlashErase(port_, pair.address, pair.data, 0); });
}

void Session::SubSectorErase(uint16_t address, IndirectPair pair) {
  Check({"SubSectorInFlashErase", attempts::kErase,
         P(port_) + ", " + Hex8(pair.address) + ", " + Hex8(pair.data) + ", " + Hex16(address)},
        [&] { return ::SubSectorInFlashErase(port_, pair.address, pair.data, address); });
}

}  // namespace zq::cli
