// An MCS-51 (8051/8052) instruction-set core. It executes every opcode of the
// set over memories that its caller owns: the 64 KiB of code memory it fetches
// from (and MOVC reads), the 64 KiB of external data memory MOVX reaches, and
// a State record that holds the program counter, the 256 bytes of internal RAM,
// the special function registers and the cycle count.
//
// Internal RAM has the 8052 layout: direct addresses 0x00-0x7F reach RAM and
// 0x80-0xFF the SFRs; indirect addresses (@R0, @R1, the stack) reach all 256
// bytes of RAM. Direct, bit and indirect accesses, the core's own and its
// caller's, reach the SFRs through one memory map (sfr_map.h) in which the
// peripherals hook the registers they own: timers 0, 1 and 2, the interrupt
// system, the serial port and the port pins (peripherals.h). Everything counts
// in machine cycles of the opcode table. The parity flag follows the
// accumulator after every instruction and every register write.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zq::isa8051 {

inline constexpr std::size_t kCodeSize = 0x10000;
inline constexpr std::size_t kXdataSize = 0x10000;
inline constexpr std::size_t kIramSize = 0x100;
inline constexpr std::size_t kSfrBase = 0x80;
inline constexpr std::size_t kSfrSize = 0x80;  // SFR addresses 0x80-0xFF

// SFR addresses of the 8051 and 8052.
namespace sfr {
inline constexpr uint8_t kP0 = 0x80;
inline constexpr uint8_t kSp = 0x81;
inline constexpr uint8_t kDpl = 0x82;
inline constexpr uint8_t kDph = 0x83;
inline constexpr uint8_t kPcon = 0x87;
inline constexpr uint8_t kTcon = 0x88;
inline constexpr uint8_t kTmod = 0x89;
inline constexpr uint8_t kTl0 = 0x8A;
inline constexpr uint8_t kTl1 = 0x8B;
inline constexpr uint8_t kTh0 = 0x8C;
inline constexpr uint8_t kTh1 = 0x8D;
inline constexpr uint8_t kP1 = 0x90;
inline constexpr uint8_t kScon = 0x98;
inline constexpr uint8_t kSbuf = 0x99;
inline constexpr uint8_t kP2 = 0xA0;
inline constexpr uint8_t kIe = 0xA8;
inline constexpr uint8_t kP3 = 0xB0;
inline constexpr uint8_t kIp = 0xB8;
inline constexpr uint8_t kT2con = 0xC8;
inline constexpr uint8_t kT2mod = 0xC9;
inline constexpr uint8_t kRcap2l = 0xCA;
inline constexpr uint8_t kRcap2h = 0xCB;
inline constexpr uint8_t kTl2 = 0xCC;
inline constexpr uint8_t kTh2 = 0xCD;
inline constexpr uint8_t kPsw = 0xD0;
inline constexpr uint8_t kAcc = 0xE0;
inline constexpr uint8_t kB = 0xF0;
}  // namespace sfr

// Flags in PSW.
namespace psw {
inline constexpr uint8_t kCy = 0x80;
inline constexpr uint8_t kAc = 0x40;
inline constexpr uint8_t kF0 = 0x20;
inline constexpr uint8_t kRs1 = 0x10;
inline constexpr uint8_t kRs0 = 0x08;
inline constexpr uint8_t kOv = 0x04;
inline constexpr uint8_t kF1 = 0x02;
inline constexpr uint8_t kP = 0x01;
inline constexpr uint8_t kBank = kRs1 | kRs0;
}  // namespace psw

// Bits of PCON.
namespace pcon {
inline constexpr uint8_t kSmod = 0x80;
inline constexpr uint8_t kPd = 0x02;   // power down: the oscillator stops
inline constexpr uint8_t kIdl = 0x01;  // idle: the CPU waits for an interrupt
}  // namespace pcon

// The machine cycles of the hardware LCALL that enters an interrupt.
inline constexpr unsigned kInterruptCallCycles = 2;

// The SFRs after a reset, as the default chip's description (chip.h) has
// them: ports 0xFF, SP 7, every other register 0.
std::array<uint8_t, kSfrSize> ResetSfrs();

