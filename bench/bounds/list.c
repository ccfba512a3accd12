/* pfh_bound_list FILE: the least a listing of a directory file does. It reads FILE in blocks of
 * 1 MiB, finds each header and writes one line per header, its offset, its length and every byte
 * of it in hexadecimal, through an output buffer of 1 MiB, the numbers from a table of digit
 * pairs. About the bytes that pfh list --format json writes. */
#include <fcntl.h>

#include "bound.h"

#define MAX_HEADER 32768
#define MAX_LINE (2 * MAX_HEADER + 48)

static char pairs[200]; /* "00" to "99" */
static char hex[512];   /* "00" to "ff" */

static char* put_decimal(char* p, uint64_t n) {
  char digits[24];
  char* d = digits + sizeof digits;
  while (n >= 100) {
    d -= 2;
    memcpy(d, pairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    d -= 2;
    memcpy(d, pairs + 2 * n, 2);
  } else {
    *--d = (char)('0' + n);
  }
  const size_t len = (size_t)(digits + sizeof digits - d);
  memcpy(p, d, len);
  return p + len;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: pfh_bound_list FILE\n", stderr);
    return 2;
  }
  for (int i = 0; i < 100; ++i)
    pairs[2 * i] = (char)('0' + i / 10), pairs[2 * i + 1] = (char)('0' + i % 10);
  for (int i = 0; i < 256; ++i)
    hex[2 * i] = "0123456789abcdef"[i >> 4], hex[2 * i + 1] = "0123456789abcdef"[i & 15];
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) bound_fail(argv[1]);
  uint8_t* in = malloc(BOUND_BLOCK + MAX_HEADER);
  char* out = malloc(BOUND_BLOCK + MAX_LINE);
  if (in == NULL || out == NULL) bound_fail("malloc");
  size_t have = 0, at = 0, used = 0, headers = 0;
  uint64_t base = 0; /* the file offset of in[0] */
  int ended = 0;
  for (;;) {
    if (!ended && have - at < MAX_HEADER) {
      memmove(in, in + at, have - at);
      base += at;
      have -= at;
      at = 0;
      const size_t n = bound_read(fd, in + have, BOUND_BLOCK);
      have += n;
      ended = n == 0;
    }
    if (at == have) break;
    const size_t length = bound_header_length(in + at, have - at);
    if (length == 0) { /* junk, or a header cut by the end: not a header here */
      ++at;
      continue;
    }
    char* p = out + used;
    p = put_decimal(p, base + at);
    *p++ = ' ';
    p = put_decimal(p, length);
    *p++ = ' ';
    for (size_t i = 0; i < length; ++i, p += 2) memcpy(p, hex + 2 * in[at + i], 2);
    *p++ = '\n';
    used = (size_t)(p - out);
    if (used >= BOUND_BLOCK) {
      bound_write(1, out, used);
      used = 0;
    }
    at += length;
    ++headers;
  }
  bound_write(1, out, used);
  close(fd);
  free(in);
  free(out);
  fprintf(stderr, "%zu headers\n", headers);
  return 0;
}
