// The simulator's records in the codec (codec.h): the model, faults and the
// frame log, so that a remote simulator is driven in the same terms as a
// local one.
//
// Each record lists all its fields once, in declaration order, through
// Fields(); leaving one out does not compile. A new sub-record of Model gets
// a Visit overload here and its member joins Model's Visit.
#pragma once

#include "codec.h"
#include "model.h"
#include "simulator.h"

namespace zq::isa8051 {

template <class Ar>
void Visit(Ar& ar, PeripheralState& p) {
  sim::codec::Fields(ar, p, p.drive, p.p1Pins, p.p3Pins, p.edgesNew, p.edgesSeen, p.inService,
                     p.holdOff, p.active, p.txFrame, p.rxFrame, p.txLeft, p.rxLeft, p.sent,
                     p.interrupts, p.owed, p.quiet, p.entryDue);
}

template <class Ar>
void Visit(Ar& ar, State& s) {
  sim::codec::Fields(ar, s, s.pc, s.iram, s.sfr, s.sfrReset, s.cycles, s.periph);
}

}  // namespace zq::isa8051

namespace zq::sim {

template <class Ar>
void Visit(Ar& ar, IdentModel& m) {
  codec::Fields(ar, m, m.serial, m.version, m.iniSystem, m.commStyle, m.volAndLed);
}

template <class Ar>
void Visit(Ar& ar, MemoryModel& m) {
  codec::Fields(ar, m, m.code, m.xdata, m.area, m.streamMode, m.streamAddress);
}

template <class Ar>
void Visit(Ar& ar, HaltRequest& h) {
  codec::Fields(ar, h, h.value, h.block, h.firstByte, h.secondByte);
}

template <class Ar>
void Visit(Ar& ar, WatchStop& w) {
  codec::Fields(ar, w, w.slot, w.access, w.space, w.address);
}

template <class Ar>
void Visit(Ar& ar, CpuModel& m) {
  codec::Fields(ar, m, m.running, m.atBreakpoint, m.watchStop, m.core, m.haltDelayMs, m.haltAck,
                m.lastHalt, m.resets, m.steps, m.iram);
}

template <class Ar>
void Visit(Ar& ar, Breakpoint& b) {
  codec::Fields(ar, b, b.head0, b.head1, b.head2, b.value0, b.value1, b.tail);
}

template <class Ar>
void Visit(Ar& ar, BreakpointModel& m) {
  codec::Fields(ar, m, m.slots, m.ocdsWords, m.ocdsCount, m.ocdsBatches);
}

template <class Ar>
void Visit(Ar& ar, JtagModel& m) {
  codec::Fields(ar, m, m.idcode, m.ir, m.dr, m.resets);
}

template <class Ar>
void Visit(Ar& ar, Model& m) {
  codec::Fields(ar, m, m.ident, m.memory, m.cpu, m.breakpoints, m.jtag);
}

template <class Ar>
void Visit(Ar& ar, Fault& f) {
  codec::Fields(ar, f, f.kind, f.opcode, f.skip, f.times, f.ackByte, f.replyBytes, f.delay,
                f.extra);
}

template <class Ar>
void Visit(Ar& ar, LineState& l) {
  codec::Fields(ar, l, l.baud, l.iflag, l.oflag, l.cflag, l.lflag);
}

template <class Ar>
void Visit(Ar& ar, ReceivedFrame& f) {
  codec::Fields(ar, f, f.bytes, f.line);
}

// Compiled once on every platform, so that a record that outgrew its Visit
// overload fails every build, not only the Windows one.
std::vector<uint8_t> EncodeModel(const Model& model);
bool DecodeModel(const std::vector<uint8_t>& bytes, Model& model);

}  // namespace zq::sim
