/* Seventy functions: a linker map long enough that its code area goes on
 * over several pages. */
volatile unsigned char sink;

#define F(n) \
  void f##n(void) { sink += n; }
#define F10(d) F(d##0) F(d##1) F(d##2) F(d##3) F(d##4) F(d##5) F(d##6) F(d##7) F(d##8) F(d##9)
F10(1) F10(2) F10(3) F10(4) F10(5) F10(6) F10(7)

void main(void) {
  f10();
  f79();
  for (;;) {
  }
}
