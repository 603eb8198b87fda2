/* hello: the serial-port sample of scripts/demo. Prints numbered lines
 * through the serial port (mode 1, 9600 baud from timer 1 at 11.0592 MHz)
 * with printf over a putchar that writes SBUF and waits on TI, for ever.
 * Built with: sdcc -mmcs51 -o hello.hex hello.c */
#include <8052.h>
#include <stdio.h>

__xdata unsigned int lines;

int putchar(int c) {
  SBUF = (unsigned char)c;
  while (!TI) {
  }
  TI = 0;
  return c;
}

void main(void) {
  TMOD = 0x20;
  TH1 = 0xFD;
  TL1 = 0xFD;
  TR1 = 1;
  SCON = 0x50;
  for (lines = 0;; ++lines) printf("hello from the 8051, line %u\n", lines);
}
