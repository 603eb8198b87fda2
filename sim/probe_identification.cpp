// Identification and settings: serial number, version text, and the last
// IniSystem, communication-style and voltage-and-LED settings received.
#include <algorithm>

#include "commands/opcodes.h"
#include "probe.h"

namespace zq::sim {

bool RespondIdentification(Model& model, std::span<const uint8_t> f, Answer& a) {
  IdentModel& m = model.ident;
  auto refuseUnlessLength = [&](std::size_t n) { return ExpectLength(f, n, a); };
  switch (f[0]) {
    case op::kHardwareValidate:
      refuseUnlessLength(1);
      return true;
    case op::kGetSerialID:
      if (refuseUnlessLength(1)) a.reply.assign(m.serial.begin(), m.serial.end());
      return true;
    case op::kGetEmulatorVer:  // the text comes without an acknowledge byte
      a.acknowledged = false;
      a.reply.assign(m.version.begin(), m.version.end());
      return true;
    case op::kIniSystem:
      if (refuseUnlessLength(11)) {
        m.iniSystem.emplace();
        std::copy(f.begin() + 1, f.end(), m.iniSystem->begin());
      }
      return true;
    case op::kCommuStyleSet:
      if (refuseUnlessLength(2)) m.commStyle = f[1];
      return true;
    case op::kSetVolAndLed:
      if (refuseUnlessLength(2)) m.volAndLed = f[1];
      return true;
    default:
      return false;
  }
}

}  // namespace zq::sim
