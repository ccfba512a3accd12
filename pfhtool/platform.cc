#include "platform.h"

#include <sys/stat.h>

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>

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

bool platform_is_terminal(std::FILE* f) {
  return _isatty(_fileno(f)) != 0;
}

namespace {

file_kind kind_of(unsigned short mode) {
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return file_kind::regular;
    case _S_IFIFO:
      return file_kind::pipe;
    default:
      return file_kind::other;
  }
}

}  // namespace

file_kind platform_path_kind(const char* path) {
  struct _stat64 st;
  return _stat64(path, &st) == 0 ? kind_of(st.st_mode) : file_kind::unknown;
}

file_kind platform_stream_kind(std::FILE* f, std::uint64_t* size) {
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0) return file_kind::unknown;
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return kind_of(st.st_mode);
}

std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size) {
  const unsigned chunk = size < 0x40000000 ? static_cast<unsigned>(size) : 0x40000000u;
  return _read(_fileno(f), buffer, chunk);
}

#else

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool platform_is_terminal(std::FILE* f) {
  return isatty(fileno(f)) != 0;
}

namespace {

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISFIFO(mode)) return file_kind::pipe;
  return file_kind::other;
}

}  // namespace

file_kind platform_path_kind(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? kind_of(st.st_mode) : file_kind::unknown;
}

file_kind platform_stream_kind(std::FILE* f, std::uint64_t* size) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return file_kind::unknown;
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return kind_of(st.st_mode);
}

std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fileno(f), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

#endif
