// A stream whose reads fail from a given offset on, for the tests of read errors (glibc's
// fopencookie); its end is never reached.
#ifndef PFH_TESTS_UNREADABLE_MEDIUM_H
#define PFH_TESTS_UNREADABLE_MEDIUM_H

#ifdef __GLIBC__
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fixtures.h"

namespace fixtures {

struct unreadable_medium {
  bytes content;
  long fail_from;
  long pos = 0;
};

inline ssize_t read_medium(void* cookie, char* buf, std::size_t size) {
  auto* m = static_cast<unreadable_medium*>(cookie);
  if (m->pos >= m->fail_from) {
    errno = EIO;
    return -1;
  }
  const std::size_t n =
      std::min<std::size_t>(size, static_cast<std::size_t>(m->fail_from - m->pos));
  std::memcpy(buf, m->content.data() + m->pos, n);
  m->pos += static_cast<long>(n);
  return static_cast<ssize_t>(n);
}

inline int seek_medium(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<unreadable_medium*>(cookie);
  const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : long(m->content.size());
  if (base + *offset < 0) return -1;
  *offset = m->pos = static_cast<long>(base + *offset);
  return 0;
}

// A read-only stream on `m`, which must outlive it.
inline unique_file open_medium(unreadable_medium& m) {
  cookie_io_functions_t io{};
  io.read = read_medium;
  io.seek = seek_medium;
  return unique_file(fopencookie(&m, "rb", io));
}

}  // namespace fixtures

#endif  // __GLIBC__
#endif  // PFH_TESTS_UNREADABLE_MEDIUM_H