// What the on-chip peripherals hold beyond their SFRs.
struct PeripheralState {
  // The levels that the outside world drives onto the port pins (1 released,
  // the pull-up's high), byte n for port n; a pin reads as its latch AND this.
  uint32_t drive = 0xFFFFFFFF;
  // P1 and P3 pin levels as last sampled, for the falling edges of INT0/INT1,
  // T0/T1 (P3.2-P3.5) and T2/T2EX (P1.0, P1.1).
  uint8_t p1Pins = 0xFF;
  uint8_t p3Pins = 0xFF;
  // Falling edges at INT0, INT1, T0, T1, T2, T2EX (bits 0-5): `edgesNew`
  // written to the pins and sampled in the next machine cycle, which sets the
  // INT flags; `edgesSeen` sampled, counted (or captured) in the cycle after.
  uint8_t edgesNew = 0;
  uint8_t edgesSeen = 0;
  // Interrupt levels in progress: bit 0 low priority, bit 1 high.
  uint8_t inService = 0;
  // The last instruction was RETI or wrote IE or IP: one more instruction
  // runs before an interrupt is taken.
  bool holdOff = false;
  // Something beyond the instruction stream needs the machine cycles: a timer
  // runs, interrupts are enabled, the serial port is busy, the CPU idles or
  // an INT pin is low. Kept by the SFR map's hooks.
  bool active = false;
  // The serial port. `txLeft`/`rxLeft` count what is left of the frame in
  // the units its baud source delivers (machine cycles in mode 0, states in
  // mode 2, timer overflows in modes 1 and 3); 0 when idle.
  uint16_t txFrame = 0;
  uint16_t rxFrame = 0;
  uint32_t txLeft = 0;
  uint32_t rxLeft = 0;
  // Frames the program has sent, oldest first, the ninth bit (TB8 in modes 2
  // and 3) as bit 8; the caller takes them (of frames nobody takes, the
  // newest 64 Ki are kept).
  std::vector<uint16_t> sent;
  uint64_t interrupts = 0;  // interrupts taken since the state was made
  // Machine cycles that have passed but that the timers have not counted
  // yet: while nothing can happen for `quiet` cycles (no overflow that sets
  // a flag or clocks a frame, no interrupt due, no edge at a pin) the core
  // only adds them up, and the peripherals count them at once when an
  // instruction reaches their registers or the quiet time ends. 0 outside
  // Run and Step.
  uint32_t owed = 0;
  uint32_t quiet = 0;
  // An interrupt entry that a watch stop put off (Core::Run): the requests
  // the instruction's last cycle polled, 0 for none. The next run or step
  // enters it before anything else, so the target's time line is the same as
  // without the stop.
  uint8_t entryDue = 0;
};

// The CPU's own state, a plain record that can be copied and stored. A
// default State is a CPU just out of reset with its internal RAM cleared.
struct State {
  uint16_t pc = 0;
  std::array<uint8_t, kIramSize> iram{};
  std::array<uint8_t, kSfrSize> sfr = ResetSfrs();  // sfr[i] is SFR address 0x80 + i
  // What a reset puts into the SFRs: the chip's reset values.
  std::array<uint8_t, kSfrSize> sfrReset = ResetSfrs();
  uint64_t cycles = 0;  // machine cycles executed
  PeripheralState periph;
};

// Code addresses at which a run stops before executing the instruction there.
using BreakpointSet = std::bitset<kCodeSize>;

// Data accesses, as watches see them. Where an access lands:
enum class AccessSpace : uint8_t {
  kIdata,  // internal RAM however reached: direct 00-7F, R0-R7, @Ri 00-FF, the stack
  kSfr,    // an SFR by its address: direct 80-FF, PUSH and POP of one, a bit's byte
  kXdata,  // external data, MOVX
  kBit,    // a bit instruction's bit address
};
inline constexpr uint8_t kAccessRead = 0x01;
inline constexpr uint8_t kAccessWrite = 0x02;

// One access of an instruction (or of an interrupt entry's pushes).
struct DataAccess {
  AccessSpace space = AccessSpace::kIdata;
  uint8_t kind = kAccessRead;  // kAccessRead or kAccessWrite
  uint16_t address = 0;
  friend bool operator==(const DataAccess&, const DataAccess&) = default;
};

// A watched range of one space: `count` addresses from `first`, for the
// accesses in `kinds`. The spaces overlap where bits live in bytes: a byte
// access to a byte of RAM 20-2F or to a bit-addressable SFR reaches its eight
// bits, a bit instruction reaches the byte that holds its bit (as a bit
// address only the bit it names).
struct WatchRange {
  AccessSpace space = AccessSpace::kIdata;
  uint8_t kinds = kAccessRead | kAccessWrite;
  uint16_t first = 0;
  uint32_t count = 1;

  // Whether the range is one a watch can name: some kind of access, at least
  // one address, all of them in its space (SFRs 80-FF, bits and internal
  // RAM 00-FF, XDATA 0000-FFFF).
  [[nodiscard]] bool Valid() const;
  // Where `access` reaches into the range, as an address of the range's own
  // space (a bit range met by a byte access: its lowest bit in that byte; a
  // byte range met by a bit instruction: the bit's byte); none if it does not.
  [[nodiscard]] std::optional<uint16_t> Reached(const DataAccess& access) const;
};

