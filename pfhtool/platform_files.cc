// The platform layer's answers about files: which file a stream or a name is, and binary mode.
#include "platform.h"

#include <sys/stat.h>

#include <cerrno>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The runtime's stat gives no file number on Windows: the volume and file index stand for it.
bool same_handle_file(HANDLE x, HANDLE y) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(x, &a) && GetFileInformationByHandle(y, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE handle_of(std::FILE* f) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

}  // namespace

bool platform_same_file(std::FILE* f, const char* path) {
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool same = same_handle_file(handle_of(f), named);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  return same_handle_file(handle_of(a), handle_of(b));
}

bool platform_binary_mode(std::FILE* f) {
  return _setmode(_fileno(f), _O_BINARY) != -1;
}

// fopen's "x" is not known to every Windows runtime; _O_EXCL is.
std::FILE* platform_create_new(const char* path) {
  const int fd = _open(path, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "w+b");
  if (f == nullptr) {
    const int saved_errno = errno;
    _close(fd);
    _unlink(path);
    errno = saved_errno;
  }
  return f;
}

#else

#include <fcntl.h>
#include <unistd.h>

bool platform_same_file(std::FILE* f, const char* path) {
  struct stat opened, named;
  return fstat(fileno(f), &opened) == 0 && stat(path, &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  struct stat x, y;
  return fstat(fileno(a), &x) == 0 && fstat(fileno(b), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// POSIX streams never translate bytes.
bool platform_binary_mode(std::FILE*) {
  return true;
}

std::FILE* platform_create_new(const char* path) {
  // O_EXCL also refuses a symbolic link, even one to nowhere.
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    const int saved_errno = errno;
    close(fd);
    unlink(path);
    errno = saved_errno;
  }
  return f;
}

#endif
