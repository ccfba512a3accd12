#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// Over a remote link the tail of a key's sequence comes a few milliseconds after its head. Input
// that keeps coming (a key held down) is discarded for a bounded time only.
constexpr std::chrono::milliseconds kQuiet{50};
constexpr std::chrono::milliseconds kMostDiscarding{500};

// Drops the bytes the runtime holds back (the code after an arrow key's lead byte, say) and what
// arrives at the console until it has been quiet for a while.
void discard_rest_of_key() {
  using clock = std::chrono::steady_clock;
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  const clock::time_point end = clock::now() + kMostDiscarding;
  for (;;) {
    while (_kbhit()) _getch();
    // Key releases and other events that are no keys are dropped too: they would end the wait.
    FlushConsoleInputBuffer(console);
    const clock::duration left = end - clock::now();
    if (left <= clock::duration::zero()) break;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::min<clock::duration>(left, kQuiet));
    if (WaitForSingleObject(console, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) break;
  }
}

}  // namespace

// Nothing to prepare: a full disk or a quota makes a write fail with an error, it never ends the
// process. Standard output stays in text mode, so lines end in CR LF as at any Windows console.
void platform_init() {}

int platform_read_key() {
  if (!stdin_is_console()) return read_byte();
  // _getch takes one key without echo and without Enter, and restores the console mode itself.
  // Arrow and function keys arrive as a lead byte and a code; the lead byte is the answer.
  const int key = _getch();
  discard_rest_of_key();
  return key;
}

bool platform_name_taken(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

platform_input platform_look_at_input(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return platform_name_taken(name) ? platform_input::unusable : platform_input::missing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return platform_input::unusable;
  // Not a folder, so a file or a link: opened to follow the link and to learn whether it may be
  // read. A name in a folder is never a FIFO, and it opens without waiting.
  const HANDLE file =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return platform_input::unusable;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) != 0 &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular ? platform_input::readable_file : platform_input::unusable;
}

std::FILE* platform_open_input(const char* name) {
  return std::fopen(name, "rb");
}

bool platform_truncate(std::FILE* file, std::uint64_t length) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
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
