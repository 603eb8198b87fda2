/* Locals SDCC overlays in the small model: a function that calls nothing
 * keeps its locals in the overlay segment, and the .cdb places them by
 * address records alone (no symbol records): their types are read from
 * the declarations below. Also: a bit global, a struct of bit fields, and
 * a string with escapes. */
#include <stdint.h>

#define NAME_LENGTH 3

typedef struct reading reading_t;
struct reading {
  int value;
  unsigned char flags;
};

struct status {
  unsigned ready : 1;
  unsigned mode : 3;
  unsigned error : 2;
};

__xdata int samples[8];
__xdata reading_t readings[2];
__code const char banner[] = "ok\r\n"; /* @banner */ /* sent at 25 °C */
struct status g_status;
__bit g_ready;
volatile uint8_t g_sink;

int sum_xdata(__xdata int *from, unsigned char count) {
  __xdata int *p = from;
  unsigned char n;
  long acc = 0;
  int first = *from, last = 0;
  uint8_t odd = 0, even = 0;
  reading_t best;
  __code const char *text = banner;
  char tag[NAME_LENGTH];
  unsigned char window[4];
  best.value = 0;
  best.flags = 0;
  for (n = 0; n < count; n++) {
    acc += *p;
    if (*p & 1) {
      odd++;
    } else {
      even++;
    }
    if (*p > best.value) {
      best.value = *p;
      best.flags = n;
    }
    window[n & 3] = (unsigned char)*p;
    last = *p;
    p++;
  }
  tag[0] = text[0];
  tag[1] = text[1];
  tag[2] = window[1];
  g_sink = tag[0]; /* @sum_done */
  return (int)(acc + first + last + odd + even + best.value + tag[2]);
}

void main(void) {
  unsigned char i;
  int total;
  for (i = 0; i < 8; i++) {
    samples[i] = i * 3 + 1;
  }
  g_status.ready = 1;
  g_status.mode = 5;
  g_status.error = 2;
  g_ready = 1;
  total = sum_xdata(samples, 8); /* @call_sum */
  readings[0].value = total;
  for (;;) { /* @spin */
    g_sink++;
  }
}
