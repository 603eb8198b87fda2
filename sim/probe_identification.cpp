// Identification and settings: serial number, version text, and the last
// IniSystem, communication-style and voltage-and-LED settings received.
#include <algorithm>

#include "probe.h"

namespace zq::sim {

bool RespondIdentification(Model& model, std::span<const uint8_t> f, Answer& a) {
  IdentModel& m = model.ident;
  auto refuseUnlessLength = [&](std::size_t n) { return ExpectLength(f, n, a); };
  switch (f[0]) {
    case 0x72:  // HardwareValidate
      refuseUnlessLength(1);
      return true;
    case 0x73:  // GetSerialID
      if (refuseUnlessLength(1)) a.reply.assign(m.serial.begin(), m.serial.end());
      return true;
    case 0x17:  // GetEmulatorVer: the text comes without an acknowledge byte
      a.acknowledged = false;
      a.reply.assign(m.version.begin(), m.version.end());
      return true;
    case 0x71:  // IniSystem
      if (refuseUnlessLength(11)) {
        m.iniSystem.emplace();
        std::copy(f.begin() + 1, f.end(), m.iniSystem->begin());
      }
      return true;
    case 0x30:  // COMMUStyleSet
      if (refuseUnlessLength(2)) m.commStyle = f[1];
      return true;
    case 0x70:  // SetVolAndLed
      if (refuseUnlessLength(2)) m.volAndLed = f[1];
      return true;
    default:
      return false;
  }
}

}  // namespace zq::sim
