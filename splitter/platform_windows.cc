#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace {

bool stdin_is_console() {
  // _isatty also holds for NUL and serial lines, which have no console mode.
  if (!_isatty(_fileno(stdin))) return false;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int read_byte() {
  // Binary mode: a redirected Ctrl-Z or CR is a key like any other, not an end or a line end.
  _setmode(_fileno(stdin), _O_BINARY);
  unsigned char c;
  return _read(_fileno(stdin), &c, 1) == 1 ? c : -1;
}

}  // namespace

// Nothing to prepare: a full disk or a quota makes a write fail with an error, it never ends the
// process. Standard output stays in text mode, so lines end in CR LF as at any Windows console.
void platform_init() {}

int platform_read_key() {
  if (!stdin_is_console()) return read_byte();
  // _getch takes one key without echo and without Enter, and restores the console mode itself.
  const int key = _getch();
  // Arrow and function keys arrive as a lead byte and a code that the runtime holds back; the
  // lead byte is the answer, and the code must not reach the next program. 0xE0 is also a letter
  // in some code pages: then nothing is held back and no further key is awaited.
  if ((key == 0 || key == 0xE0) && _kbhit()) _getch();
  return key;
}

bool platform_name_taken(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// _open rather than fopen's "x" mode, which the MinGW runtime's msvcrt may lack.
std::FILE* platform_create_new(const char* name) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    // The file is ours and empty: left behind, it would block the next run.
    const int saved_errno = errno;
    _close(fd);
    _unlink(name);
    errno = saved_errno;
  }
  return f;
}

std::FILE* platform_replace(const char* name, std::FILE*) {
  // _unlink removes a file or a link to one, never a directory; nor a file that is open, such as
  // the input reached through a link.
  if (_unlink(name) != 0 && errno != ENOENT) return nullptr;
  return platform_create_new(name);
}
