// The platform-independent part of CnComm: construction, destruction and the
// steps of Open. The steps themselves are in one file per platform.
#include "cncomm.h"

namespace zq {

// During construction and destruction the calls reach this class's own
// operations; the qualification says so.
CnComm::CnComm() { CnComm::Init(); }

CnComm::~CnComm() {
  CnComm::Close();
  CnComm::Uninit();
}

bool CnComm::Open(uint32_t portNumber, uint32_t baudRate) {
  if (portNumber < kFirstPort || portNumber > kLastPort) return false;
  if (IsOpen()) Close();
  if (!FormatDeviceName(portNumber)) return false;
  if (!OpenHandle()) return false;
  if (!ConfigureLine(baudRate) || !ConfigureDriver()) {
    Close();
    return false;
  }
  return true;
}

}  // namespace zq
