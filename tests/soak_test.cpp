// The soak: several simulated probes, each on its own port, and one thread
// per port making random calls of every entry point with random arguments,
// while faults are injected at random. For every call the result code is
// derived from the fault and compared; after every call the port opens again
// at once; at the end the process has as many descriptors and threads as
// before, and no more resident memory than a warmed-up run.
//
//   ZQ_SOAK_SEED     the seed (printed; give it to replay a run)
//   ZQ_SOAK_CALLS    calls in all (default 3000)
//   ZQ_SOAK_THREADS  ports, one thread each (default 4)
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "simulator.h"
#include "support/api.h"
#include "support/host.h"
#include "support/port_env.h"

namespace zq {
namespace {

using test::api;
using Clock = std::chrono::steady_clock;
using sim::Fault;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// What a call sends, and what each of its frames yields under a fault.

enum class Ack : uint8_t {
  kRequired,  // 3 or -1; the reply only after 3
  kNone,      // GetEmulatorVer: the reply follows the frame at once
  kByte,      // CpuHaltEx: the result is the byte; the reply is read anyway
};

// One frame of a call.
struct Step {
  uint8_t opcode;
  Ack ack = Ack::kRequired;
  uint32_t attempts = 20;
  uint32_t reply = 0;    // reply bytes the library reads
  bool accepted = true;  // the probe, left alone, acknowledges with 3
};

// How a call's frames make its result.
enum class Shape : uint8_t {
  kNoFrame,    // sends nothing: the result is `early`
  kSingle,     // one transaction
  kAddressed,  // blocks, stop at the first failure: 0 or 1
  kStreamed,   // mode frame (outcome unused), blocks as above, end frame (unused)
  kSector,     // eight steps, each runs; the first failing step's code
};

struct Plan {
  std::string what;  // the call and its arguments, for a mismatch report
  Shape shape = Shape::kSingle;
  std::vector<Step> steps;
  int32_t early = ZQ_OK;
  std::function<int32_t(uint8_t port)> run;
};

// Delays chosen just under and just over the read limits: a reply's first
// byte has 250 ms, each next byte 100 ms; an acknowledge missed by one
// 250 ms attempt is caught by the next.
constexpr milliseconds kUnder100{60}, kOver100{140}, kUnder250{210}, kOver250{290};
constexpr milliseconds kSilenceBudget{1000};  // silence only where the wait is this short
// After a faulted call: how long the probe must have been idle before the next
// call, so that bytes in the kernel's hands are seen; and the most to wait.
constexpr milliseconds kSettle{5}, kQuietLimit{5000};

struct Outcome {
  int32_t code;
  bool closes;  // the failure closed the channel (a hang-up)
};

// One frame's result when `fault` (if any) hits it.
Outcome StepOutcome(const Step& s, const Fault* fault) {
  const int32_t ok = s.accepted ? ZQ_OK : ZQ_ERR_NO_ACK;
  if (fault == nullptr) return {ok, false};
  const bool hasReply = s.reply > 0;
  switch (fault->kind) {
    case Fault::kRefuse:
      if (s.ack == Ack::kByte) return {fault->ackByte, false};
      // Without an acknowledge the refusal byte is one reply byte of many.
      return {s.ack == Ack::kNone ? ZQ_ERR_SHORT_REPLY : ZQ_ERR_NO_ACK, false};
    case Fault::kSilent:
      return {s.ack == Ack::kNone ? ZQ_ERR_SHORT_REPLY : ZQ_ERR_NO_ACK, false};
    case Fault::kHangUp:
      return {s.ack == Ack::kNone ? ZQ_ERR_SHORT_REPLY : ZQ_ERR_NO_ACK, true};
    case Fault::kShortReply:
      if (s.ack == Ack::kByte || !s.accepted) return {ok, false};
      return {hasReply && fault->replyBytes < s.reply ? ZQ_ERR_SHORT_REPLY : ok, false};
    case Fault::kDelayAck:
      // With an acknowledge, a later attempt catches it; without one, it is
      // the reply's first byte.
      if (s.ack != Ack::kNone) return {ok, false};
      return {fault->delay > 250ms ? ZQ_ERR_SHORT_REPLY : ok, false};
    case Fault::kDelayReply:
      if (s.ack == Ack::kByte || !s.accepted || !hasReply) return {ok, false};
      return {fault->delay > 250ms ? ZQ_ERR_SHORT_REPLY : ok, false};
    case Fault::kReplyGap:
      if (s.ack == Ack::kByte || !s.accepted || fault->replyBytes >= s.reply) return {ok, false};
      return {fault->delay > 100ms ? ZQ_ERR_SHORT_REPLY : ok, false};
    case Fault::kExtraBytes:
      return {ok, false};
  }
  return {ok, false};
}

// The call's result with `fault` on step `at` (none: -1).
int32_t Expected(const Plan& p, const Fault* fault, std::size_t at) {
  const auto outcome = [&](std::size_t i) {
    return StepOutcome(p.steps[i], i == at ? fault : nullptr);
  };
  switch (p.shape) {
    case Shape::kNoFrame:
      return p.early;
    case Shape::kSingle:
      return outcome(0).code;
    case Shape::kAddressed:
      for (std::size_t i = 0; i < p.steps.size(); ++i) {
        if (outcome(i).code != ZQ_OK) return ZQ_ERR_PORT;
      }
      return ZQ_OK;
    case Shape::kStreamed: {
      // A hang-up on the opening frame leaves every block a closed channel.
      const bool open = !outcome(0).closes;
      for (std::size_t i = 1; i + 1 < p.steps.size(); ++i) {
        if (!open || outcome(i).code != ZQ_OK) return ZQ_ERR_PORT;
      }
      return ZQ_OK;
    }
    case Shape::kSector: {
      int32_t result = ZQ_OK;
      for (std::size_t i = 0; i < p.steps.size(); ++i) {
        const Outcome o = outcome(i);
        if (result == ZQ_OK) result = o.code;
        if (o.closes) break;  // the remaining steps are skipped
      }
      return result;
    }
  }
  return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Random calls.

// What the plans need to know of the probe's state before the call.
struct ProbeState {
  bool running = false;
  uint8_t streamMode = 0;
};

// Buffers of one thread's calls, large enough for every count.
struct Buffers {
  std::vector<uint8_t> out = std::vector<uint8_t>(0x10000 + 64);
  std::vector<uint8_t> in = std::vector<uint8_t>(0x10000 + 64);
  std::vector<JTAGIR> scans = std::vector<JTAGIR>(255);
  std::vector<BREAKPOINT> breakpoints = std::vector<BREAKPOINT>(255);
  std::vector<uint32_t> words = std::vector<uint32_t>(255);
  std::array<uint8_t, 8> haltBlock{};
};

class Planner {
 public:
  Planner(std::mt19937_64& rng, Buffers& b) : rng_(rng), b_(b) {}

  // A random call of a random entry point.
  Plan Next(const ProbeState& state) {
    using Make = Plan (Planner::*)(const ProbeState&);
    static constexpr Make kMakers[] = {
        &Planner::Identification, &Planner::Jtag,   &Planner::Cpu,
        &Planner::Breakpoints,    &Planner::Memory, &Planner::Streamed,
        &Planner::Blocks,         &Planner::Device, &Planner::Erase,
    };
    return (this->*kMakers[Below(std::size(kMakers))])(state);
  }

  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }
  uint16_t Word16() { return static_cast<uint16_t>(Below(0x10000)); }
  uint32_t Word32() { return static_cast<uint32_t>(rng_()); }
  // Mostly small counts, sometimes the largest.
  uint8_t Count(uint8_t max = 255) {
    if (Chance(0.1)) return max;
    return static_cast<uint8_t>(Below(Chance(0.7) ? std::min<uint32_t>(max, 32) + 1u : max + 1u));
  }
  void Fill(std::vector<uint8_t>& v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) v[i] = Byte();
  }

