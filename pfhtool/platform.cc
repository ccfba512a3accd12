#include "platform.h"

#include <sys/stat.h>

#if defined(_WIN32)

// Nothing to prepare: a full disk or a quota makes a write fail with an error, it never ends the
// process.
void platform_init() {}

bool platform_known_not_regular(const char* path) {
  struct _stat64 st;
  return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}

bool platform_is_regular(std::FILE* f) {
  struct _stat64 st;
  return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

#else

#include <csignal>

void platform_init() {
  std::signal(SIGXFSZ, SIG_IGN);
}

bool platform_known_not_regular(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool platform_is_regular(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

#endif
