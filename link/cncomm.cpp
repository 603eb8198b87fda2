// The platform-independent part of CnComm: construction, destruction and the
// steps of Open. The steps themselves are in one file per platform.
#include "cncomm.h"

#include "net_address.h"
#include "open_failure.h"

namespace zq {

namespace link {
namespace {

// Like errno: one per thread, so that calls on other threads never mix in.
thread_local OpenFailure t_lastOpenFailure = OpenFailure::kNone;

// A step that failed without saying why gets its usual reason.
void NoteFailure(OpenFailure usual) {
  if (t_lastOpenFailure == OpenFailure::kNone) t_lastOpenFailure = usual;
}

}  // namespace

OpenFailure LastOpenFailure() noexcept { return t_lastOpenFailure; }

void SetLastOpenFailure(OpenFailure failure) noexcept { t_lastOpenFailure = failure; }

const char* OpenFailureText(OpenFailure failure) noexcept {
  switch (failure) {
    case OpenFailure::kNone:
      return "opened";
    case OpenFailure::kMissing:
      return "no such device";
    case OpenFailure::kBusy:
      return "busy (held by another program)";
    case OpenFailure::kNotPermitted:
      return "permission denied";
    case OpenFailure::kNotATerminal:
      return "not a serial port";
    case OpenFailure::kNameTooLong:
      return "name too long";
    case OpenFailure::kTooManyFiles:
      return "too many open files";
    case OpenFailure::kControllingTerminal:
      return "this program's own terminal";
    case OpenFailure::kRefused:
      return "settings refused (baud rate)";
    case OpenFailure::kBadName:
      return "not a network port name (rfc2217://HOST:PORT or socket://HOST:PORT)";
    case OpenFailure::kUnresolved:
      return "host name not resolved";
    case OpenFailure::kConnectionRefused:
      return "connection refused";
    case OpenFailure::kTimedOut:
      return "timed out";
    case OpenFailure::kSilentServer:
      return "no answer to the RFC 2217 negotiation";
    case OpenFailure::kClosedByServer:
      return "closed by the server";
    case OpenFailure::kServerDevice:
      return "the server could not open its serial device";
    case OpenFailure::kNotRfc2217:
      return "the server does not speak RFC 2217";
    case OpenFailure::kOther:
      break;
  }
  return "could not be opened";
}

}  // namespace link

// During construction and destruction the calls reach this class's own
// operations; the qualification says so.
CnComm::CnComm() { CnComm::Init(); }

CnComm::~CnComm() {
  CnComm::Close();
  CnComm::Uninit();
}

bool CnComm::Open(uint32_t portNumber, uint32_t baudRate) {
  using link::OpenFailure;
  link::SetLastOpenFailure(OpenFailure::kNone);
  if (portNumber < kFirstPort || portNumber > kLastPort) {
    link::SetLastOpenFailure(OpenFailure::kMissing);
    return false;
  }
  if (IsOpen()) Close();
  // The number is in range here: only a device path longer than the
  // platform's paths can fail.
  if (!FormatDeviceName(portNumber)) {
    link::SetLastOpenFailure(OpenFailure::kNameTooLong);
    return false;
  }
  // A network port name reaches the far port through its server; the rest
  // of the channel then hands every operation to that connection.
  if (link::IsNetworkPortName(deviceName_)) return net_.Open(deviceName_, baudRate);
  if (!OpenHandle()) {
    link::NoteFailure(OpenFailure::kOther);
    return false;
  }
  if (!ConfigureLine(baudRate)) {
    link::NoteFailure(OpenFailure::kRefused);
    Close();
    return false;
  }
  if (!ConfigureDriver()) {
    link::NoteFailure(OpenFailure::kOther);
    Close();
    return false;
  }
  return true;
}

}  // namespace zq
