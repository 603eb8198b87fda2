// The installed serial.h includes this header, which its package does not ship.
#include <stdint.h>
