// ucsim's s51 as the reference 8051 for tests: runs an image in s51 from a
// command file (no console) and reads back what the tests compare.
//
// What the harness relies on (checked against s51 0.6.4):
// - `s51 -t 8052 -b -q -C FILE` runs FILE's commands, echoing each line, and
//   stays idle once they are done; a `quit` at the end makes it exit. The
//   8052 type gives the 256 bytes of internal RAM (with `-t 8051` indirect
//   addressing stops at 0x7F).
// - Internal RAM and XDATA start with pseudo-random bytes, so both are filled
//   before anything runs; SFRs start at their reset values (ports 0xFF, SP 7).
// - `step` prints "Stop at 0x....: (109) stepped N ticks" (12 ticks to a
//   machine cycle); `expr /X PC` prints the PC; `dump /h MEM A B 16` prints
//   lines of an address and up to 16 bytes; `state` prints "Inst= N" and the
//   clock count since reset; `run` returns at a breakpoint, and its count
//   then includes the instruction it stopped before (not executed).
// - Code memory outside the image reads 0xFF. MOVX @Ri takes P2 as the high
//   byte of the address. The undefined opcode 0xA5 is a one-byte, one-cycle
//   no-op.
// - An empty line repeats the last command, so the command file has none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq::test {

// The 8051's state as the differential tests compare it. R0-R7 are the bytes
// of internal RAM in the bank that PSW selects.
struct Mcs51State {
  static constexpr uint8_t kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPsw = 0xD0, kAcc = 0xE0,
                           kB = 0xF0;

  uint16_t pc = 0;
  uint64_t cycles = 0;  // machine cycles since reset
  std::array<uint8_t, 256> iram{};
  std::array<uint8_t, 128> sfr{};  // 0x80-0xFF as direct addressing sees them

  [[nodiscard]] uint8_t Sfr(uint8_t address) const { return sfr[address - 0x80u]; }
  [[nodiscard]] uint8_t Acc() const { return Sfr(kAcc); }
  [[nodiscard]] uint8_t B() const { return Sfr(kB); }
  [[nodiscard]] uint8_t Psw() const { return Sfr(kPsw); }
  [[nodiscard]] uint8_t Sp() const { return Sfr(kSp); }
  [[nodiscard]] uint16_t Dptr() const { return static_cast<uint16_t>(Sfr(kDph) << 8 | Sfr(kDpl)); }
  [[nodiscard]] uint8_t R(unsigned n) const { return iram[(Psw() & 0x18u) + n]; }
};

// SFR bits left out of a comparison: `bits` of the SFR at `address`.
struct SfrMask {
  uint8_t address = 0;
  uint8_t bits = 0;
};

// SFR bits that s51 drives otherwise than the core: TCON's IE0 and IE1
// (0x02, 0x08), which follow the INT0 and INT1 pins (P3.2, P3.3) in level
// mode; s51 sets them on some writes of those port bits and not on others
// (an INC P3 that takes both pins low leaves them clear).
inline const std::vector<SfrMask> kIgnoredSfrBits = {{0x88, 0x0A}};

// Where `ours` differs from `reference`, one item per register or byte
// ("PC 0x0012, s51 0x0013; iram[0x30] 0x00, s51 0x01"); empty if they agree.
// R0-R7, ACC, B, PSW, SP and DPTR are named as such.
std::string Differences(const Mcs51State& ours, const Mcs51State& reference,
                        const std::vector<SfrMask>& ignored = {});

// The same for a range of XDATA read from `address` on.
std::string XdataDifferences(uint16_t address, const std::vector<uint8_t>& ours,
                             const std::vector<uint8_t>& reference);

// Bytes placed at an address of a memory before the program starts.
struct Fill {
  uint16_t address = 0;
  std::vector<uint8_t> bytes;
};

// A range of XDATA to read back when the run ends.
struct XdataRange {
  uint16_t address = 0;
  uint32_t length = 0;
};

struct S51Job {
  // The image: an Intel HEX file, or else these bytes from address 0.
  std::string hexFile;
  std::vector<uint8_t> code;
  // Internal RAM and XDATA are zeroed, then these are placed.
  std::vector<Fill> iram;
  std::vector<Fill> xdata;
  // Stop condition: run to this address, or else `steps` single steps.
  std::optional<uint16_t> breakpoint;
  // Event breakpoints of the run, as s51's `break` takes them ("iram w 0x30",
  // "xram r 0x1234"): the run stops after the instruction that made such an
  // access. With none of `breakpoint`, the run still starts.
  std::vector<std::string> events;
  uint32_t steps = 0;
  // With steps: the whole state after every step (else only at the end).
  bool everyStep = false;
  // With steps: only the PC after every step, from s51's execution history
  // (up to 10000 steps; far faster than a state per step).
  bool pcTrace = false;
  std::vector<XdataRange> xdataRanges;
  // s51 is killed after this long (a breakpoint never reached).
  double timeoutSeconds = 20;
  // Collect what the program sends through its serial port (s51 -S out=FILE).
  bool serialOut = false;
};

struct S51Result {
  std::string error;  // empty on success
  // After every step with everyStep; else one: the state at the end.
  std::vector<Mcs51State> states;
  std::vector<uint16_t> pcs;                // pcTrace: the PC after each step
  std::vector<std::vector<uint8_t>> xdata;  // one per requested range
  std::string serial;                       // serialOut: the bytes sent
  uint64_t instructions = 0;                // executed since reset (s51's count)
  double seconds = 0;                       // wall time of the s51 process
  std::string transcript;                   // what s51 printed, for failure messages

  [[nodiscard]] bool Ok() const { return error.empty(); }
  [[nodiscard]] const Mcs51State& Final() const { return states.back(); }
};

// The s51 program the build found (empty if none).
const char* S51Path();

// Runs the job in a fresh s51 process in a temporary directory.
S51Result RunS51(const S51Job& job);

// The command file RunS51 hands to s51 for `job`, with the image at `hexPath`.
std::string S51Commands(const S51Job& job, const std::string& hexPath);

// Parses s51's output of S51Commands(job); sets `error` if it does not show
// every state, PC and range the job asked for.
S51Result ParseS51Output(const S51Job& job, const std::string& output);

}  // namespace zq::test
