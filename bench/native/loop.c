/* The numeric loop of loop.qv, written by hand. */
#include <inttypes.h>
#include <stdio.h>

int main(void) {
  int64_t acc = 0;
  for (int64_t i = 0; i < 100000000; i++) acc = acc + i * i % 7;
  printf("%" PRId64 "\n", acc);
  return 0;
}
