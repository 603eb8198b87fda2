/* The least a host can do for one acknowledged one-byte exchange. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Open, lock, raw 8N1 at 115200, purge, write `command`, wait for one byte,
 * read it, purge, close. Returns the byte read, or -1. */
int termios_floor_exchange(const char* path, unsigned char command);

/* The streamed block read of `total` bytes from address 0 with the same
 * frames as the library's, on blocking system calls and nothing else.
 * Returns 0 when every block was acknowledged and delivered. */
int termios_floor_stream_read(const char* path, unsigned char* buffer, unsigned total);

#ifdef __cplusplus
}
#endif