 private:
  static Step One(uint8_t opcode, uint32_t attempts = 20, uint32_t reply = 0,
                  bool accepted = true) {
    return {.opcode = opcode, .attempts = attempts, .reply = reply, .accepted = accepted};
  }
  static Plan Single(std::string what, Step s, std::function<int32_t(uint8_t)> run) {
    return {std::move(what), Shape::kSingle, {s}, ZQ_OK, std::move(run)};
  }
  static Plan Refused(std::string what, int32_t code, std::function<int32_t(uint8_t)> run) {
    return {std::move(what), Shape::kNoFrame, {}, code, std::move(run)};
  }

  Plan Identification(const ProbeState&) {
    switch (Below(6)) {
      case 0: {
        const uint16_t a = Word16(), b = Word16(), c = Word16();
        const uint8_t d = Byte(), e = Byte(), f = Byte(), g = Byte();
        return Single("IniSystem", One(0x71),
                      [=](uint8_t port) { return api().IniSystem(port, a, b, c, d, e, f, g); });
      }
      case 1:
        return Single("HardwareValidate", One(0x72),
                      [](uint8_t port) { return api().HardwareValidate(port); });
      case 2:
        return Single("GetSerialID", One(0x73, 20, 8),
                      [this](uint8_t port) { return api().GetSerialID(port, b_.in.data()); });
      case 3: {
        Step s = One(0x17, 0, 16);
        s.ack = Ack::kNone;
        return Single("GetEmulatorVer", s,
                      [this](uint8_t port) { return api().GetEmulatorVer(port, b_.in.data()); });
      }
      case 4: {
        const uint8_t v = Byte();
        return Single("COMMUStyleSet", One(0x30),
                      [=](uint8_t port) { return api().COMMUStyleSet(port, v); });
      }
      default: {
        const uint8_t v = Byte();
        return Single("SetVolAndLed", One(0x70),
                      [=](uint8_t port) { return api().SetVolAndLed(port, v); });
      }
    }
  }

