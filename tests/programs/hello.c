/* Prints through the serial port (mode 1, 9600 baud at 11.0592 MHz from
 * timer 1) with printf over a putchar that writes SBUF and waits on TI, as
 * SDCC's own test framework does; then echoes what it receives, lower-case
 * letters raised, until it receives a '.'. */
#include <8052.h>
#include <stdio.h>

#include "program.h"

int putchar(int c) {
  SBUF = (uint8_t)c;
  while (!TI) {
  }
  TI = 0;
  return c;
}

void main(void) {
  uint8_t c;
  TMOD = 0x20;
  TH1 = 0xFD;
  TL1 = 0xFD;
  TR1 = 1;
  SCON = 0x50; /* mode 1, REN */
  printf("Hello from the 8051, %d + %d = %d\n", 2, 3, 2 + 3);
  do {
    while (!RI) {
    }
    RI = 0;
    c = SBUF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    putchar(c);
  } while (c != '.');
  done();
}