// The ranges watched during a run, as one entry per address whose bits are
// the access kinds at which an access there may meet a range
// (WatchRange::Reached tells which). A run tests it at every data access, so
// it is a flat table that one instruction tests.
class Watches {
 public:
  Watches() { Clear(); }
  void Clear();
  // Adds a valid range (an invalid one is left out).
  void Arm(const WatchRange& range);
  [[nodiscard]] bool Empty() const { return !armed_; }
  [[nodiscard]] bool Test(AccessSpace space, uint8_t kind, uint16_t address) const {
    return (kinds_[Index(space, address)] & kind) != 0;
  }

 private:
  // idata, SFRs and bits 256 entries each (by address), then XDATA.
  static constexpr std::size_t kEntries = 3 * 0x100 + kXdataSize;
  static std::size_t Index(AccessSpace space, uint16_t address) {
    static constexpr std::array<std::size_t, 4> kBase = {0, 0x100, 0x300, 0x200};
    return kBase[static_cast<std::size_t>(space) & 3] + address;
  }
  void Set(uint8_t kinds, AccessSpace space, uint16_t address) {
    kinds_[Index(space, address)] |= kinds;
  }
  std::array<uint8_t, kEntries> kinds_;
  bool armed_ = false;
};

// The accesses of one instruction that the watches may meet.
struct WatchHits {
  static constexpr std::size_t kCapacity = 8;  // an instruction and an entry make at most 5
  std::array<DataAccess, kCapacity> accesses{};
  std::size_t count = 0;
  void Add(const DataAccess& a) {
    if (count < kCapacity) accesses[count++] = a;
  }
};

enum class StopReason : uint8_t {
  kBudget,      // the cycle budget was spent
  kBreakpoint,  // the program counter reached a breakpoint address
  kWatch,       // an instruction (or interrupt entry) made an access the watches may meet
};

struct RunResult {
  uint64_t cycles = 0;  // machine cycles executed by this run
  uint64_t instructions = 0;
  StopReason reason = StopReason::kBudget;
  WatchHits watched;  // kWatch: the accesses of the last instruction that may meet a watch
};

// One step of a recorded run (Core::RunRecorded): an instruction, or
// machine cycles that an idle CPU waited.
// (No byte-sized fields: a store through one could alias the core's state,
// which the run loop would then load again after every record.)
struct StepRecord {
  static constexpr uint16_t kIdle = 1;         // no instruction: the CPU idled
  static constexpr uint16_t kInterrupted = 2;  // an interrupt was entered after it
  uint16_t pc = 0;                             // the instruction's address (idle: the next one's)
  uint16_t next = 0;    // where it went on: the address after it or its target
  uint16_t cycles = 0;  // its own, the interrupt entry's not counted
  uint16_t flags = 0;
};

class Core {
 public:
  Core(State& state, std::span<const uint8_t, kCodeSize> code, std::span<uint8_t, kXdataSize> xdata)
      : s_(state), code_(code.data()), xdata_(xdata.data()) {}

  // PC 0, the SFRs their reset values (State::sfrReset: SP 7, ports 0xFF,
  // the others 0 on the 8052). Internal RAM, the memories and the cycle
  // count are kept.
  void Reset();

  // Executes the one instruction at the PC, and enters an interrupt that is
  // due after it; returns the machine cycles spent (the entry's included).
  // An idle CPU spends one machine cycle instead. An interrupt entry that a
  // watch stop put off is a step of its own.
  unsigned Step();
  // The same with `watches`: `hits` gets the accesses that may meet them. If
  // there are some, an interrupt due after the instruction is put off to the
  // next step or run (PeripheralState::entryDue), as in Run.
  unsigned Step(const Watches& watches, WatchHits& hits);

  // Executes instructions until at least `maxCycles` machine cycles have been
  // spent, or until the PC is at an address of `breakpoints` (checked before
  // every instruction, the first one included; nullptr: none), or until an
  // instruction made an access that `watches` may meet (nullptr: none): the
  // run then ends after that instruction, before an interrupt entry due
  // after it, or after an interrupt entry whose pushes did.
  RunResult Run(uint64_t maxCycles, const BreakpointSet* breakpoints = nullptr,
                const Watches* watches = nullptr);
  // The same, writing a record of every step to `records`, and ending early
  // when all `capacity` of them are written. A long idle time is recorded
  // as several steps of at most 255 cycles.
  RunResult RunRecorded(uint64_t maxCycles, const BreakpointSet* breakpoints, StepRecord* records,
                        std::size_t capacity, std::size_t& recorded);