  Plan Jtag(const ProbeState&) {
    switch (Below(5)) {
      case 0:
        return Single("JtagReset", One(0x5A), [](uint8_t port) { return api().JtagReset(port); });
      case 1:
        return Single("JtagReset1", One(0x5A), [](uint8_t port) { return api().JtagReset1(port); });
      case 2:
      case 3: {
        const bool ir = Below(2) == 0;
        const uint32_t value = Word32();
        const uint8_t length = Count();
        return Single(std::string(ir ? "JtagIR" : "JtagDR") + " length " + std::to_string(length),
                      One(ir ? 0x5D : 0x5E, 20, length), [=, this](uint8_t port) {
                        return ir ? api().JtagIR(port, value, b_.in.data(), length)
                                  : api().JtagDR(port, value, b_.in.data(), length);
                      });
      }
      default: {
        const uint8_t count = Count();
        for (uint8_t i = 0; i < count; ++i) b_.scans[i] = {Byte(), Word32()};
        // One record makes the frame of a JtagDR scan, which the probe answers
        // with as many bytes as the length byte asks for: 5 matches this reply.
        if (count == 1) b_.scans[0].length = 5;
        return Single("JtagIRDR count " + std::to_string(count), One(0x5E, 20, 4u * count + 1u),
                      [=, this](uint8_t port) {
                        return api().JtagIRDR(port, count, count == 0 ? nullptr : b_.scans.data(),
                                              b_.in.data());
                      });
      }
    }
  }

  Plan Cpu(const ProbeState& st) {
    // Stepping and register access need a halted target.
    const bool halted = !st.running;
    switch (Below(13)) {
      case 0:
        return Single("CpuReset", One(0x95), [](uint8_t port) { return api().CpuReset(port); });
      case 1:
        return Single("CpuDack", One(0x96, 20, 1),
                      [this](uint8_t port) { return api().CpuDack(port, b_.in.data()); });
      case 2:
        return Single("CpuSwstop", One(0x97, 20, 1),
                      [this](uint8_t port) { return api().CpuSwstop(port, b_.in.data()); });
      case 3:
      case 4: {
        const uint32_t value = Word32();
        for (auto& x : b_.haltBlock) x = Byte();
        const uint8_t first = Byte(), second = Byte();
        if (Below(2) == 0) {
          return Single("CpuHalt", One(0x90, 2800), [=, this](uint8_t port) {
            return api().CpuHalt(port, value, b_.haltBlock.data(), first, second);
          });
        }
        Step s = One(0x90, 2800, 4);
        s.ack = Ack::kByte;
        return Single("CpuHaltEx", s, [=, this](uint8_t port) {
          return api().CpuHaltEx(port, value, b_.haltBlock.data(), first, second, b_.in.data());
        });
      }
      case 5:
        return Single("CpuGo", One(0x92), [](uint8_t port) { return api().CpuGo(port); });
      case 6:
        return Single("CpuStep", One(0x91, 20, 0, halted),
                      [](uint8_t port) { return api().CpuStep(port); });
      case 7:
        return Single("CpuStop", One(0x93, 10), [](uint8_t port) { return api().CpuStop(port); });
      case 8:
        return Single("CpuGetPC", One(0x99, 20, 2, halted),
                      [this](uint8_t port) { return api().CpuGetPC(port, b_.in.data()); });
      case 9: {
        const uint16_t pc = Word16();
        return Single("CpuSetPC", One(0x9A, 20, 0, halted),
                      [=](uint8_t port) { return api().CpuSetPC(port, pc); });
      }
      case 10:
        return Single("CpuGetACC", One(0x9B, 20, 1, halted),
                      [this](uint8_t port) { return api().CpuGetACC(port, b_.in.data()); });
      default: {
        const uint8_t acc = Byte();
        return Single("CpuSetACC", One(0x9C, 20, 0, halted),
                      [=](uint8_t port) { return api().CpuSetACC(port, acc); });
      }
    }
  }

  // Whether the probe takes a breakpoint record: any code record, and a data
  // watch (head1 1) that names accesses (head2 bits 0-1, nothing in bits 2,
  // 3 and 7) and addresses of its space (bits 4-6: internal RAM, SFRs 80-FF,
  // XDATA, bits).
  static bool RecordTaken(const BREAKPOINT& r) {
    if (r.head1 != 0x01) return true;
    const unsigned access = r.head2 & 0x03u, space = r.head2 >> 4 & 0x07u;
    const unsigned first = r.value0 & 0xFFFFu, count = r.value1 & 0xFFFFu;
    static constexpr unsigned kFirst[] = {0x00, 0x80, 0x0000, 0x00};
    static constexpr unsigned kEnd[] = {0x100, 0x100, 0x10000, 0x100};
    return (r.head2 & 0x8Cu) == 0 && access != 0 && space < 4 && count != 0 &&
           first >= kFirst[space] && first + count <= kEnd[space];
  }

