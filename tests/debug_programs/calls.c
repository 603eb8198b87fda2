/* Parameters of each kind SDCC passes, for where a stop in a function
 * shows them in their homes: in DPL kept there, moved to a register, to
 * internal or external RAM (its address taken), a long in DPL, DPH, B and
 * A, a loop at the body's start, a reentrant function with locals on the
 * stack; and calls through function pointers, which SDCC makes by a local
 * call to a PUSH, PUSH, RET that jumps to the pointer's target. */
typedef unsigned char (*op_t)(unsigned char);

volatile unsigned char sink;

unsigned char twice(unsigned char v) {
  return v * 2; /* @twice */
}

unsigned char addr_taken(unsigned char v) {
  unsigned char* p = &v;
  return *p + 1;
}

long wide(long a, int b) {
  return a + b;
}

unsigned char loopy(unsigned char n) {
  while (n) {
    sink++;
    n--;
  }
  return sink;
}

int many_locals(int a) __reentrant {
  volatile int x[4];
  x[0] = a;
  x[1] = a + 1;
  return x[0] + x[1];
}

op_t ops[2] = {twice, addr_taken};

void main(void) {
  op_t f = ops[0];
  sink = f(3);         /* @call_pointer */
  sink = ops[1](4);    /* @call_element */
  sink = twice(sink);  /* @after_pointers */
  sink = (unsigned char)wide(100000L, 7);
  sink = loopy(3);
  sink = (unsigned char)many_locals(5); /* @after_loopy */
  for (;;) {
  }
}
