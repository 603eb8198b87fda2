/* Interrupts of both levels and the serial port: timer 0 (mode 2, low
 * priority) interrupts main until its handler has run a set number of
 * times; the handler waits inside itself until timer 1 (mode 1, high
 * priority) has nested into it; INT0 by falling edge and INT1 by level are
 * raised by the program's own writes to P3.2 and P3.3; then a text goes
 * out through the serial port in mode 1 at timer 2's baud rate by a
 * putchar that waits on TI. Every result is independent of the exact
 * interrupt latency, so that it can be compared with s51's. */
#include <8052.h>

#include "program.h"

struct results {
  uint8_t t0_entries;
  uint8_t t1_entries;
  uint8_t nested;   /* timer 1 entries seen from inside timer 0's handler */
  uint8_t int0_entries;
  uint8_t int1_entries;
  uint8_t order[16]; /* which handler ran, in order */
  uint8_t order_at;
  uint8_t sent;
};
struct results RESULTS r;

static volatile uint8_t t1_count;

static void log_entry(uint8_t who) {
  if (r.order_at < sizeof r.order) r.order[r.order_at++] = who;
}

void timer0_isr(void) __interrupt(1) {
  uint8_t before = t1_count;
  ++r.t0_entries;
  log_entry(0x10);
  if (r.t0_entries == 4) {
    TR0 = 0; /* exactly four entries, however long main takes to see them */
    TF0 = 0;
  }
  if (r.t0_entries == 2) {
    TL1 = 0xF0; /* timer 1 overflows soon, inside this handler */
    TH1 = 0xFF;
    TR1 = 1;
    while (t1_count == before) {
    }
    r.nested = 1;
  }
}

void timer1_isr(void) __interrupt(3) {
  TR1 = 0;
  ++t1_count;
  ++r.t1_entries;
  log_entry(0x30);
}

void int0_isr(void) __interrupt(0) {
  ++r.int0_entries;
  log_entry(0x00);
}

void int1_isr(void) __interrupt(2) {
  ++r.int1_entries;
  log_entry(0x20);
  EX1 = 0;
  P3_3 = 1; /* the level goes away once handled */
}

static void send(char c) {
  SBUF = c;
  while (!TI) {
  }
  TI = 0;
  ++r.sent;
}

void main(void) {
  const char* text = "Hi!\n";
  clear((__xdata uint8_t*)&r, sizeof r);
  TMOD = 0x12; /* timer 1 mode 1, timer 0 mode 2 */
  TH0 = 0x00;
  TL0 = 0x00;
  PT1 = 1;
  IT0 = 1;
  IT1 = 0;
  ET0 = 1;
  ET1 = 1;
  EX0 = 1;
  EX1 = 1;
  EA = 1;
  TR0 = 1;
  while (r.t0_entries < 4) {
  }
  P3_2 = 0; /* a falling edge on INT0 */
  P3_2 = 1;
  while (r.int0_entries == 0) {
  }
  P3_3 = 0; /* INT1 held low until its handler releases it */
  while (r.int1_entries == 0) {
  }
  EA = 0;
  /* 9600 baud at 11.0592 MHz from timer 2. */
  RCAP2H = 0xFF;
  RCAP2L = 0xDC;
  TH2 = 0xFF;
  TL2 = 0xDC;
  T2CON = 0x34;
  SCON = 0x50;
  while (*text) send(*text++);
  done();
}