  Plan Breakpoints(const ProbeState&) {
    switch (Below(3)) {
      case 0: {
        const uint8_t count = Count();
        bool taken = true;
        for (uint8_t k = 0; k < count; ++k) {
          b_.breakpoints[k] = {Byte(), Byte(), Byte(), Word32(), Word32(), Byte()};
          if (Chance(0.05)) {
            // A watch record, valid or near it.
            b_.breakpoints[k].head1 = 0x01;
            b_.breakpoints[k].head2 = static_cast<uint8_t>(Below(4) | Below(5) << 4);
            b_.breakpoints[k].value0 = static_cast<uint32_t>(Below(0x120));
            b_.breakpoints[k].value1 = static_cast<uint32_t>(Below(4));
          }
          taken = taken && RecordTaken(b_.breakpoints[k]);
        }
        return Single("SetBreakPoint count " + std::to_string(count), One(0x94, 10, 0, taken),
                      [=, this](uint8_t port) {
                        return api().SetBreakPoint(port, count,
                                                   count == 0 ? nullptr : b_.breakpoints.data());
                      });
      }
      case 1: {
        const uint8_t selector = Chance(0.3) ? 0xFF : Byte();
        return Single("killBreakPoint", One(0x9D),
                      [=](uint8_t port) { return api().killBreakPoint(port, selector); });
      }
      default: {
        const uint8_t count = Count();
        for (uint8_t i = 0; i < count; ++i) b_.words[i] = Word32();
        return Single(
            "OcdsInstruction count " + std::to_string(count), One(0x98), [=, this](uint8_t port) {
              return api().OcdsInstruction(port, count == 0 ? nullptr : b_.words.data(), count);
            });
      }
    }
  }

  // An indirect-register pair: program memory, the small area, or another.
  std::pair<uint8_t, uint8_t> Pair() {
    switch (Below(5)) {
      case 0:
        return {0x0E, 0xA5};
      case 1: {
        uint8_t a = Byte(), d = Byte();
        if ((a == 0xFF && d == 0x00) || (a == 0x0E && d == 0xA5)) d ^= 0x01;
        return {a, d};
      }
      default:
        return {0xFF, 0x00};
    }
  }
  static bool IsProgram(std::pair<uint8_t, uint8_t> p) {
    return p.first == 0xFF && p.second == 0x00;
  }
  static bool IsArea(std::pair<uint8_t, uint8_t> p) { return p.first == 0x0E && p.second == 0xA5; }
  // The data spaces of the simulated probe: XDATA, internal RAM 0x00-0xFF,
  // SFRs 0x80-0xFF; an access of no bytes is always taken.
  static bool InDataSpace(uint8_t space, uint16_t address, unsigned count) {
    const unsigned first = space == 0x84 ? 0x80 : 0;
    const unsigned end = space == 0x80 ? 0x10000 : 0x100;
    return count == 0 || (address >= first && address + count <= end);
  }

  Plan Memory(const ProbeState&) {
    const uint16_t address = Chance(0.3) ? static_cast<uint16_t>(Below(0x100)) : Word16();
    const uint8_t space = static_cast<uint8_t>(0x80 + 2 * Below(3));
    switch (Below(5)) {
      case 0: {
        const uint8_t count = Count();
        return Single("MemoryReadData count " + std::to_string(count),
                      One(space, 4, count, InDataSpace(space, address, count)),
                      [=, this](uint8_t port) {
                        return api().MemoryReadData(port, space, b_.in.data(), address, count);
                      });
      }
      case 1: {
        const uint8_t count = Count();
        Fill(b_.out, count);
        const auto run = [=, this](uint8_t port) {
          return api().MemoryWriteData(port, static_cast<uint8_t>(space + 1), b_.out.data(),
                                       address, count);
        };
        const std::string what = "MemoryWriteData count " + std::to_string(count);
        if (count > 252) return Refused(what, ZQ_ERR_TOO_LONG, run);
        return Single(
            what, One(static_cast<uint8_t>(space + 1), 10, 0, InDataSpace(space, address, count)),
            run);
      }
      case 2: {
        const uint8_t count = Count();
        Fill(b_.out, 1);
        return Single("MemoryWriteOneData count " + std::to_string(count),
                      One(static_cast<uint8_t>(space + 1), 10, 0, InDataSpace(space, address, 1)),
                      [=, this](uint8_t port) {
                        return api().MemoryWriteOneData(port, static_cast<uint8_t>(space + 1),
                                                        b_.out.data(), address, count);
                      });
      }
      case 3: {
        const auto pair = Pair();
        const uint8_t count = Count();
        const bool accepted = IsProgram(pair) || (IsArea(pair) && address + count <= 0x100);
        return Single("MemoryReadCode count " + std::to_string(count),
                      One(0x86, 4, count, accepted), [=, this](uint8_t port) {
                        return api().MemoryReadCode(port, b_.in.data(), pair.first, pair.second,
                                                    address, count);
                      });
      }
      default: {
        const auto pair = Pair();
        const uint8_t count = Count();
        Fill(b_.out, count);
        const bool accepted = IsProgram(pair) || (IsArea(pair) && address + count <= 0x100) ||
                              (!IsArea(pair) && count == 1 && b_.out[0] == 0x88);
        const auto run = [=, this](uint8_t port) {
          return api().MemoryWriteCode(port, b_.out.data(), pair.first, pair.second, address,
                                       count);
        };
        const std::string what = "MemoryWriteCode count " + std::to_string(count);
        if (count > 248) return Refused(what, ZQ_ERR_TOO_LONG, run);
        return Single(what, One(0x87, 10, 0, accepted), run);
      }
    }
  }

