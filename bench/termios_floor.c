/* The bare termios floor: only the system calls an exchange needs. */
#include "termios_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

/* Opens, locks, makes the line raw 8N1 at 115200 and purges it; -1 on any
 * failure. */
static int open_raw(const char* path, int flags) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) return -1;
    struct termios t;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        if (tcsetattr(fd, TCSANOW, &t) == 0 && tcflush(fd, TCIOFLUSH) == 0) return fd;
    }
    close(fd);
    return -1;
}

static void close_purged(int fd) {
    tcflush(fd, TCIOFLUSH);
    close(fd);
}

int termios_floor_exchange(const char* path, unsigned char command) {
    int fd = open_raw(path, O_NONBLOCK);
    if (fd < 0) return -1;
    int result = -1;
    if (write(fd, &command, 1) == 1) {
        struct pollfd p = {fd, POLLIN, 0};
        unsigned char ack;
        if (poll(&p, 1, 250) == 1 && read(fd, &ack, 1) == 1) result = ack;
    }
    close_purged(fd);
    return result;
}

/* Reads exactly n bytes, waiting in poll; 0 on success. */
static int read_all(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 250) != 1) return -1;
        ssize_t got = read(fd, p, n);
        if (got <= 0) return -1;
        p += got;
        n -= (size_t)got;
    }
    return 0;
}

/* One frame and its acknowledge (and reply). */
static int exchange(int fd, const unsigned char* frame, size_t length, unsigned char* reply,
                    size_t replyLength) {
    unsigned char ack;
    if (write(fd, frame, length) != (ssize_t)length) return -1;
    if (read_all(fd, &ack, 1) != 0 || ack != 3) return -1;
    return replyLength == 0 ? 0 : read_all(fd, reply, replyLength);
}

int termios_floor_stream_read(const char* path, unsigned char* buffer, unsigned total) {
    int fd = open_raw(path, 0);
    if (fd < 0) return -1;
    const unsigned char start[] = {0x89, 0, 0, 4};
    const unsigned char end[] = {0x89, 0, 0, 0};
    int result = exchange(fd, start, sizeof start, NULL, 0);
    for (unsigned done = 0; result == 0 && done < total;) {
        const unsigned n = total - done < 60 ? total - done : 60;
        const unsigned char block[] = {0x8A, (unsigned char)n};
        result = exchange(fd, block, sizeof block, buffer + done, n);
        done += n;
    }
    if (exchange(fd, end, sizeof end, NULL, 0) != 0) result = -1;
    close_purged(fd);
    return result;
}
