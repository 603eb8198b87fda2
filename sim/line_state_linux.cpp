// Reading the host's line settings from the master side, including rates
// set through the arbitrary-rate interface. A file of its own because
// <asm/termbits.h> and <termios.h> define the same names differently.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace zq::sim {

struct LineState {
  uint32_t baud;
  uint32_t iflag;
  uint32_t oflag;
  uint32_t cflag;
  uint32_t lflag;
};

LineState ReadLineState(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return {};
  return {t.c_ospeed, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
}

}  // namespace zq::sim