  Plan Streamed(const ProbeState& st) {
    switch (Below(3)) {
      case 0: {
        const uint16_t address = Word16();
        static constexpr uint8_t kModes[] = {0, 2, 4, 4, 2, 0, 7};
        const uint8_t mode = Chance(0.05) ? Byte() : kModes[Below(std::size(kModes))];
        return Single("MemoryAccessModeNDACK mode " + std::to_string(mode),
                      One(0x89, 10, 0, mode == 0 || mode == 2 || mode == 4), [=](uint8_t port) {
                        return api().MemoryAccessModeNDACK(port, address, mode);
                      });
      }
      case 1: {
        const uint8_t count = Count();
        return Single("MemoryReadCodeNDACK count " + std::to_string(count),
                      One(0x8A, 10, count, st.streamMode == 4), [=, this](uint8_t port) {
                        return api().MemoryReadCodeNDACK(port, b_.in.data(), count);
                      });
      }
      default: {
        const uint8_t count = Count();
        Fill(b_.out, count);
        const auto run = [=, this](uint8_t port) {
          return api().MemoryWriteCodeNDACK(port, b_.out.data(), count);
        };
        const std::string what = "MemoryWriteCodeNDACK count " + std::to_string(count);
        if (count > 254) return Refused(what, ZQ_ERR_TOO_LONG, run);
        return Single(what, One(0x8B, 10, 0, st.streamMode == 2), run);
      }
    }
  }

  uint32_t Total() {
    if (Chance(0.01)) return 0x10000 + 1 + static_cast<uint32_t>(Below(100));  // refused: -6
    if (Chance(0.01)) return 0x10000;
    if (Chance(0.1)) return 0;
    return static_cast<uint32_t>(Below(Chance(0.8) ? 300 : 4097));
  }

  Plan Blocks(const ProbeState&) {
    const uint16_t address = Word16();
    const uint32_t total = Total();
    const unsigned kind = static_cast<unsigned>(Below(4));
    const bool streamed = kind < 2;
    const bool read = kind % 2 == 0;
    static constexpr const char* kNames[] = {"MemoryReadCodeNDACK_Speedup",
                                             "MemoryWriteCodeNDACK_Speedup",
                                             "MemoryReadCode_Speedup", "MemoryWriteCode_Speedup"};
    if (!read) Fill(b_.out, std::min<uint32_t>(total, 0x10000));
    Plan p;
    p.what = std::string(kNames[kind]) + " total " + std::to_string(total);
    p.run = [=, this](uint8_t port) {
      switch (kind) {
        case 0:
          return api().MemoryReadCodeNDACK_Speedup(port, b_.in.data(), address, total);
        case 1:
          return api().MemoryWriteCodeNDACK_Speedup(port, b_.out.data(), address, total);
        case 2:
          return api().MemoryReadCode_Speedup(port, b_.in.data(), address, total);
        default:
          return api().MemoryWriteCode_Speedup(port, b_.out.data(), address, total);
      }
    };
    if (total > 0x10000) {
      p.shape = Shape::kNoFrame;
      p.early = ZQ_ERR_TOO_LONG;
      return p;
    }
    const uint32_t block = streamed ? 60 : 52;
    if (streamed) {
      p.shape = Shape::kStreamed;
      p.steps.push_back(One(0x89, 10));
    } else {
      p.shape = Shape::kAddressed;
    }
    for (uint32_t done = 0; done < total; done += block) {
      const uint32_t length = std::min(block, total - done);
      if (streamed) {
        p.steps.push_back(read ? One(0x8A, 10, length) : One(0x8B, 10));
      } else {
        p.steps.push_back(read ? One(0x86, 4, length) : One(0x87, 10));
      }
    }
    if (streamed) p.steps.push_back(One(0x89, 10));
    if (p.steps.empty()) {  // an addressed transfer of nothing sends nothing
      p.shape = Shape::kNoFrame;
      p.early = ZQ_OK;
    }
    return p;
  }

