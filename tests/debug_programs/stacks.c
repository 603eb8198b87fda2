/* The frames a stack walk goes through, built in the small, large and
 * stack-auto models: recursion in a reentrant function with its locals and
 * a parameter on the stack, printf calling putchar through the library's
 * code (which has no debug records), and a timer 0 handler calling a C
 * function while main loops two calls deep. */
#include <8052.h>
#include <stdio.h>

volatile unsigned char ticks;
volatile unsigned int spins;
unsigned char out[16];
unsigned char out_n;
int total;

int sum_r(const int* p, unsigned char n) __reentrant {
  int rest;
  int here[2];
  here[0] = *p;
  here[1] = n;
  if (n == 1) {
    return here[0]; /* @sum_base */
  }
  rest = sum_r(p + 1, n - 1); /* @sum_recurse */
  return here[0] + rest;
}

/* What printf writes through: kept in memory, no UART needed. */
int putchar(int c) {
  out[out_n & 15] = (unsigned char)c; /* @in_putchar */
  out_n++;
  return c;
}

unsigned char count_tick(unsigned char t) {
  return t + 1; /* @in_count */
}

void t0_isr(void) __interrupt(1) {
  ticks = count_tick(ticks); /* @isr_call */
}

static void spin(void) {
  for (;;) {
    spins++; /* @spin */
  }
}

static void run(void) {
  spin(); /* @call_spin */
}

const int values[4] = {5, 7, 11, 13};

void main(void) {
  int v[4];
  v[0] = values[0];
  v[1] = values[1];
  v[2] = values[2];
  v[3] = values[3];
  total = sum_r(v, 4);   /* @call_sum */
  printf("%d\n", total); /* @call_printf */
  TMOD = 0x02; /* timer 0 in mode 2: an overflow every 256 machine cycles */
  TH0 = 0x00;
  TL0 = 0x00;
  ET0 = 1;
  EA = 1;
  TR0 = 1;
  run(); /* @call_run */
}
