/* A loop over a line with a breakpoint whose condition never holds: what a
 * conditional breakpoint costs at each arrival. */
volatile unsigned int i;
volatile unsigned char stage;

void main(void) {
  for (i = 0; i < 1000; i++) {
    stage++; /* @hit */
  }
  stage = 0; /* @done */
  for (;;) {
  }
}