  Plan Device(const ProbeState&) {
    switch (Below(4)) {
      case 0:
        return Refused("OpenDeviceNDACK", ZQ_OK,
                       [](uint8_t port) { return api().OpenDeviceNDACK(port); });
      case 1:
        return Refused("CloseDeviceNDACK", ZQ_OK, [](uint8_t) { return api().CloseDeviceNDACK(); });
      case 2: {
        const uint8_t flag = Byte();
        return Refused("FinishAccessMem", ZQ_OK,
                       [=](uint8_t) { return api().FinishAccessMem(flag); });
      }
      default: {
        // Only rates a pseudo-terminal takes: the other threads' calls go on.
        static constexpr uint32_t kRates[] = {115200, 230400, 460800};
        const uint32_t rate = kRates[Below(std::size(kRates))];
        return Refused("SetBaudRate " + std::to_string(rate), ZQ_OK, [=](uint8_t) {
          api().SetBaudRate(rate);
          return ZQ_OK;
        });
      }
    }
  }

  Plan Erase(const ProbeState&) {
    // Pairs other than the small area's: the area ends at 0x100, where most
    // erase addresses lie, and would refuse them.
    auto pair = Pair();
    if (IsArea(pair)) pair = {0xFF, 0x00};
    const uint16_t address = Word16();
    switch (Below(4)) {
      case 0:
        return Single("FlashErase", One(0x88, 10), [=](uint8_t port) {
          return api().FlashErase(port, pair.first, pair.second, address);
        });
      case 1:
        return Single("SubSectorInFlashErase", One(0x87, 10), [=](uint8_t port) {
          return api().SubSectorInFlashErase(port, pair.first, pair.second, address);
        });
      case 2:
        return Single("OptionErase", One(0x87, 10), [=](uint8_t port) {
          return api().OptionErase(port, pair.first, pair.second, address);
        });
      default: {
        const uint8_t sector = Byte();
        Plan p;
        p.what = "OneSectorInFlashErase sector " + std::to_string(sector);
        p.shape = Shape::kSector;
        p.steps.assign(8, One(0x87, 10));
        p.run = [=](uint8_t port) {
          return api().OneSectorInFlashErase(port, pair.first, pair.second, sector);
        };
        return p;
      }
    }
  }

  std::mt19937_64& rng_;
  Buffers& b_;
};

// ---------------------------------------------------------------------------
// Faults.

struct Injection {
  std::optional<Fault> fault;
  std::size_t step = 0;
  std::vector<uint8_t> stale;  // bytes sent unasked before the call
  bool hangUpBefore = false;   // the line drops and comes back before the call

  [[nodiscard]] milliseconds Delay() const {
    if (!fault) return 0ms;
    switch (fault->kind) {
      case Fault::kDelayAck:
      case Fault::kDelayReply:
      case Fault::kReplyGap:
        return fault->delay;
      default:
        return 0ms;
    }
  }
};

constexpr const char* kFaultNames[] = {"refuse",      "silent",      "short reply", "delay ack",
                                       "delay reply", "extra bytes", "hang-up",     "reply gap"};
static_assert(std::size(kFaultNames) == Fault::kKinds);

std::string Describe(const Injection& in) {
  std::string s;
  if (in.hangUpBefore) s += "hang-up before; ";
  if (!in.stale.empty()) s += std::to_string(in.stale.size()) + " stale bytes; ";
  if (!in.fault) return s + "no fault";
  const Fault& f = *in.fault;
  s += std::string(kFaultNames[f.kind]) + " on step " + std::to_string(in.step);
  if (f.kind == Fault::kRefuse) s += " byte " + std::to_string(f.ackByte);
  if (f.kind == Fault::kShortReply || f.kind == Fault::kReplyGap)
    s += " after " + std::to_string(f.replyBytes);
  if (in.Delay() > 0ms) s += " " + std::to_string(in.Delay().count()) + " ms";
  return s;
}

Injection ChooseFault(Planner& r, const Plan& p) {
  Injection in;
  if (r.Chance(0.03)) {
    in.stale.resize(1 + r.Below(12));
    r.Fill(in.stale, in.stale.size());
    in.stale[0] = 0x03;  // a stale 3 must not pass for an acknowledge
  }
  in.hangUpBefore = r.Chance(0.01);
  if (p.steps.empty() || !r.Chance(0.15)) return in;
  in.step = r.Below(p.steps.size());
  const Step& s = p.steps[in.step];
  Fault f;
  f.opcode = s.opcode;
  for (std::size_t i = 0; i < in.step; ++i) f.skip += p.steps[i].opcode == s.opcode;
  const bool last = in.step + 1 == p.steps.size();
  const bool shortWait = s.ack == Ack::kNone || s.attempts * 250ms <= kSilenceBudget;
  static constexpr milliseconds kDelays[] = {kUnder100, kOver100, kUnder250, kOver250};
  switch (r.Below(16)) {
    case 0:
    case 1:
    case 2:
      f.kind = Fault::kRefuse;
      f.ackByte = r.Byte();
      if (f.ackByte == 3) f.ackByte = 0;
      break;
    case 3:
    case 4:
      f.kind = Fault::kShortReply;
      f.replyBytes = s.reply > 0 ? r.Below(s.reply) : 0;
      break;
    case 5:
    case 6:
      f.kind = Fault::kDelayAck;
      f.delay = kDelays[r.Below(4)];
      break;
    case 7:
    case 8:
      f.kind = Fault::kDelayReply;
      f.delay = kDelays[2 + r.Below(2)];
      break;
    case 9:
    case 10:
      f.kind = Fault::kReplyGap;
      f.replyBytes = 1 + (s.reply > 1 ? r.Below(s.reply - 1) : 0);
      f.delay = kDelays[r.Below(2)];
      break;
    case 11:
    case 12:
      // Bytes after the last frame's answer; within a call they would be
      // taken for the next frame's acknowledge.
      f.kind = last ? Fault::kExtraBytes : Fault::kRefuse;
      f.extra.resize(1 + r.Below(8));
      r.Fill(f.extra, f.extra.size());
      break;
    case 13:
    case 14:
      f.kind = Fault::kHangUp;
      break;
    default:
      // Silence costs the whole wait: only where it is short, never a halt.
      f.kind = shortWait ? Fault::kSilent : Fault::kRefuse;
      break;
  }
  in.fault = f;
  return in;
}

// ---------------------------------------------------------------------------
// The run.

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A joined thread can still be listed in /proc/self/task for a moment: the
// join returns when the thread clears its id, before the kernel has taken it
// out of the group. Counts are taken once the listing has caught up.
int CountThreadsSettled(int atMost) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int n = CountEntries("/proc/self/task");
  while (n > atMost && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = CountEntries("/proc/self/task");
  }
  return n;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoul(v, nullptr, 0) : fallback;
}

