/* The bare termios floor: only the system calls an exchange needs. */
#include "termios_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

int termios_floor_exchange(const char* path, unsigned char command) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = -1;
    struct termios t;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        if (tcsetattr(fd, TCSANOW, &t) == 0 && tcflush(fd, TCIOFLUSH) == 0 &&
            write(fd, &command, 1) == 1) {
            struct pollfd p = {fd, POLLIN, 0};
            unsigned char ack;
            if (poll(&p, 1, 250) == 1 && read(fd, &ack, 1) == 1) result = ack;
        }
        tcflush(fd, TCIOFLUSH);
    }
    close(fd);
    return result;
}
