#include "platform.h"

#include <sys/stat.h>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

// The runtime's stat gives no file number on Windows: the volume and file index stand for it.
namespace {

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

void platform_binary_mode(std::FILE* f) {
  _setmode(_fileno(f), _O_BINARY);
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

void platform_binary_mode(std::FILE*) {}

#endif