struct Tally {
  std::atomic<unsigned long> calls{0};
  std::atomic<unsigned long> faulted{0};
  std::atomic<unsigned long> mismatches{0};
  std::array<std::atomic<unsigned long>, Fault::kKinds> byKind{};
  std::mutex mutex;
  std::vector<std::string> reports;  // the first few mismatches

  void Report(std::string line) {
    ++mismatches;
    std::lock_guard lock(mutex);
    if (reports.size() < 20) reports.push_back(std::move(line));
  }
};

// The sanitizers hold freed memory in quarantine, which grows with the run
// (LeakSanitizer looks for leaks there instead).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kResidentSlackKiB = 64 * 1024;
#else
constexpr long kResidentSlackKiB = 8 * 1024;
#endif

constexpr unsigned kFirstPort = 21;
constexpr uint8_t kNowherePort = 250;  // mapped to a path that names nothing

// One port's calls: plan, inject, call, compare, check the port.
void Soak(sim::Simulator& probe, uint8_t port, uint64_t seed, unsigned long calls, Tally& tally) {
  std::mt19937_64 rng(seed);
  Buffers buffers;
  Planner planner(rng, buffers);
  for (unsigned long i = 0; i < calls; ++i) {
    const ProbeState state = probe.WithModel([](const sim::Model& m) {
      return ProbeState{m.cpu.running, m.memory.streamMode};
    });
    Plan plan = planner.Next(state);
    // Now and then a port that cannot open: 1, nothing sent.
    uint8_t callPort = port;
    if (plan.shape != Shape::kNoFrame && planner.Chance(0.02)) {
      callPort = planner.Chance(0.5) ? 0 : kNowherePort;
      plan.shape = Shape::kNoFrame;
      plan.early = ZQ_ERR_PORT;
      plan.steps.clear();
    }
    const Injection in = ChooseFault(planner, plan);
    if (in.hangUpBefore) probe.HangUp();
    if (!in.stale.empty()) probe.SendUnsolicited(in.stale);
    if (in.fault) probe.Inject(*in.fault);
    probe.ClearFrames();

    const int32_t got = plan.run(callPort);
    const int32_t expected = Expected(plan, in.fault ? &*in.fault : nullptr, in.step);
    const bool sentNothing = plan.steps.empty() && probe.Frames().empty();
    const int32_t reopened = api().OpenDeviceNDACK(port);
    probe.ClearFaults();

    ++tally.calls;
    tally.faulted += in.fault.has_value();
    if (in.fault) ++tally.byKind[in.fault->kind];
    if (got != expected || reopened != ZQ_OK || (plan.steps.empty() && !sentNothing)) {
      tally.Report("seed " + std::to_string(seed) + " call " + std::to_string(i) + ": " +
                   plan.what + " [" + Describe(in) + "] expected " + std::to_string(expected) +
                   " got " + std::to_string(got) +
                   (reopened != ZQ_OK ? ", port did not open again" : "") +
                   (plan.steps.empty() && !sentNothing ? ", sent frames" : ""));
    }
    // An answer the library gave up waiting for is still on its way, and so
    // are the answers to frames the call sent after it (a streamed transfer
    // sends its end frame after a failed block): a late byte that reached
    // the port after the next call's purge would be that call's acknowledge.
    // Waiting from the call's start is not enough, since the faulted frame
    // may be one of hundreds; wait until the probe has answered everything.
    if (in.fault && !probe.WaitQuiet(kSettle, kQuietLimit)) {
      tally.Report("seed " + std::to_string(seed) + " call " + std::to_string(i) + ": " +
                   plan.what + " [" + Describe(in) + "]: the probe did not fall quiet");
    }
  }
}

