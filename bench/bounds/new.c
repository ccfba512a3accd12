/* pfh_bound_new BODY OUT: the least making a file of a body does. It reads BODY in blocks of
 * 1 MiB, sums each and writes it to OUT, and prints the sum. */
#include <fcntl.h>

#include "bound.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: pfh_bound_new BODY OUT\n", stderr);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) bound_fail(argv[1]);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) bound_fail(argv[2]);
  uint8_t* block = malloc(BOUND_BLOCK);
  if (block == NULL) bound_fail("malloc");
  uint32_t sum = 0;
  for (size_t n; (n = bound_read(in, block, BOUND_BLOCK)) > 0;) {
    sum += bound_sum(block, n);
    bound_write(out, block, n);
  }
  if (close(out) != 0) bound_fail(argv[2]);
  close(in);
  free(block);
  printf("0x%04x\n", (unsigned)(sum & 0xFFFF));
  return 0;
}
