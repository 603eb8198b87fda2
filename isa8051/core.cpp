#include "isa8051/core.h"

#include <algorithm>

#include "isa8051/chip.h"
#include "isa8051/opcodes.h"
#include "isa8051/sfr_map.h"

namespace zq::isa8051 {
namespace {

// Length and cycles of each opcode, taken from the one table and kept in two
// small arrays for the decoder's hot path.
constexpr std::array<uint8_t, 256> Column(uint8_t Opcode::*field) {
  std::array<uint8_t, 256> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kOpcodes[i].*field;
  return out;
}
constexpr std::array<uint8_t, 256> kLength = Column(&Opcode::length);
constexpr std::array<uint8_t, 256> kCycles = Column(&Opcode::cycles);

// 1 where a byte has an odd number of set bits: the parity flag of ACC.
constexpr std::array<uint8_t, 256> kParity = [] {
  std::array<uint8_t, 256> p{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned ones = 0;
    for (unsigned b = v; b != 0; b >>= 1) ones += b & 1;
    p[v] = static_cast<uint8_t>(ones & 1);
  }
  return p;
}();

constexpr std::size_t kAcc = sfr::kAcc - kSfrBase;
constexpr std::size_t kB = sfr::kB - kSfrBase;
constexpr std::size_t kPsw = sfr::kPsw - kSfrBase;
constexpr std::size_t kSp = sfr::kSp - kSfrBase;
constexpr std::size_t kDpl = sfr::kDpl - kSfrBase;
constexpr std::size_t kDph = sfr::kDph - kSfrBase;
constexpr std::size_t kP2 = sfr::kP2 - kSfrBase;
constexpr std::size_t kPcon = sfr::kPcon - kSfrBase;
constexpr uint8_t kIdle = pcon::kIdl;
constexpr uint8_t kPowerDown = pcon::kPd;

constexpr uint8_t Byte(unsigned v) { return static_cast<uint8_t>(v); }

// The one hook of data accesses: with kWatch it holds each against the
// watches and keeps those that may meet them; without, it is nothing.
template <bool kWatch>
struct Watcher {
  void Access(AccessSpace, uint8_t, uint16_t) const {}
};
template <>
struct Watcher<true> {
  const Watches* watches;
  WatchHits* hits;
  [[gnu::always_inline]] void Access(AccessSpace space, uint8_t kind, uint16_t address) const {
    if (watches->Test(space, kind, address)) [[unlikely]]
      hits->Add({space, kind, address});
  }
};

constexpr AccessSpace DirectSpace(uint8_t address) {
  return address < kSfrBase ? AccessSpace::kIdata : AccessSpace::kSfr;
}

// The register file and memories of one instruction's execution; direct and
// bit accesses go through the SFR map, and every data access an instruction
// makes is told to the watcher, R0-R7 and the pointer register of @Ri
// included. The implicit registers (A, B, PSW, SP, DPTR, and P2 as the high
// address byte of MOVX @Ri) are not data accesses.
template <bool kWatch>
struct Machine {
  State& s;
  uint8_t* ram;
  uint8_t* sfr;
  const uint8_t* code;
  uint8_t* xdata;
  Watcher<kWatch> watch;

