// The on-chip peripherals of the 8052 behind the SFR map: timers 0 and 1
// (TMOD modes 0-3, GATE, counting machine cycles or falling edges of T0/T1),
// timer 2 (capture, auto-reload, baud-rate generator, counting T2), the
// interrupt system (IE, IP, six sources in polling order, two levels) with
// INT0/INT1 from P3.2/P3.3 by level or falling edge, the serial port (SCON
// modes 0-3) and PCON's idle and power-down bits.
//
// Everything counts machine cycles. A serial frame takes its whole length,
// stop bit included, before TI (or RI) is set: 8 machine cycles in mode 0, 11
// bit times of 64 or 32 clocks (SMOD) in mode 2, and in modes 1 and 3 10 or 11
// bit times of 32 timer 1 overflows (16 with SMOD) or 16 timer 2 overflows
// (TCLK, RCLK).
#include "isa8051/sfr_map.h"

namespace zq::isa8051::detail {
namespace {

constexpr uint8_t Byte(unsigned v) { return static_cast<uint8_t>(v); }

namespace tcon {
constexpr uint8_t kTf1 = 0x80, kTr1 = 0x40, kTf0 = 0x20, kTr0 = 0x10, kIe1 = 0x08, kIt1 = 0x04,
                  kIe0 = 0x02, kIt0 = 0x01;
}
namespace tmod {
constexpr uint8_t kGate = 0x08, kCounter = 0x04, kMode = 0x03;  // of each nibble
}
namespace t2con {
constexpr uint8_t kTf2 = 0x80, kExf2 = 0x40, kRclk = 0x20, kTclk = 0x10, kExen2 = 0x08, kTr2 = 0x04,
                  kCounter = 0x02, kCapture = 0x01;
}
namespace scon {
constexpr uint8_t kSm2 = 0x20, kRen = 0x10, kTb8 = 0x08, kRb8 = 0x04, kTi = 0x02, kRi = 0x01;
}
constexpr uint8_t kEa = 0x80;
constexpr std::size_t kSentKept = 0x10000;
constexpr uint8_t kSources = 0x3F;
constexpr uint8_t kTimer2Request = 0x20;  // in InterruptRequests' order

// P3 pins: INT0, INT1 (T0 and T1 are sampled as edges 2 and 3 below); P1
// pins: T2, T2EX.
constexpr uint8_t kInt0Pin = 0x04, kInt1Pin = 0x08;
constexpr uint8_t kT2Pin = 0x01, kT2exPin = 0x02;

uint8_t& Reg(State& s, uint8_t address) { return SfrCell(s, address); }
uint8_t Reg(const State& s, uint8_t address) { return SfrCell(s, address); }

constexpr unsigned PortIndex(uint8_t address) { return (address - sfr::kP0) >> 4; }
uint8_t Drive(const State& s, unsigned port) { return Byte(s.periph.drive >> (8 * port)); }

// A timer of TMOD mode 0 (13 bits: TH and the low 5 bits of TL), 1 (16
// bits) or 2 (TL reloaded from TH) counting `n` events; its overflows.
unsigned Count(uint8_t& tl, uint8_t& th, unsigned mode, unsigned n) {
  switch (mode) {
    case 0: {
      unsigned v = (unsigned(th) << 5 | (tl & 0x1Fu)) + n;
      const unsigned overflows = v >> 13;
      v &= 0x1FFF;
      th = Byte(v >> 5);
      tl = Byte((tl & 0xE0u) | (v & 0x1Fu));
      return overflows;
    }
    case 1: {
      unsigned v = (unsigned(th) << 8 | tl) + n;
      const unsigned overflows = v >> 16;
      th = Byte(v >> 8);
      tl = Byte(v);
      return overflows;
    }
    default: {
      // The first overflow after 0x100 - TL events, then one every 0x100 - TH.
      const unsigned first = 0x100u - tl;
      if (n < first) {
        tl = Byte(tl + n);
        return 0;
      }
      const unsigned period = 0x100u - th;
      const unsigned rest = n - first;
      tl = Byte(th + rest % period);
      return 1 + rest / period;
    }
  }
}

// Timer 0 or 1 counting `n` events (cycles, or edges on its pin); returns
// the overflows, and sets its TF on one. In mode 3 timer 0's TL0 is the
// timer (TH0 counts apart, in Tick) and timer 1 holds.
unsigned CountTimer(State& s, unsigned timer, unsigned n) {
  const unsigned mode = Reg(s, sfr::kTmod) >> (4 * timer) & tmod::kMode;
  uint8_t& tl = Reg(s, timer == 0 ? sfr::kTl0 : sfr::kTl1);
  uint8_t& th = Reg(s, timer == 0 ? sfr::kTh0 : sfr::kTh1);
  unsigned overflows = 0;
  if (mode == 3) {
    if (timer == 1) return 0;
    const unsigned v = tl + n;
    overflows = v >> 8;
    tl = Byte(v);
  } else {
    overflows = Count(tl, th, mode, n);
  }
  // With timer 0 in mode 3, TF1 belongs to TH0: timer 1 then only clocks
  // the serial port.
  const bool ownsFlag = timer == 0 || (Reg(s, sfr::kTmod) & tmod::kMode) != 3;
  if (overflows != 0 && ownsFlag) Reg(s, sfr::kTcon) |= timer == 0 ? tcon::kTf0 : tcon::kTf1;
  return overflows;
}

// Whether timer 0 or 1 counts: TR set, and with GATE also its INT pin high.
bool TimerRuns(const State& s, unsigned timer) {
  const uint8_t controls = Byte(Reg(s, sfr::kTmod) >> (4 * timer));
  const uint8_t tr = timer == 0 ? tcon::kTr0 : tcon::kTr1;
  const uint8_t pin = timer == 0 ? kInt0Pin : kInt1Pin;
  return (Reg(s, sfr::kTcon) & tr) != 0 &&
         ((controls & tmod::kGate) == 0 || (s.periph.p3Pins & pin) != 0);
}

bool CountsCycles(const State& s, unsigned timer) {
  return (Reg(s, sfr::kTmod) >> (4 * timer) & tmod::kCounter) == 0;
}

bool BaudMode(uint8_t t2) { return (t2 & (t2con::kRclk | t2con::kTclk)) != 0; }

// Timer 2 counting `n` events; its overflows. Outside the baud-rate mode an
// overflow sets TF2; in auto-reload and baud-rate mode it reloads from
// RCAP2H:RCAP2L.
unsigned CountTimer2(State& s, unsigned n) {
  const uint8_t t2 = Reg(s, sfr::kT2con);
  uint8_t& tl = Reg(s, sfr::kTl2);
  uint8_t& th = Reg(s, sfr::kTh2);
  const bool baud = BaudMode(t2);
  const bool reload = baud || (t2 & t2con::kCapture) == 0;
  const unsigned start = reload ? unsigned(Reg(s, sfr::kRcap2h)) << 8 | Reg(s, sfr::kRcap2l) : 0;
  const unsigned now = unsigned(th) << 8 | tl;
  const unsigned first = 0x10000u - now;
  unsigned v = now + n;
  unsigned overflows = 0;
  if (n >= first) {
    const unsigned period = 0x10000u - start;
    const unsigned rest = n - first;
    v = start + rest % period;
    overflows = 1 + rest / period;
  }
  th = Byte(v >> 8);
  tl = Byte(v);
  if (overflows != 0 && !baud) Reg(s, sfr::kT2con) |= t2con::kTf2;
  return overflows;
}

// A falling edge on T2EX with EXEN2: a capture or a reload (none in
// baud-rate mode), and EXF2.
void Timer2External(State& s) {
  uint8_t& t2 = Reg(s, sfr::kT2con);
  if ((t2 & t2con::kExen2) == 0) return;
  if (!BaudMode(t2)) {
    if ((t2 & t2con::kCapture) != 0) {
      Reg(s, sfr::kRcap2l) = Reg(s, sfr::kTl2);
      Reg(s, sfr::kRcap2h) = Reg(s, sfr::kTh2);
    } else {
      Reg(s, sfr::kTl2) = Reg(s, sfr::kRcap2l);
      Reg(s, sfr::kTh2) = Reg(s, sfr::kRcap2h);
    }
  }
  t2 |= t2con::kExf2;
}

// ---- Serial port -----------------------------------------------------------

unsigned SerialMode(const State& s) { return Reg(s, sfr::kScon) >> 6; }

// The frame's length in the units its baud source delivers to Tick.
uint32_t FrameUnits(const State& s, bool timer2) {
  const bool smod = (Reg(s, sfr::kPcon) & pcon::kSmod) != 0;
  switch (SerialMode(s)) {
    case 0:
      return 8;  // machine cycles
    case 2:
      return 11u * (smod ? 16u : 32u);  // states, six to a machine cycle
    case 1:
      return 10u * (timer2 ? 16u : smod ? 16u : 32u);  // timer overflows
    default:
      return 11u * (timer2 ? 16u : smod ? 16u : 32u);
  }
}

// What a frame in progress is left with after the units of `n` machine
// cycles with these timer overflows.
uint32_t Spend(const State& s, uint32_t left, unsigned n, unsigned t1, unsigned t2, bool timer2) {
  uint32_t units = 0;
  switch (SerialMode(s)) {
    case 0:
      units = n;
      break;
    case 2:
      units = 6 * n;
      break;
    default:
      units = timer2 ? t2 : t1;
      break;
  }
  return units >= left ? 0 : left - units;
}

void FinishReceive(State& s) {
  uint8_t& sc = Reg(s, sfr::kScon);
  const uint16_t frame = s.periph.rxFrame;
  const bool ninth = (frame & 0x100) != 0;
  const unsigned mode = SerialMode(s);
  // Mode 0 always takes the byte; modes 1-3 only with RI clear, and with SM2
  // set only a frame whose stop bit (mode 1) or ninth bit (modes 2, 3) is 1.
  if (mode != 0 && ((sc & scon::kRi) != 0 || ((sc & scon::kSm2) != 0 && !ninth))) return;
  Reg(s, sfr::kSbuf) = Byte(frame);
  if (mode != 0) sc = Byte(ninth ? sc | scon::kRb8 : sc & ~scon::kRb8);
  sc |= scon::kRi;
}

void TickSerial(State& s, unsigned n, unsigned t1, unsigned t2) {
  PeripheralState& p = s.periph;
  const uint8_t t2c = Reg(s, sfr::kT2con);
  if (p.txLeft != 0) {
    p.txLeft = Spend(s, p.txLeft, n, t1, t2, (t2c & t2con::kTclk) != 0);
    if (p.txLeft == 0) {
      Reg(s, sfr::kScon) |= scon::kTi;
      // A caller that never takes the frames keeps the newest 64 Ki.
      if (p.sent.size() >= kSentKept) p.sent.erase(p.sent.begin(), p.sent.begin() + kSentKept / 2);
      p.sent.push_back(p.txFrame);
    }
  }
  if (p.rxLeft != 0) {
    p.rxLeft = Spend(s, p.rxLeft, n, t1, t2, (t2c & t2con::kRclk) != 0);
    if (p.rxLeft == 0) FinishReceive(s);
  }
  if (p.txLeft == 0 && p.rxLeft == 0) RefreshActive(s);
}

// ---- Hooks -----------------------------------------------------------------

uint8_t ReadPort(State& s, uint8_t address) {
  return Byte(Reg(s, address) & Drive(s, PortIndex(address)));
}

void WritePort(State& s, uint8_t address, uint8_t value) {
  Settle(s);
  Reg(s, address) = value;
  const unsigned port = PortIndex(address);
  if (port == 1 || port == 3) SamplePins(s, port);
}

// Registers whose writes change what the peripherals need.
void WriteControl(State& s, uint8_t address, uint8_t value) {
  Settle(s);
  Reg(s, address) = value;
  s.periph.quiet = 0;
  RefreshActive(s);
}

void WriteInterruptControl(State& s, uint8_t address, uint8_t value) {
  Settle(s);
  Reg(s, address) = value;
  s.periph.holdOff = true;
  s.periph.quiet = 0;
  RefreshActive(s);
}

void WriteSbuf(State& s, uint8_t, uint8_t value) {
  Settle(s);
  PeripheralState& p = s.periph;
  p.quiet = 0;
  const uint8_t sc = Reg(s, sfr::kScon);
  p.txFrame = static_cast<uint16_t>(value | ((sc & scon::kTb8) != 0 ? 0x100 : 0));
  p.txLeft = FrameUnits(s, (Reg(s, sfr::kT2con) & t2con::kTclk) != 0);
  RefreshActive(s);
}

// The timers' counts, brought up to date for a read; a write also ends the
// quiet time (as do RCAP2's, the reload values).
uint8_t ReadCount(State& s, uint8_t address) {
  Settle(s);
  return Reg(s, address);
}

constexpr std::array<SfrHook, kSfrSize> MakeHooks() {
  std::array<SfrHook, kSfrSize> h{};
  for (uint8_t port : {sfr::kP0, sfr::kP1, sfr::kP2, sfr::kP3})
    h[port - kSfrBase] = {ReadPort, nullptr, WritePort};
  for (uint8_t count : {sfr::kTl0, sfr::kTh0, sfr::kTl1, sfr::kTh1, sfr::kTl2, sfr::kTh2})
    h[count - kSfrBase] = {ReadCount, ReadCount, WriteControl};
  for (uint8_t control :
       {sfr::kTcon, sfr::kTmod, sfr::kT2con, sfr::kRcap2l, sfr::kRcap2h, sfr::kScon, sfr::kPcon})
    h[control - kSfrBase].write = WriteControl;
  h[sfr::kIe - kSfrBase].write = WriteInterruptControl;
  h[sfr::kIp - kSfrBase].write = WriteInterruptControl;
  h[sfr::kSbuf - kSfrBase].write = WriteSbuf;
  return h;
}

}  // namespace

const std::array<SfrHook, kSfrSize> kSfrHooks = MakeHooks();

namespace {

constexpr uint8_t kEdgeInt0 = 0x01, kEdgeInt1 = 0x02, kEdgeT0 = 0x04, kEdgeT1 = 0x08,
                  kEdgeT2 = 0x10, kEdgeT2ex = 0x20;

// The first one or two machine cycles of edges at the pins: a transition
// seen in one cycle's sample counts (or captures) in the next.
void AdvanceEdges(State& s, unsigned n) {
  PeripheralState& p = s.periph;
  for (unsigned cycle = 0; cycle < n && cycle < 2; ++cycle) {
    const uint8_t seen = p.edgesSeen;
    if ((seen & kEdgeT0) != 0 && TimerRuns(s, 0) && !CountsCycles(s, 0)) CountTimer(s, 0, 1);
    if ((seen & kEdgeT1) != 0 && TimerRuns(s, 1) && !CountsCycles(s, 1)) CountTimer(s, 1, 1);
    const uint8_t t2c = Reg(s, sfr::kT2con);
    constexpr uint8_t kT2Counts = t2con::kTr2 | t2con::kCounter;
    if ((seen & kEdgeT2) != 0 && (t2c & kT2Counts) == kT2Counts) CountTimer2(s, 1);
    if ((seen & kEdgeT2ex) != 0) Timer2External(s);
    uint8_t& tc = Reg(s, sfr::kTcon);
    if ((p.edgesNew & kEdgeInt0) != 0 && (tc & tcon::kIt0) != 0) tc |= tcon::kIe0;
    if ((p.edgesNew & kEdgeInt1) != 0 && (tc & tcon::kIt1) != 0) tc |= tcon::kIe1;
    p.edgesSeen = Byte(p.edgesNew & (kEdgeT0 | kEdgeT1 | kEdgeT2 | kEdgeT2ex));
    p.edgesNew = 0;
  }
}

}  // namespace

namespace {

// `n` machine cycles of the timers, the serial port and the INT pins.
inline void TickCycles(State& s, unsigned n) {
  PeripheralState& p = s.periph;
  if ((p.edgesNew | p.edgesSeen) != 0) AdvanceEdges(s, n);
  uint8_t& tc = Reg(s, sfr::kTcon);
  unsigned t1 = 0, t2 = 0;
  if ((tc & (tcon::kTr0 | tcon::kTr1)) != 0) {
    const uint8_t tm = Reg(s, sfr::kTmod);
    if (TimerRuns(s, 0) && (tm & tmod::kCounter) == 0) CountTimer(s, 0, n);
    if ((tm & tmod::kMode) == 3 && (tc & tcon::kTr1) != 0) {
      // Timer 0 in mode 3: TH0 counts machine cycles under TR1 and sets TF1.
      const unsigned v = Reg(s, sfr::kTh0) + n;
      Reg(s, sfr::kTh0) = Byte(v);
      if (v > 0xFF) tc |= tcon::kTf1;
    }
    if (TimerRuns(s, 1) && (tm & tmod::kCounter << 4) == 0) t1 = CountTimer(s, 1, n);
  }
  const uint8_t t2c = Reg(s, sfr::kT2con);
  if ((t2c & (t2con::kTr2 | t2con::kCounter)) == t2con::kTr2) {
    // In baud-rate mode timer 2 counts states, six to a machine cycle.
    t2 = CountTimer2(s, BaudMode(t2c) ? 6 * n : n);
  }
  if ((p.txLeft | p.rxLeft) != 0) TickSerial(s, n, t1, t2);
  // Level-triggered INT0/INT1 follow their pins, whatever was written.
  if ((tc & (tcon::kIt0 | tcon::kIt1)) != (tcon::kIt0 | tcon::kIt1)) {
    if ((tc & tcon::kIt0) == 0)
      tc = Byte((p.p3Pins & kInt0Pin) != 0 ? tc & ~tcon::kIe0 : tc | tcon::kIe0);
    if ((tc & tcon::kIt1) == 0)
      tc = Byte((p.p3Pins & kInt1Pin) != 0 ? tc & ~tcon::kIe1 : tc | tcon::kIe1);
  }
}

}  // namespace

void Tick(State& s, unsigned n) {
  if (n != 0) TickCycles(s, n);
}

void Settle(State& s) {
  PeripheralState& p = s.periph;
  if (p.owed == 0) return;
  const uint32_t n = p.owed;
  p.owed = 0;
  TickCycles(s, n);
  p.quiet = p.quiet > n ? p.quiet - n : 0;
}

namespace {

// Machine cycles until timer `timer` (0, 1) next overflows; 0 if it does not
// count cycles.
uint32_t CyclesToOverflow(State& s, unsigned timer) {
  if (!TimerRuns(s, timer) || !CountsCycles(s, timer)) return 0;
  const unsigned mode = Reg(s, sfr::kTmod) >> (4 * timer) & tmod::kMode;
  const uint8_t tl = Reg(s, timer == 0 ? sfr::kTl0 : sfr::kTl1);
  const uint8_t th = Reg(s, timer == 0 ? sfr::kTh0 : sfr::kTh1);
  switch (mode) {
    case 0:
      return 0x2000u - (unsigned(th) << 5 | (tl & 0x1Fu));
    case 1:
      return 0x10000u - (unsigned(th) << 8 | tl);
    case 2:
      return 0x100u - tl;
    default:
      return timer == 0 ? 0x100u - tl : 0;
  }
}

}  // namespace

uint32_t QuietCycles(State& s) {
  const PeripheralState& p = s.periph;
  const uint8_t tc = Reg(s, sfr::kTcon);
  const uint8_t t2c = Reg(s, sfr::kT2con);
  const unsigned mode = SerialMode(s);
  if ((p.edgesNew | p.edgesSeen) != 0 || (Reg(s, sfr::kPcon) & pcon::kPd) != 0 ||
      InterruptMayBeDue(s, InterruptRequests(s))) {
    return 0;
  }
  if ((p.txLeft | p.rxLeft) != 0 && (mode == 0 || mode == 2)) return 0;
  // A level-triggered INT flag that differs from its pin changes next cycle.
  if ((tc & tcon::kIt0) == 0 && ((tc & tcon::kIe0) != 0) == ((p.p3Pins & kInt0Pin) != 0)) return 0;
  if ((tc & tcon::kIt1) == 0 && ((tc & tcon::kIe1) != 0) == ((p.p3Pins & kInt1Pin) != 0)) return 0;
  // An overflow counts as an event when it sets a flag that is clear, or
  // clocks a frame in progress.
  const bool frameOnT1 =
      (p.txLeft != 0 && (t2c & t2con::kTclk) == 0) || (p.rxLeft != 0 && (t2c & t2con::kRclk) == 0);
  const bool frameOnT2 =
      (p.txLeft != 0 && (t2c & t2con::kTclk) != 0) || (p.rxLeft != 0 && (t2c & t2con::kRclk) != 0);
  uint32_t quiet = 0x40000000;
  const auto until = [&](uint32_t cycles, bool event) {
    if (cycles != 0 && event && cycles < quiet) quiet = cycles;
  };
  const bool mode3 = (Reg(s, sfr::kTmod) & tmod::kMode) == 3;
  until(CyclesToOverflow(s, 0), (tc & tcon::kTf0) == 0);
  if (mode3 && (tc & tcon::kTr1) != 0) until(0x100u - Reg(s, sfr::kTh0), (tc & tcon::kTf1) == 0);
  until(CyclesToOverflow(s, 1), (!mode3 && (tc & tcon::kTf1) == 0) || frameOnT1);
  if ((t2c & (t2con::kTr2 | t2con::kCounter)) == t2con::kTr2) {
    const unsigned events = 0x10000u - (unsigned(Reg(s, sfr::kTh2)) << 8 | Reg(s, sfr::kTl2));
    const bool baud = BaudMode(t2c);
    until(baud ? (events + 5) / 6 : events, baud ? frameOnT2 : (t2c & t2con::kTf2) == 0);
  }
  return quiet;
}

void RefreshQuiet(State& s) {
  // An idle CPU looks at every cycle (Run skips its quiet stretches).
  s.periph.quiet = (Reg(s, sfr::kPcon) & pcon::kIdl) != 0 ? 0 : QuietCycles(s);
}

uint8_t TickSampling(State& s, unsigned n) {
  if (n > 1) TickCycles(s, n - 1);
  uint8_t polled = InterruptRequests(s);
  // TF0 and TF1 are set at S5P2 of their overflow cycle and polled in the
  // next, but TF2 is set at S2P2 and polled in the very cycle of the
  // overflow: one set by the last cycle counts for this instruction.
  const bool tf2 = (Reg(s, sfr::kT2con) & t2con::kTf2) != 0;
  TickCycles(s, 1);
  if (!tf2 && (Reg(s, sfr::kT2con) & t2con::kTf2) != 0) polled |= kTimer2Request;
  return polled;
}

void SamplePins(State& s, unsigned port) {
  Settle(s);
  PeripheralState& p = s.periph;
  p.quiet = 0;
  const auto pins = Byte(Reg(s, port == 1 ? sfr::kP1 : sfr::kP3) & Drive(s, port));
  uint8_t& last = port == 1 ? p.p1Pins : p.p3Pins;
  const auto falling = Byte(last & ~pins);
  last = pins;
  if (port == 3) {
    // P3.2-P3.5 are edges 0-3.
    p.edgesNew |= Byte(falling >> 2 & 0x0F);
  } else {
    p.edgesNew |= Byte((falling & (kT2Pin | kT2exPin)) << 4);
  }
  RefreshActive(s);
}
void RefreshActive(State& s) {
  const PeripheralState& p = s.periph;
  const uint8_t tc = Reg(s, sfr::kTcon);
  // A level-triggered INT flag follows its pin while either is low or set.
  const bool levelLow =
      ((tc & tcon::kIt0) == 0 && ((p.p3Pins & kInt0Pin) == 0 || (tc & tcon::kIe0) != 0)) ||
      ((tc & tcon::kIt1) == 0 && ((p.p3Pins & kInt1Pin) == 0 || (tc & tcon::kIe1) != 0));
  s.periph.active = (tc & (tcon::kTr0 | tcon::kTr1)) != 0 ||
                    (Reg(s, sfr::kT2con) & t2con::kTr2) != 0 || (Reg(s, sfr::kIe) & kEa) != 0 ||
                    p.txLeft != 0 || p.rxLeft != 0 || (p.edgesNew | p.edgesSeen) != 0 ||
                    (Reg(s, sfr::kPcon) & (pcon::kIdl | pcon::kPd)) != 0 || levelLow;
}

bool EnterInterrupt(State& s, uint16_t& pc, uint8_t sampled) {
  const uint8_t ie = Reg(s, sfr::kIe);
  if ((ie & kEa) == 0) return false;
  const auto due = Byte(sampled & InterruptRequests(s) & ie & kSources);
  if (due == 0) return false;
  PeripheralState& p = s.periph;
  const uint8_t high = Byte(due & Reg(s, sfr::kIp));
  uint8_t pick = 0, level = 0;
  if (high != 0 && (p.inService & 2) == 0) {
    pick = high;
    level = 2;
  } else if (p.inService == 0) {
    pick = due;
    level = 1;
  } else {
    return false;
  }
  const auto source = static_cast<unsigned>(__builtin_ctz(pick));
  uint8_t& tc = Reg(s, sfr::kTcon);
  // The timer flags are cleared on entry, the INT flags when edge-triggered.
  static constexpr uint8_t kCleared[6] = {tcon::kIe0, tcon::kTf0, tcon::kIe1, tcon::kTf1, 0, 0};
  static constexpr uint8_t kEdge[6] = {tcon::kIt0, 0, tcon::kIt1, 0, 0, 0};
  if (kCleared[source] != 0 && (kEdge[source] == 0 || (tc & kEdge[source]) != 0))
    tc = Byte(tc & ~kCleared[source]);
  uint8_t& sp = Reg(s, sfr::kSp);
  s.iram[++sp] = Byte(pc);
  s.iram[++sp] = Byte(pc >> 8);
  pc = static_cast<uint16_t>(0x03 + 8 * source);
  p.inService |= level;
  ++p.interrupts;
  Reg(s, sfr::kPcon) &= Byte(~pcon::kIdl);
  RefreshActive(s);
  return true;
}

void ReturnFromInterrupt(State& s) {
  PeripheralState& p = s.periph;
  p.inService = Byte((p.inService & 2) != 0 ? p.inService & ~2u : 0);
  p.holdOff = true;
}

void ResetPeripherals(State& s) {
  PeripheralState& p = s.periph;
  p.inService = 0;
  p.holdOff = false;
  p.entryDue = 0;
  p.owed = 0;
  p.quiet = 0;
  p.edgesNew = 0;
  p.edgesSeen = 0;
  p.txLeft = 0;
  p.rxLeft = 0;
  p.p1Pins = Byte(Reg(s, sfr::kP1) & Drive(s, 1));
  p.p3Pins = Byte(Reg(s, sfr::kP3) & Drive(s, 3));
  SamplePins(s, 3);
}

bool OfferFrame(State& s, uint16_t frame) {
  Settle(s);
  PeripheralState& p = s.periph;
  p.quiet = 0;
  if ((Reg(s, sfr::kScon) & scon::kRen) == 0 || p.rxLeft != 0) return false;
  p.rxFrame = frame;
  p.rxLeft = FrameUnits(s, (Reg(s, sfr::kT2con) & t2con::kRclk) != 0);
  RefreshActive(s);
  return true;
}

}  // namespace zq::isa8051::detail
