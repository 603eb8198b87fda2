/* Recursion on the stack (reentrant functions keep their locals and
 * arguments there) and an interrupt handler driven by timer 0. */
#include <8052.h>

volatile unsigned char ticks;
unsigned int fact_result;

unsigned int fact(unsigned char n) __reentrant {
  unsigned int r;
  if (n <= 1) {
    r = 1; /* @base */
  } else {
    r = n * fact(n - 1); /* @recurse */
  }
  return r;
}

int depth_sum(int level, int acc) __reentrant {
  int here = acc + level;
  if (level == 0) {
    return here; /* @sum_base */
  }
  return depth_sum(level - 1, here);
}

void timer0_isr(void) __interrupt(1) {
  ticks++; /* @isr */
}

/* Never returns: what next steps over until Ctrl-C. */
static void park(void);

void main(void) {
  int s;
  fact_result = fact(5); /* @call_fact */
  s = depth_sum(3, 100);
  fact_result += (unsigned int)s;
  TMOD = 0x02;
  TH0 = 0x00;
  TL0 = 0x00;
  ET0 = 1;
  EA = 1;
  TR0 = 1;
  for (;;) { /* @wait */
    if (ticks > 2) break;
  }
  EA = 0;
  park(); /* @park */
}

static void park(void) {
  for (;;) {
  }
}