  [[nodiscard]] uint16_t Pc() const { return s_.pc; }
  void SetPc(uint16_t pc) { s_.pc = pc; }
  [[nodiscard]] uint8_t Acc() const { return Sfr(sfr::kAcc); }
  void SetAcc(uint8_t value) { WriteDirect(sfr::kAcc, value); }
  [[nodiscard]] uint8_t B() const { return Sfr(sfr::kB); }
  void SetB(uint8_t value) { WriteDirect(sfr::kB, value); }
  [[nodiscard]] uint8_t Psw() const { return Sfr(sfr::kPsw); }
  // The parity flag stays the accumulator's, whatever `value` holds.
  void SetPsw(uint8_t value) { WriteDirect(sfr::kPsw, value); }
  [[nodiscard]] uint8_t Sp() const { return Sfr(sfr::kSp); }
  void SetSp(uint8_t value) { WriteDirect(sfr::kSp, value); }
  [[nodiscard]] uint16_t Dptr() const {
    return static_cast<uint16_t>(Sfr(sfr::kDph) << 8 | Sfr(sfr::kDpl));
  }
  void SetDptr(uint16_t value);
  // R0-R7 of the bank that RS1:RS0 select.
  [[nodiscard]] uint8_t R(unsigned n) const { return s_.iram[RegisterAddress(n)]; }
  void SetR(unsigned n, uint8_t value) { s_.iram[RegisterAddress(n)] = value; }
  [[nodiscard]] uint64_t Cycles() const { return s_.cycles; }

  // Internal RAM as indirect addressing sees it: all 256 bytes.
  [[nodiscard]] uint8_t ReadIndirect(uint8_t address) const { return s_.iram[address]; }
  void WriteIndirect(uint8_t address, uint8_t value) { s_.iram[address] = value; }
  // The direct address space: RAM below 0x80, SFRs from 0x80, as an
  // instruction reaches them (a port reads its pins, a write to SBUF sends).
  [[nodiscard]] uint8_t ReadDirect(uint8_t address);
  void WriteDirect(uint8_t address, uint8_t value);
  // Bit addresses 0x00-0x7F are the bits of RAM 0x20-0x2F, 0x80-0xFF the bits
  // of the SFRs whose address is a multiple of 8.
  [[nodiscard]] bool ReadBit(uint8_t bit);
  void WriteBit(uint8_t bit, bool value);

  // The outside world's side of the pins of port `port` (0-3): 1 released,
  // 0 pulled low. Edges reach INT0/INT1, T0/T1 and T2/T2EX at once.
  void DrivePins(unsigned port, uint8_t levels);
  // A frame on RXD (the ninth bit as bit 8; in mode 1 the stop bit, 1 for a
  // well-formed frame). The receiver takes it when REN is set and it is not
  // receiving one already, and it then arrives a frame time later; false if
  // it was not taken (offer it again later).
  bool ReceiveSerial(uint16_t frame);
  // The frames sent since the last call, oldest first.
  std::vector<uint16_t> TakeSent();

  [[nodiscard]] uint8_t ReadCode(uint16_t address) const { return code_[address]; }
  [[nodiscard]] uint8_t ReadXdata(uint16_t address) const { return xdata_[address]; }
  void WriteXdata(uint16_t address, uint8_t value) { xdata_[address] = value; }

  [[nodiscard]] State& state() { return s_; }
  [[nodiscard]] const State& state() const { return s_; }

 private:
  [[nodiscard]] uint8_t Sfr(uint8_t address) const { return s_.sfr[address - kSfrBase]; }
  [[nodiscard]] std::size_t RegisterAddress(unsigned n) const {
    return (Sfr(sfr::kPsw) & psw::kBank) + (n & 7u);
  }
  // kWatch: every data access is held against watches_ and the ones that
  // may meet them are added to hits_; without it the accesses cost nothing.
  template <bool kRecord, bool kWatch>
  RunResult RunLoop(uint64_t maxCycles, const BreakpointSet* breakpoints, StepRecord* records,
                    std::size_t capacity, std::size_t& recordedOut);
  template <bool kWatch>
  unsigned StepOnce();
  // Executes the instruction at `pc` and moves `pc` on; the cycles it took.
  template <bool kWatch>
  unsigned Execute(uint16_t& pc);
  // One instruction while no peripheral is active.
  template <bool kWatch>
  unsigned ExecuteAlone(uint16_t& pc);
  // One instruction with the peripherals' machine cycles around it, and the
  // interrupt entry after it when one is due.
  template <bool kWatch>
  unsigned ExecuteWithPeripherals(uint16_t& pc);
  // The entry that a watch stop put off, if it is still due; its cycles.
  template <bool kWatch>
  unsigned EnterPutOff(uint16_t& pc);
  // An interrupt entry's two pushes, to the watches.
  template <bool kWatch>
  void EntryPushed();
  void UpdateParity();

  State& s_;
  const uint8_t* code_;
  uint8_t* xdata_;
  const Watches* watches_ = nullptr;
  WatchHits hits_;
};

}  // namespace zq::isa8051
