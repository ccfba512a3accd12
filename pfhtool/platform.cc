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

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

void platform_init() {
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard stream would let the next file opened take its number, and what is
  // printed would then be written into that file: such a stream is opened on /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      _exit(2);
  }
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
