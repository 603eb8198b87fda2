/* A busy wait as programs write one: what `next` runs over at full speed. */
void delay(unsigned int n) {
  while (n--) {
    __asm nop __endasm;
  }
}

volatile unsigned char stage;

void main(void) {
  stage = 1;
  delay(20000); /* @delay */
  stage = 2;
  for (;;) {
  }
}
