/* What the modules of the shapes program share. */
#ifndef SHAPES_H
#define SHAPES_H

struct point {
  int x;
  int y;
  char tag;
};

struct rect {
  struct point a;
  struct point b;
  unsigned char colour[3];
};

int scale(int v, unsigned char k);
unsigned char area_of(__xdata struct rect* r);

#endif
