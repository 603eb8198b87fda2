/* A timer 0 interrupt handler that calls a C function while main runs a
 * loop two functions deep: what a stop inside the handler unwinds through. */
#include <8052.h>

volatile unsigned char ticks;
volatile unsigned int spins;
volatile unsigned char calls;
unsigned char last_tick;

unsigned char count_tick(unsigned char t) {
  calls++; /* @in_count */
  last_tick = t;
  return t + 1;
}

void t0_isr(void) __interrupt(1) {
  ticks = count_tick(ticks); /* @isr_call */
  P1 = ticks;                /* @isr_after */
}

static void spin(void) {
  for (;;) {
    spins++; /* @spin */
  }
}

static void run(void) {
  spin(); /* @call_spin */
}

void main(void) {
  TMOD = 0x02; /* timer 0 in mode 2: an overflow every 256 machine cycles */
  TH0 = 0x00;
  TL0 = 0x00;
  ET0 = 1;
  EA = 1;
  TR0 = 1;
  run(); /* @call_run */
}