  uint8_t& acc() const { return sfr[kAcc]; }
  uint8_t& psw() const { return sfr[kPsw]; }
  bool carry() const { return (sfr[kPsw] & psw::kCy) != 0; }
  void SetCarry(bool c) const {
    sfr[kPsw] = Byte(c ? sfr[kPsw] | psw::kCy : sfr[kPsw] & ~psw::kCy);
  }
  // Internal RAM as indirect addressing and the stack reach it.
  [[gnu::always_inline]] uint8_t Ram(uint8_t address) const {
    watch.Access(AccessSpace::kIdata, kAccessRead, address);
    return ram[address];
  }
  [[gnu::always_inline]] void SetRam(uint8_t address, uint8_t value) const {
    watch.Access(AccessSpace::kIdata, kAccessWrite, address);
    ram[address] = value;
  }
  [[gnu::always_inline]] uint8_t RegisterAddress(unsigned n) const {
    return Byte((sfr[kPsw] & psw::kBank) | (n & 7u));
  }
  [[gnu::always_inline]] uint8_t R(unsigned n) const { return Ram(RegisterAddress(n)); }
  [[gnu::always_inline]] void SetR(unsigned n, uint8_t value) const {
    SetRam(RegisterAddress(n), value);
  }
  // The address @R0 or @R1 points at: all 256 bytes of RAM.
  [[gnu::always_inline]] uint8_t Pointer(unsigned i) const { return R(i & 1u); }
  [[gnu::always_inline]] uint8_t AtR(unsigned i) const { return Ram(Pointer(i)); }
  [[gnu::always_inline]] uint8_t Read(uint8_t address) const {
    watch.Access(DirectSpace(address), kAccessRead, address);
    return detail::ReadDirect(s, address);
  }
  [[gnu::always_inline]] uint8_t Latch(uint8_t address) const {
    watch.Access(DirectSpace(address), kAccessRead, address);
    return detail::ReadLatch(s, address);
  }
  [[gnu::always_inline]] void Write(uint8_t address, uint8_t value) const {
    watch.Access(DirectSpace(address), kAccessWrite, address);
    detail::WriteDirect(s, address, value);
  }
  [[gnu::always_inline]] bool Bit(uint8_t bit) const {
    watch.Access(AccessSpace::kBit, kAccessRead, bit);
    return detail::ReadBit(s, bit);
  }
  // A bit write reads its byte's latch and writes the byte: it reads and
  // writes the bit.
  [[gnu::always_inline]] void SetBit(uint8_t bit, bool value) const {
    watch.Access(AccessSpace::kBit, kAccessRead, bit);
    watch.Access(AccessSpace::kBit, kAccessWrite, bit);
    detail::WriteBit(s, bit, value);
  }
  // CPL bit.
  void ComplementBit(uint8_t bit) const { SetBit(bit, !detail::ReadBitLatch(s, bit)); }
  // JBC: reads the latch, and clears a bit that is set; whether it was.
  bool TakeBit(uint8_t bit) const {
    watch.Access(AccessSpace::kBit, kAccessRead, bit);
    if (!detail::ReadBitLatch(s, bit)) return false;
    watch.Access(AccessSpace::kBit, kAccessWrite, bit);
    detail::WriteBit(s, bit, false);
    return true;
  }
  [[gnu::always_inline]] uint8_t XdataAt(uint16_t address) const {
    watch.Access(AccessSpace::kXdata, kAccessRead, address);
    return xdata[address];
  }
  [[gnu::always_inline]] void SetXdata(uint16_t address, uint8_t value) const {
    watch.Access(AccessSpace::kXdata, kAccessWrite, address);
    xdata[address] = value;
  }
  // MOVX @Ri: P2 gives the high address byte.
  [[gnu::always_inline]] uint16_t PagedAddress(unsigned i) const {
    return static_cast<uint16_t>(sfr[kP2] << 8 | Pointer(i));
  }
  uint16_t dptr() const { return static_cast<uint16_t>(sfr[kDph] << 8 | sfr[kDpl]); }
  [[gnu::always_inline]] void Push(uint8_t v) const { SetRam(++sfr[kSp], v); }
  [[gnu::always_inline]] uint8_t Pop() const { return Ram(sfr[kSp]--); }
  void PushPc(uint16_t pc) const {
    Push(Byte(pc));
    Push(Byte(pc >> 8));
  }
  uint16_t PopPc() const {
    const uint8_t high = Pop();
    return static_cast<uint16_t>(high << 8 | Pop());
  }

