// Reading the host's line settings from the master side, including rates
// set through the arbitrary-rate interface. A file of its own because
// <asm/termbits.h> and <termios.h> define the same names differently.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "line_state.h"

namespace zq::sim {

LineState ReadLineState(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return {};
  return {t.c_ospeed, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
}

}  // namespace zq::sim
