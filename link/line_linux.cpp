#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <cstring>
#include <utility>

#include "line.h"

namespace zq {
namespace {

static_assert(sizeof(termios2) <= sizeof(LineSettings::raw));

// The rates with a speed code of their own; any other goes as BOTHER with
// the rate itself, which the kernel hands to the driver as it is.
unsigned StandardCode(uint32_t baudRate) {
  static constexpr std::array<std::pair<uint32_t, unsigned>, 30> kCodes{{
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  }};
  for (const auto& [rate, code] : kCodes) {
    if (rate == baudRate) return code;
  }
  return BOTHER;
}

}  // namespace

bool ReadLine(int fd, LineSettings* line) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  std::memcpy(line->raw, &t, sizeof t);
  return true;
}

bool WriteProbeLine(int fd, LineSettings* line, uint32_t baudRate) {
  if (baudRate == 0) return false;
  termios2 t{};
  std::memcpy(&t, line->raw, sizeof t);
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                      IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  t.c_iflag |= IGNBRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  // CLOCAL: a missing carrier never gates the line, as on a Windows port.
  t.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  const unsigned code = StandardCode(baudRate);
  t.c_cflag |= CS8 | CREAD | CLOCAL | code | (code << IBSHIFT);
  t.c_ispeed = baudRate;
  t.c_ospeed = baudRate;
  // One byte satisfies a read; with O_NONBLOCK an empty queue then reads as
  // EAGAIN and a hang-up as 0 or EIO, so the three cases stay apart.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  std::memcpy(line->raw, &t, sizeof t);
  return true;
}

}  // namespace zq