  void Add(uint8_t src, unsigned carryIn) const {
    const unsigned a = acc();
    const unsigned r = a + src + carryIn;
    unsigned f = psw() & ~(psw::kCy | psw::kAc | psw::kOv);
    if (r > 0xFF) f |= psw::kCy;
    if ((a & 0x0F) + (src & 0x0Fu) + carryIn > 0x0F) f |= psw::kAc;
    if ((~(a ^ src) & (a ^ r) & 0x80) != 0) f |= psw::kOv;
    acc() = Byte(r);
    psw() = Byte(f);
  }
  void Subb(uint8_t src) const {
    const unsigned a = acc();
    const unsigned borrow = carry() ? 1 : 0;
    const unsigned r = a - src - borrow;
    unsigned f = psw() & ~(psw::kCy | psw::kAc | psw::kOv);
    if (a < src + borrow) f |= psw::kCy;
    if ((a & 0x0F) < (src & 0x0Fu) + borrow) f |= psw::kAc;
    if (((a ^ src) & (a ^ r) & 0x80) != 0) f |= psw::kOv;
    acc() = Byte(r);
    psw() = Byte(f);
  }
  // CJNE: the carry says whether the first operand is below the second.
  void Compare(uint8_t a, uint8_t b) const { SetCarry(a < b); }
  void Multiply() const {
    const unsigned product = acc() * sfr[kB];
    acc() = Byte(product);
    sfr[kB] = Byte(product >> 8);
    unsigned f = psw() & ~(psw::kCy | psw::kOv);
    if (product > 0xFF) f |= psw::kOv;
    psw() = Byte(f);
  }
  // Division by zero sets OV and leaves A and B as they were.
  void Divide() const {
    unsigned f = psw() & ~(psw::kCy | psw::kOv);
    const uint8_t divisor = sfr[kB];
    if (divisor == 0) {
      f |= psw::kOv;
    } else {
      const uint8_t a = acc();
      acc() = Byte(a / divisor);
      sfr[kB] = Byte(a % divisor);
    }
    psw() = Byte(f);
  }
  // Decimal adjust after a BCD addition: each digit above 9, or that carried,
  // gets 6 added; a carry out of either step sets CY, which is never cleared.
  void DecimalAdjust() const {
    unsigned a = acc();
    bool cy = carry();
    if ((a & 0x0F) > 9 || (psw() & psw::kAc) != 0) {
      a += 0x06;
      if (a > 0xFF) cy = true;
      a &= 0xFF;
    }
    if ((a >> 4) > 9 || cy) {
      a += 0x60;
      if (a > 0xFF) cy = true;
      a &= 0xFF;
    }
    acc() = Byte(a);
    SetCarry(cy);
  }
};

// The instruction's operand sources: #data, direct, @Ri, Rn by the low
// nibble of an arithmetic or logic opcode (x4 to xF).
template <bool kWatch>
uint8_t ArithmeticSource(const Machine<kWatch>& m, uint8_t op, uint8_t b1) {
  switch (op & 0x0F) {
    case 0x04:
      return b1;
    case 0x05:
      return m.Read(b1);
    case 0x06:
    case 0x07:
      return m.AtR(op);
    default:
      return m.R(op);
  }
}

uint16_t Relative(uint16_t next, uint8_t offset) {
  return static_cast<uint16_t>(next + static_cast<int8_t>(offset));
}

}  // namespace

std::array<uint8_t, kSfrSize> ResetSfrs() { return DefaultChip().ResetValues(); }

void Core::Reset() {
  s_.pc = 0;
  s_.sfr = s_.sfrReset;
  detail::ResetPeripherals(s_);
}

void Core::SetDptr(uint16_t value) {
  s_.sfr[kDph] = Byte(value >> 8);
  s_.sfr[kDpl] = Byte(value);
}

uint8_t Core::ReadDirect(uint8_t address) { return detail::ReadDirect(s_, address); }

void Core::WriteDirect(uint8_t address, uint8_t value) {
  detail::WriteDirect(s_, address, value);
  UpdateParity();
}

bool Core::ReadBit(uint8_t bit) { return detail::ReadBit(s_, bit); }

void Core::WriteBit(uint8_t bit, bool value) {
  detail::WriteBit(s_, bit, value);
  UpdateParity();
}

void Core::DrivePins(unsigned port, uint8_t levels) {
  const unsigned shift = 8 * (port & 3u);
  s_.periph.drive = (s_.periph.drive & ~(0xFFu << shift)) | uint32_t{levels} << shift;
  if ((port & 3u) == 1 || (port & 3u) == 3) detail::SamplePins(s_, port & 3u);
}

bool Core::ReceiveSerial(uint16_t frame) { return detail::OfferFrame(s_, frame); }

std::vector<uint16_t> Core::TakeSent() {
  std::vector<uint16_t> out;
  out.swap(s_.periph.sent);
  return out;
}

void Core::UpdateParity() {
  s_.sfr[kPsw] = Byte((s_.sfr[kPsw] & ~psw::kP) | kParity[s_.sfr[kAcc]]);
}

unsigned Core::Step() { return StepOnce<false>(); }

unsigned Core::Step(const Watches& watches, WatchHits& hits) {
  watches_ = &watches;
  hits_.count = 0;
  const unsigned cycles = StepOnce<true>();
  hits = hits_;
  watches_ = nullptr;
  return cycles;
}

template <bool kWatch>
unsigned Core::StepOnce() {
  uint16_t pc = s_.pc;
  unsigned cycles = s_.periph.entryDue != 0 ? EnterPutOff<kWatch>(pc) : 0;
  if (cycles == 0) {
    cycles = s_.periph.active ? ExecuteWithPeripherals<kWatch>(pc) : ExecuteAlone<kWatch>(pc);
  }
  detail::Settle(s_);
  s_.pc = pc;
  s_.cycles += cycles;
  return cycles;
}

RunResult Core::Run(uint64_t maxCycles, const BreakpointSet* breakpoints, const Watches* watches) {
  std::size_t recorded = 0;
  if (watches == nullptr || watches->Empty()) {
    return RunLoop<false, false>(maxCycles, breakpoints, nullptr, 0, recorded);
  }
  watches_ = watches;
  hits_.count = 0;
  RunResult r = RunLoop<false, true>(maxCycles, breakpoints, nullptr, 0, recorded);
  watches_ = nullptr;
  return r;
}

RunResult Core::RunRecorded(uint64_t maxCycles, const BreakpointSet* breakpoints,
                            StepRecord* records, std::size_t capacity, std::size_t& recorded) {
  recorded = 0;
  return RunLoop<true, false>(maxCycles, breakpoints, records, capacity, recorded);
}

template <bool kRecord, bool kWatch>
RunResult Core::RunLoop(uint64_t maxCycles, const BreakpointSet* breakpoints, StepRecord* records,
                        std::size_t capacity, std::size_t& recordedOut) {
  // Counted in a local, which no store of a record can alias.
  std::size_t recorded = recordedOut;
  RunResult result;
  uint16_t pc = s_.pc;
  const PeripheralState& p = s_.periph;
  if (p.entryDue != 0 && (!kRecord || capacity > 0)) {
    const uint16_t at = pc;
    const unsigned cycles = EnterPutOff<kWatch>(pc);
    result.cycles += cycles;
    if constexpr (kRecord) {
      if (cycles != 0) {
        records[recorded++] = {at, pc, 0,
                               static_cast<uint16_t>(StepRecord::kIdle | StepRecord::kInterrupted)};
      }
    }
  }
  while (result.cycles < maxCycles) {
    if constexpr (kWatch) {
      if (hits_.count != 0) break;
    }
    if constexpr (kRecord) {
      if (recorded == capacity) break;
    }
    if (breakpoints != nullptr && breakpoints->test(pc)) {
      result.reason = StopReason::kBreakpoint;
      break;
    }
    if (!p.active) {
      if constexpr (kRecord) {
        const uint16_t at = pc;
        const unsigned cycles = ExecuteAlone<kWatch>(pc);
        result.cycles += cycles;
        records[recorded++] = {at, pc, static_cast<uint16_t>(cycles), 0};
      } else {
        result.cycles += ExecuteAlone<kWatch>(pc);
      }
      ++result.instructions;
      continue;
    }
    const uint8_t pcon = s_.sfr[kPcon];
    if ((pcon & kPowerDown) != 0) {
      // The oscillator is stopped until a reset: the time passes unused.
      if constexpr (kRecord) {
        const auto cycles =
            static_cast<uint8_t>(std::min<uint64_t>(maxCycles - result.cycles, 255));
        records[recorded++] = {pc, pc, cycles, StepRecord::kIdle};
        result.cycles += cycles;
        continue;
      }
      result.cycles = maxCycles;
      break;
    }
    if ((pcon & kIdle) != 0) {
      // Idle until something can happen: those cycles pass at once.
      const uint64_t quiet = detail::QuietCycles(s_);
      uint64_t skip = std::min(quiet > 1 ? quiet - 1 : 0, maxCycles - result.cycles);
      if constexpr (kRecord) skip = std::min<uint64_t>(skip, 255);
      if (skip > 1) {
        detail::Tick(s_, static_cast<unsigned>(skip));
        result.cycles += skip;
        if constexpr (kRecord) {
          records[recorded++] = {pc, pc, static_cast<uint16_t>(skip), StepRecord::kIdle};
        }
        continue;
      }
    }
    if constexpr (kRecord) {
      const uint16_t at = pc;
      const uint64_t interrupts = p.interrupts;
      unsigned cycles = ExecuteWithPeripherals<kWatch>(pc);
      result.cycles += cycles;
      StepRecord r{at, pc, 0, (pcon & kIdle) != 0 ? StepRecord::kIdle : uint16_t{0}};
      if (p.interrupts != interrupts) {
        // The instruction's own successor is the return address it pushed.
        const uint8_t sp = s_.sfr[kSp];
        r.next = static_cast<uint16_t>(s_.iram[sp] << 8 | s_.iram[Byte(sp - 1u)]);
        r.flags |= StepRecord::kInterrupted;
        cycles -= kInterruptCallCycles;
      }
      r.cycles = static_cast<uint16_t>(cycles);
      records[recorded++] = r;
    } else {
      result.cycles += ExecuteWithPeripherals<kWatch>(pc);
    }
    if ((pcon & kIdle) == 0) ++result.instructions;
  }
  if constexpr (kWatch) {
    if (hits_.count != 0) {
      result.reason = StopReason::kWatch;
      result.watched = hits_;
    }
  }
  detail::Settle(s_);
  s_.pc = pc;
  s_.cycles += result.cycles;
  recordedOut = recorded;
  return result;
}

template <bool kWatch>
unsigned Core::ExecuteAlone(uint16_t& pc) {
  const unsigned cycles = Execute<kWatch>(pc);
  // An instruction that started a peripheral gives it the cycles after its
  // first, as ExecuteWithPeripherals would have.
  if (s_.periph.active && cycles > 1) detail::Tick(s_, cycles - 1);
  return cycles;
}

template <bool kWatch>
void Core::EntryPushed() {
  if constexpr (kWatch) {
    const Watcher<true> watch{watches_, &hits_};
    const uint8_t sp = s_.sfr[kSp];
    watch.Access(AccessSpace::kIdata, kAccessWrite, Byte(sp - 1u));
    watch.Access(AccessSpace::kIdata, kAccessWrite, sp);
  }
}

template <bool kWatch>
unsigned Core::EnterPutOff(uint16_t& pc) {
  PeripheralState& p = s_.periph;
  const uint8_t due = p.entryDue;
  p.entryDue = 0;
  detail::Settle(s_);
  if (!detail::InterruptMayBeDue(s_, due) || !detail::EnterInterrupt(s_, pc, due)) return 0;
  detail::Tick(s_, kInterruptCallCycles);
  EntryPushed<kWatch>();
  detail::RefreshQuiet(s_);
  return kInterruptCallCycles;
}

template <bool kWatch>
unsigned Core::ExecuteWithPeripherals(uint16_t& pc) {
  // Interrupt flags are sampled at the end of every machine cycle and polled
  // in the next one; the poll in an instruction's last cycle decides whether
  // the hardware LCALL follows it. So the flags that count are those set
  // before that last cycle, and TF2 set by an overflow in it (TickSampling).
  // Timers count from the instruction's first cycle (a SETB TR0 starts the
  // count after itself, a CLR TR0 still counts).
  PeripheralState& p = s_.periph;
  const unsigned length = kCycles[code_[pc]];
  if (p.owed + length < p.quiet) {
    // Nothing can happen within this instruction: its cycles are owed to
    // the timers, the first before its accesses and the others after them.
    p.owed += 1;
    p.holdOff = false;
    Execute<kWatch>(pc);
    p.owed += length - 1;
    if (p.quiet == 0) detail::Settle(s_);  // it changed a peripheral
    return length;
  }
  detail::Settle(s_);
  const uint8_t pcon = s_.sfr[kPcon];
  if ((pcon & kPowerDown) != 0) return 1;
  uint8_t sampled = detail::TickSampling(s_, 1);
  unsigned cycles = 1;
  if ((pcon & kIdle) == 0) {
    s_.periph.holdOff = false;
    cycles = Execute<kWatch>(pc);
    if (cycles > 1) sampled = detail::TickSampling(s_, cycles - 1);
  }
  if (!s_.periph.holdOff && detail::InterruptMayBeDue(s_, sampled)) {
    if (kWatch && hits_.count != 0) {
      // The watch stop comes between the instruction and the entry.
      p.entryDue = sampled;
    } else if (detail::EnterInterrupt(s_, pc, sampled)) {
      detail::Tick(s_, kInterruptCallCycles);
      cycles += kInterruptCallCycles;
      EntryPushed<kWatch>();
    }
  }
  detail::RefreshQuiet(s_);
  return cycles;
}

// Opcodes by group: the eight Rn forms and the two @Ri forms of a row.
#define ZQ_CASE_RN(base) \
  case (base):           \
  case (base) + 1:       \
  case (base) + 2:       \
  case (base) + 3:       \
  case (base) + 4:       \
  case (base) + 5:       \
  case (base) + 6:       \
  case (base) + 7
#define ZQ_CASE_RI(base) \
  case (base):           \
  case (base) + 1
// Arithmetic and logic rows: #data, direct, @R0, @R1, R0-R7 in columns 4-F.
#define ZQ_CASE_SOURCES(row) \
  case (row) + 4:            \
  case (row) + 5:            \
    ZQ_CASE_RI((row) + 6) : ZQ_CASE_RN((row) + 8)
#define ZQ_CASE_PAGES(column) \
  case (column):              \
  case (column) + 0x20:       \
  case (column) + 0x40:       \
  case (column) + 0x60:       \
  case (column) + 0x80:       \
  case (column) + 0xA0:       \
  case (column) + 0xC0:       \
  case (column) + 0xE0

template <bool kWatch>
unsigned Core::Execute(uint16_t& pc) {
  Watcher<kWatch> watch{};
  if constexpr (kWatch) watch = {watches_, &hits_};
  const Machine<kWatch> m{s_, s_.iram.data(), s_.sfr.data(), code_, xdata_, watch};
  const uint8_t op = code_[pc];
  const uint8_t b1 = code_[static_cast<uint16_t>(pc + 1)];
  const uint8_t b2 = code_[static_cast<uint16_t>(pc + 2)];
  const auto next = static_cast<uint16_t>(pc + kLength[op]);
  pc = next;
  uint8_t& a = m.acc();

  switch (op) {
    case 0x00:  // NOP
    case 0xA5:  // undefined: a no-op
      break;

      // Jumps and calls.
      ZQ_CASE_PAGES(0x01)
          :  // AJMP addr11
            pc = static_cast<uint16_t>((next & 0xF800) | (op & 0xE0) << 3 | b1);
      break;
      ZQ_CASE_PAGES(0x11)
          :  // ACALL addr11
            m.PushPc(next);
      pc = static_cast<uint16_t>((next & 0xF800) | (op & 0xE0) << 3 | b1);
      break;
    case 0x02:  // LJMP addr16
      pc = static_cast<uint16_t>(b1 << 8 | b2);
      break;
    case 0x12:  // LCALL addr16
      m.PushPc(next);
      pc = static_cast<uint16_t>(b1 << 8 | b2);
      break;
    case 0x22:  // RET
      pc = m.PopPc();
      break;
    case 0x32:  // RETI
      pc = m.PopPc();
      detail::ReturnFromInterrupt(s_);
      break;
    case 0x73:  // JMP @A+DPTR
      pc = static_cast<uint16_t>(a + m.dptr());
      break;
    case 0x80:  // SJMP rel
      pc = Relative(next, b1);
      break;
    case 0x40:  // JC rel
      if (m.carry()) pc = Relative(next, b1);
      break;
    case 0x50:  // JNC rel
      if (!m.carry()) pc = Relative(next, b1);
      break;
    case 0x60:  // JZ rel
      if (a == 0) pc = Relative(next, b1);
      break;
    case 0x70:  // JNZ rel
      if (a != 0) pc = Relative(next, b1);
      break;
    case 0x10:  // JBC bit,rel
      if (m.TakeBit(b1)) pc = Relative(next, b2);
      break;
    case 0x20:  // JB bit,rel
      if (m.Bit(b1)) pc = Relative(next, b2);
      break;
    case 0x30:  // JNB bit,rel
      if (!m.Bit(b1)) pc = Relative(next, b2);
      break;
    case 0xB4:  // CJNE A,#data,rel
      m.Compare(a, b1);
      if (a != b1) pc = Relative(next, b2);
      break;
    case 0xB5: {  // CJNE A,direct,rel
      const uint8_t v = m.Read(b1);
      m.Compare(a, v);
      if (a != v) pc = Relative(next, b2);
      break;
    }
      ZQ_CASE_RI(0xB6) : {  // CJNE @Ri,#data,rel
        const uint8_t v = m.AtR(op);
        m.Compare(v, b1);
        if (v != b1) pc = Relative(next, b2);
        break;
      }
      ZQ_CASE_RN(0xB8) : {  // CJNE Rn,#data,rel
        const uint8_t v = m.R(op);
        m.Compare(v, b1);
        if (v != b1) pc = Relative(next, b2);
        break;
      }
    case 0xD5: {  // DJNZ direct,rel
      const auto d = Byte(m.Latch(b1) - 1);
      m.Write(b1, d);
      if (d != 0) pc = Relative(next, b2);
      break;
    }
      ZQ_CASE_RN(0xD8) : {  // DJNZ Rn,rel
        const auto r = Byte(m.R(op) - 1);
        m.SetR(op, r);
        if (r != 0) pc = Relative(next, b1);
        break;
      }

    // Increments and decrements; no flags.
    case 0x04:
      a = Byte(a + 1);
      break;
    case 0x05:
      m.Write(b1, Byte(m.Latch(b1) + 1));
      break;
      ZQ_CASE_RI(0x06) : {
        const uint8_t at = m.Pointer(op);
        m.SetRam(at, Byte(m.Ram(at) + 1));
        break;
      }
      ZQ_CASE_RN(0x08) : m.SetR(op, Byte(m.R(op) + 1));
      break;
    case 0x14:
      a = Byte(a - 1);
      break;
    case 0x15:
      m.Write(b1, Byte(m.Latch(b1) - 1));
      break;
      ZQ_CASE_RI(0x16) : {
        const uint8_t at = m.Pointer(op);
        m.SetRam(at, Byte(m.Ram(at) - 1));
        break;
      }
      ZQ_CASE_RN(0x18) : m.SetR(op, Byte(m.R(op) - 1));
      break;
    case 0xA3: {  // INC DPTR
      const auto d = static_cast<uint16_t>(m.dptr() + 1);
      m.sfr[kDph] = Byte(d >> 8);
      m.sfr[kDpl] = Byte(d);
      break;
    }

    // Rotates and accumulator operations.
    case 0x03:  // RR A
      a = Byte(a >> 1 | a << 7);
      break;
    case 0x13: {  // RRC A
      const bool out = (a & 1) != 0;
      a = Byte(a >> 1 | (m.carry() ? 0x80 : 0));
      m.SetCarry(out);
      break;
    }
    case 0x23:  // RL A
      a = Byte(a << 1 | a >> 7);
      break;
    case 0x33: {  // RLC A
      const bool out = (a & 0x80) != 0;
      a = Byte(a << 1 | (m.carry() ? 1 : 0));
      m.SetCarry(out);
      break;
    }
    case 0xC4:  // SWAP A
      a = Byte(a << 4 | a >> 4);
      break;
    case 0xE4:  // CLR A
      a = 0;
      break;
    case 0xF4:  // CPL A
      a = Byte(~a);
      break;
    case 0xD4:  // DA A
      m.DecimalAdjust();
      break;
    case 0xA4:  // MUL AB
      m.Multiply();
      break;
    case 0x84:  // DIV AB
      m.Divide();
      break;

      // Arithmetic.
      ZQ_CASE_SOURCES(0x20) : m.Add(ArithmeticSource(m, op, b1), 0);
      break;
      ZQ_CASE_SOURCES(0x30) : m.Add(ArithmeticSource(m, op, b1), m.carry() ? 1 : 0);
      break;
      ZQ_CASE_SOURCES(0x90) : m.Subb(ArithmeticSource(m, op, b1));
      break;

      // Logic on A and on direct bytes (read-modify-write: ports read the latch).
      ZQ_CASE_SOURCES(0x40) : a |= ArithmeticSource(m, op, b1);
      break;
      ZQ_CASE_SOURCES(0x50) : a &= ArithmeticSource(m, op, b1);
      break;
      ZQ_CASE_SOURCES(0x60) : a ^= ArithmeticSource(m, op, b1);
      break;
    case 0x42:
      m.Write(b1, m.Latch(b1) | a);
      break;
    case 0x43:
      m.Write(b1, m.Latch(b1) | b2);
      break;
    case 0x52:
      m.Write(b1, m.Latch(b1) & a);
      break;
    case 0x53:
      m.Write(b1, m.Latch(b1) & b2);
      break;
    case 0x62:
      m.Write(b1, m.Latch(b1) ^ a);
      break;
    case 0x63:
      m.Write(b1, m.Latch(b1) ^ b2);
      break;

    // Bits and the carry.
    case 0x72:  // ORL C,bit
      if (m.Bit(b1)) m.SetCarry(true);
      break;
    case 0xA0:  // ORL C,/bit
      if (!m.Bit(b1)) m.SetCarry(true);
      break;
    case 0x82:  // ANL C,bit
      if (!m.Bit(b1)) m.SetCarry(false);
      break;
    case 0xB0:  // ANL C,/bit
      if (m.Bit(b1)) m.SetCarry(false);
      break;
    case 0xA2:  // MOV C,bit
      m.SetCarry(m.Bit(b1));
      break;
    case 0x92:  // MOV bit,C
      m.SetBit(b1, m.carry());
      break;
    case 0xB2:  // CPL bit
      m.ComplementBit(b1);
      break;
    case 0xB3:  // CPL C
      m.SetCarry(!m.carry());
      break;
    case 0xC2:  // CLR bit
      m.SetBit(b1, false);
      break;
    case 0xC3:  // CLR C
      m.SetCarry(false);
      break;
    case 0xD2:  // SETB bit
      m.SetBit(b1, true);
      break;
    case 0xD3:  // SETB C
      m.SetCarry(true);
      break;

    // Moves.
    case 0x74:  // MOV A,#data
      a = b1;
      break;
    case 0x75:  // MOV direct,#data
      m.Write(b1, b2);
      break;
      ZQ_CASE_RI(0x76) : m.SetRam(m.Pointer(op), b1);
      break;
      ZQ_CASE_RN(0x78) : m.SetR(op, b1);
      break;
    case 0x85:  // MOV direct,direct: source byte first
      m.Write(b2, m.Read(b1));
      break;
      ZQ_CASE_RI(0x86) : m.Write(b1, m.AtR(op));
      break;
      ZQ_CASE_RN(0x88) : m.Write(b1, m.R(op));
      break;
    case 0x90:  // MOV DPTR,#data16
      m.sfr[kDph] = b1;
      m.sfr[kDpl] = b2;
      break;
      ZQ_CASE_RI(0xA6) : {  // MOV @Ri,direct
        const uint8_t v = m.Read(b1);
        m.SetRam(m.Pointer(op), v);
        break;
      }
      ZQ_CASE_RN(0xA8) : m.SetR(op, m.Read(b1));
      break;
    case 0xE5:  // MOV A,direct
      a = m.Read(b1);
      break;
      ZQ_CASE_RI(0xE6) : a = m.AtR(op);
      break;
      ZQ_CASE_RN(0xE8) : a = m.R(op);
      break;
    case 0xF5:  // MOV direct,A
      m.Write(b1, a);
      break;
      ZQ_CASE_RI(0xF6) : m.SetRam(m.Pointer(op), a);
      break;
      ZQ_CASE_RN(0xF8) : m.SetR(op, a);
      break;
    case 0x83:  // MOVC A,@A+PC (the PC of the next instruction)
      a = code_[static_cast<uint16_t>(next + a)];
      break;
    case 0x93:  // MOVC A,@A+DPTR
      a = code_[static_cast<uint16_t>(m.dptr() + a)];
      break;
    case 0xE0:  // MOVX A,@DPTR
      a = m.XdataAt(m.dptr());
      break;
      ZQ_CASE_RI(0xE2) : a = m.XdataAt(m.PagedAddress(op));  // MOVX A,@Ri
      break;
    case 0xF0:  // MOVX @DPTR,A
      m.SetXdata(m.dptr(), a);
      break;
      ZQ_CASE_RI(0xF2) : m.SetXdata(m.PagedAddress(op), a);  // MOVX @Ri,A
      break;

    // Exchanges and the stack.
    case 0xC5: {  // XCH A,direct
      const uint8_t t = m.Read(b1);
      m.Write(b1, a);
      a = t;
      break;
    }
      ZQ_CASE_RI(0xC6) : {  // XCH A,@Ri
        const uint8_t at = m.Pointer(op);
        const uint8_t t = m.Ram(at);
        m.SetRam(at, a);
        a = t;
        break;
      }
      ZQ_CASE_RN(0xC8) : {  // XCH A,Rn
        const uint8_t t = m.R(op);
        m.SetR(op, a);
        a = t;
        break;
      }
      ZQ_CASE_RI(0xD6) : {  // XCHD A,@Ri: the low digits change places
        const uint8_t at = m.Pointer(op);
        const uint8_t t = m.Ram(at);
        m.SetRam(at, Byte((t & 0xF0) | (a & 0x0F)));
        a = Byte((a & 0xF0) | (t & 0x0F));
        break;
      }
    case 0xC0: {  // PUSH direct: SP moves first (PUSH SP stores the new SP), then
                  // the source is read, so the byte just above SP is copied unchanged
      const uint8_t sp = ++m.sfr[kSp];
      m.SetRam(sp, m.Read(b1));
      break;
    }
    case 0xD0: {  // POP direct: SP moves first, so POP SP keeps the popped byte
      const uint8_t v = m.Pop();
      m.Write(b1, v);
      break;
    }
  }
  UpdateParity();
  return kCycles[op];
}

#undef ZQ_CASE_RN
#undef ZQ_CASE_RI
#undef ZQ_CASE_SOURCES
#undef ZQ_CASE_PAGES

}  // namespace zq::isa8051
