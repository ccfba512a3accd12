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
bool platform_same_file(std::FILE* f, const char* path) {
  const HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE || named == INVALID_HANDLE_VALUE) {
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(opened, &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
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

void platform_binary_mode(std::FILE*) {}

#endif
