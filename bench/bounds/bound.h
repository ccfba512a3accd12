/* What the lower-bound programs share: whole reads and writes, the 16-bit byte sum in wide
 * steps, and the length of a header that starts at a magic. Plain C and POSIX, no stdio on the
 * data path. */
#ifndef PFH_BENCH_BOUND_H
#define PFH_BENCH_BOUND_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BOUND_BLOCK ((size_t)1 << 20)

static inline void bound_fail(const char* what) {
  perror(what);
  exit(1);
}

/* Reads until `size` bytes or the end; returns how many came. */
static inline size_t bound_read(int fd, void* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, (char*)buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) bound_fail("read");
    if (n == 0) break;
    got += (size_t)n;
  }
  return got;
}

static inline void bound_write(int fd, const void* buf, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) bound_fail("write");
    buf = (const char*)buf + n;
    size -= (size_t)n;
  }
}

/* The byte sum of `count` bytes, 32 bytes a step into 16 lanes of 16 bits, which the compiler
 * keeps in vector registers: as fast as plain C sums here. */
static inline uint32_t bound_sum(const uint8_t* bytes, size_t count) {
  uint32_t total = 0;
  size_t i = 0;
  while (count - i >= 32) {
    size_t steps = (count - i) / 32;
    uint16_t lanes[16] = {0};
    if (steps > 128) steps = 128;
    for (size_t s = 0; s < steps; ++s, i += 32)
      for (size_t j = 0; j < 16; ++j)
        lanes[j] = (uint16_t)(lanes[j] + bytes[i + j] + bytes[i + 16 + j]);
    for (size_t j = 0; j < 16; ++j) total += lanes[j];
  }
  for (; i < count; ++i) total += bytes[i];
  return total & 0xFFFF;
}

/* The length of the header at `b` (magic, items, the end item's id and length), or 0 when the
 * bytes do not start with the magic or its end item does not lie within `size`. */
static inline size_t bound_header_length(const uint8_t* b, size_t size) {
  size_t at = 2;
  if (size < 5 || b[0] != 0xAA || b[1] != 0x55) return 0;
  while (size - at >= 3) {
    if (b[at] == 0 && b[at + 1] == 0) return at + 3;
    at += 3 + (size_t)b[at + 2];
  }
  return 0;
}

#endif /* PFH_BENCH_BOUND_H */