TEST(Soak, RandomCallsUnderRandomFaultsReturnTheirCodesAndLeaveNothingBehind) {
  const uint64_t seed = EnvNumber("ZQ_SOAK_SEED", std::random_device{}());
  const unsigned long calls = EnvNumber("ZQ_SOAK_CALLS", 3000);
  const unsigned threads = static_cast<unsigned>(std::max(1ul, EnvNumber("ZQ_SOAK_THREADS", 4)));
  std::printf("soak: seed %llu, %lu calls on %u ports (ZQ_SOAK_SEED=%llu replays)\n",
              static_cast<unsigned long long>(seed), calls, threads,
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  // The environment is set before any thread runs: the library reads it at
  // every open.
  std::vector<std::unique_ptr<test::PortMapping>> mappings;
  const std::string base = "/tmp/zq-soak-" + std::to_string(getpid()) + "-com";
  for (unsigned t = 0; t < threads; ++t) {
    mappings.push_back(
        std::make_unique<test::PortMapping>(kFirstPort + t, base + std::to_string(kFirstPort + t)));
  }
  mappings.push_back(std::make_unique<test::PortMapping>(kNowherePort, base + "-nowhere/none"));
  (void)api();  // loaded before the counts are taken
  // A sanitizer starts a thread of its own with the process's second one.
  pid_t helperTid = 0;
  std::thread([&helperTid] { helperTid = gettid(); }).join();
  const std::string helperEntry = "/proc/self/task/" + std::to_string(helperTid);
  for (int i = 0; i < 2000 && access(helperEntry.c_str(), F_OK) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int fdsBefore = CountEntries("/proc/self/fd");
  const int threadsBefore = CountEntries("/proc/self/task");

  Tally tally;
  long residentWarm = 0;
  long residentEnd = 0;
  const auto start = Clock::now();
  {
    std::vector<std::unique_ptr<sim::Simulator>> probes;
    for (unsigned t = 0; t < threads; ++t) {
      probes.push_back(std::make_unique<sim::Simulator>(
          // The target changes its run state only by command here (a run
          // through random code could reach a breakpoint between the plan
          // and the call).
          sim::Options{.link = base + std::to_string(kFirstPort + t),
                       .clockHz = sim::kClockStopped}));
    }
    // A warm-up tenth first, so that allocator arenas, thread stacks and the
    // simulators' buffers have grown before the resident size is taken.
    const auto phase = [&](unsigned long perThread, uint64_t salt) {
      std::vector<std::thread> workers;
      for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back(Soak, std::ref(*probes[t]), static_cast<uint8_t>(kFirstPort + t),
                             seed * 1000003u + salt * 101u + t, perThread, std::ref(tally));
      }
      for (auto& w : workers) w.join();
    };
    const unsigned long perThread = (calls + threads - 1) / threads;
    phase(std::max(1ul, perThread / 10), 1);
    residentWarm = ResidentKiB();
    phase(perThread - std::min(perThread, std::max(1ul, perThread / 10)), 2);
    residentEnd = ResidentKiB();
  }
  api().SetBaudRate(115200);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int fdsAfter = CountEntries("/proc/self/fd");
  const int threadsAfter = CountThreadsSettled(threadsBefore);

  std::printf(
      "soak: %lu calls (%lu with a fault) in %.1f s, %lu mismatches; descriptors %d -> %d, "
      "threads %d -> %d, resident %ld KiB warm -> %ld KiB\n",
      tally.calls.load(), tally.faulted.load(), seconds, tally.mismatches.load(), fdsBefore,
      fdsAfter, threadsBefore, threadsAfter, residentWarm, residentEnd);
  std::string kinds = "soak: faults";
  for (std::size_t k = 0; k < Fault::kKinds; ++k) {
    kinds +=
        std::string(k == 0 ? " " : ", ") + kFaultNames[k] + " " + std::to_string(tally.byKind[k]);
  }
  std::printf("%s\n", kinds.c_str());
  for (const std::string& r : tally.reports) ADD_FAILURE() << r;
  EXPECT_EQ(tally.mismatches.load(), 0u) << "seed " << seed;
  EXPECT_EQ(fdsAfter, fdsBefore);
  EXPECT_EQ(threadsAfter, threadsBefore);
  // Growth beyond the warm-up: allocator noise stays within a few MiB, a
  // leak per call grows with the calls.
  EXPECT_LE(residentEnd - residentWarm, kResidentSlackKiB) << "KiB";
}

}  // namespace
}  // namespace zq
