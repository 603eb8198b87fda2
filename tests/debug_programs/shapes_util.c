/* The second module: a function with parameters and locals, a static. */
#include "shapes.h"

static int calls;

int scale(int v, unsigned char k) {
  int r = v * k;
  calls++; /* @in_scale */
  return r;
}

unsigned char area_of(__xdata struct rect* r) {
  int w = r->b.x - r->a.x;
  int h = r->b.y - r->a.y; /* @h_line */
  calls++;
  return (unsigned char)(w * h / 8); /* @area_return */
}
