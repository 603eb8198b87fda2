/* The serial port's transmitter in modes 1, 2 and 3 with timer 1 (with and
 * without SMOD) and timer 2 as baud sources: a few bytes each, TI awaited
 * after every one, TB8 set for some of the 9-bit frames. The results say how
 * many frames went out in each setting. */
#include <8052.h>

#include "program.h"

struct results {
  uint8_t sent[4];
};
struct results RESULTS r;

static void send(uint8_t c, uint8_t at) {
  SBUF = c;
  while (!TI) {
  }
  TI = 0;
  ++r.sent[at];
}

void main(void) {
  clear((__xdata uint8_t*)&r, sizeof r);
  TMOD = 0x20;
  TH1 = 0xFD;
  TL1 = 0xFD;
  TR1 = 1;
  SCON = 0x40; /* mode 1, timer 1 */
  send('a', 0);
  send('b', 0);
  PCON |= 0x80; /* SMOD */
  SCON = 0xC0;  /* mode 3 */
  TB8 = 1;
  send('c', 1);
  TB8 = 0;
  send('d', 1);
  SCON = 0x80; /* mode 2 */
  send('e', 2);
  PCON &= 0x7F;
  send('f', 2);
  RCAP2H = 0xFF; /* mode 1 at timer 2's rate */
  RCAP2L = 0xDC;
  TH2 = 0xFF;
  TL2 = 0xDC;
  T2CON = 0x34;
  SCON = 0x40;
  send('g', 3);
  send('\n', 3);
  done();
}
