/* pfh_bound_verify FILE: the least checking a file's body does. It reads FILE in blocks of
 * 1 MiB, sums them and prints the sum. */
#include <fcntl.h>

#include "bound.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: pfh_bound_verify FILE\n", stderr);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) bound_fail(argv[1]);
  uint8_t* block = malloc(BOUND_BLOCK);
  if (block == NULL) bound_fail("malloc");
  uint32_t sum = 0;
  for (size_t n; (n = bound_read(in, block, BOUND_BLOCK)) > 0;) sum += bound_sum(block, n);
  close(in);
  free(block);
  printf("0x%04x\n", (unsigned)(sum & 0xFFFF));
  return 0;
}
