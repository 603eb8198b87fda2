/* blink: the sample image of scripts/demo. Toggles P1.0 with a delay loop
 * and walks a pattern table in code memory out on port 2.
 * Built with: sdcc -mmcs51 -o blink.hex blink.c */
#include <8051.h>

__code const unsigned char pattern[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                                        0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00};

static void delay(unsigned int n) {
  while (n--) {
  }
}

void main(void) {
  unsigned char i = 0;
  for (;;) {
    P1_0 = !P1_0;
    P2 = pattern[i];
    i = (i + 1) & 15;
    delay(20000);
  }
}
