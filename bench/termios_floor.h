/* The least a host can do for one acknowledged one-byte exchange. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Open, lock, raw 8N1 at 115200, purge, write `command`, wait for one byte,
 * read it, purge, close. Returns the byte read, or -1. */
int termios_floor_exchange(const char* path, unsigned char command);

#ifdef __cplusplus
}
#endif
