/* What the debugger shows of a program's data: bit-fields (signed, across
 * a byte, and a _Bool one of no recorded type), pointers of each space to
 * scalars and to structs, a null pointer, one whose tag names no space and
 * one whose struct would run past the end of internal RAM, string
 * literals, and the SFRs and sbits of 8052.h, which are no globals of the
 * program. The markers name the lines the tests stop at. */
#include <8052.h>

struct flags {
  unsigned char ready : 1;
  unsigned char mode : 3;
  unsigned char level : 4;
  int count;
  unsigned int wide : 10;
  signed int delta : 5;
  _Bool armed : 1; /* SDCC records no type for it */
};

struct node {
  int value;
  struct node* next;
};

struct flags g_flags;
struct node g_first;
struct node g_second;
struct node* g_head;
struct node* g_null;
struct node* g_edge;
__xdata int g_x = 5;
__xdata int* g_xp;
__idata unsigned char g_i;
__idata unsigned char* g_ip;
__code const char* g_msg;
char* g_bad;
void* g_void;
__sbit __at(0x94) LED;

static unsigned char total(struct node* n) {
  unsigned char sum = 0;
  while (n) {
    sum += (unsigned char)n->value; /* @total_add */
    n = n->next;
  }
  return sum;
}

void main(void) {
  g_flags.ready = 1;
  g_flags.mode = 5;
  g_flags.level = 9;
  g_flags.count = -300;
  g_flags.wide = 700;
  g_flags.delta = -7;
  g_flags.armed = 1;
  g_first.value = 11;
  g_second.value = 22;
  g_first.next = &g_second;
  g_head = &g_first;
  g_xp = &g_x;
  g_i = 0x42;
  g_ip = &g_i;
  g_msg = "code text";
  g_bad = (__xdata char*)0x1234;
  ((__data unsigned char*)&g_bad)[2] = 0x7F; /* a tag SDCC never writes */
  g_void = &g_first;
  g_edge = (__idata struct node*)0xFE; /* its struct would pass 0xFF */
  LED = 1;
  P1 = total(g_head); /* @shown */
  for (;;) {
    P1 = g_flags.mode; /* @spin */
  }
}
