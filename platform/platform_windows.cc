#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "platform.h"

namespace {

HANDLE handle_of(std::FILE* f) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

// The runtime's stat gives no file number on Windows: the volume and file index stand for it.
bool same_handle_file(HANDLE x, HANDLE y) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(x, &a) && GetFileInformationByHandle(y, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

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

// The errno that the runtime would give for a failed system call.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

// A stream on the new file `fd` made under `name`; when none can be had the file is closed and
// removed, as it is ours and empty: left behind, it would block the next run.
std::FILE* stream_on_new_file(int fd, const char* name, const char* mode) {
  std::FILE* f = _fdopen(fd, mode);
  if (f == nullptr) {
    const int saved_errno = errno;
    _close(fd);
    _unlink(name);
    errno = saved_errno;
  }
  return f;
}

}  // namespace

// Starting the process.

// Nothing to prepare: a full disk or a quota makes a write fail with an error, it never ends the
// process. Standard output stays in text mode, so lines end in CR LF as at any Windows console.
void platform_init() {}

// The runtime sets up the three standard streams itself; nothing is opened here.
void platform_open_missing_standard_streams() {}

bool platform_is_terminal(std::FILE* f) {
  return _isatty(_fileno(f)) != 0;
}

bool platform_binary_mode(std::FILE* f) {
  return _setmode(_fileno(f), _O_BINARY) != -1;
}

// One key from the console.

namespace {

bool stdin_is_console() {
  // _isatty also holds for NUL and serial lines, which have no console mode.
  if (!_isatty(_fileno(stdin))) return false;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int read_byte() {
  // Binary mode: a redirected Ctrl-Z or CR is a key like any other, not an end or a line end.
  platform_binary_mode(stdin);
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

int platform_read_key() {
  if (!stdin_is_console()) return read_byte();
  // _getch takes one key without echo and without Enter, and restores the console mode itself.
  // Arrow and function keys arrive as a lead byte and a code; the lead byte is the answer.
  const int key = _getch();
  discard_rest_of_key();
  return key;
}

// What a name or an open stream is.

bool platform_name_taken(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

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

output_name platform_output_name(const char* path) {
  struct _stat64 st;
  if (_stat64(path, &st) == 0)
    return (st.st_mode & _S_IFMT) == _S_IFREG ? output_name::replaceable : output_name::other;
  if (errno != ENOENT) return output_name::unknown;
  // A link to nowhere still has attributes of its own.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? output_name::replaceable
                                                             : output_name::free;
}

bool platform_same_file(std::FILE* f, const char* path) {
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool same = same_handle_file(handle_of(f), named);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

// Hard links, rare on Windows, are taken as the entry itself.
bool platform_same_entry(const platform_file& f, const char*, const char* path) {
  const HANDLE named = CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool same = same_handle_file(reinterpret_cast<HANDLE>(_get_osfhandle(f.descriptor)), named);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  return same_handle_file(handle_of(a), handle_of(b));
}

// Reading and cutting.

namespace {

// The one opening of an existing file: as _open's _O_RDONLY or _O_RDWR, but sharing it for
// renaming and deleting too, which the runtime does not, so that others may replace or remove the
// file meanwhile. The descriptor, or -1 with errno set.
int open_shared_descriptor(const char* name, bool for_writing) {
  const HANDLE h = CreateFileA(name, GENERIC_READ | (for_writing ? GENERIC_WRITE : 0),
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                 (for_writing ? _O_RDWR : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    const int saved_errno = errno;
    CloseHandle(h);
    errno = saved_errno;
  }
  return fd;
}

// The same as a stream, as fopen's "rb" or "r+b".
std::FILE* open_shared(const char* name, bool for_writing) {
  const int fd = open_shared_descriptor(name, for_writing);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, for_writing ? "r+b" : "rb");
  if (f == nullptr) {
    const int saved_errno = errno;
    _close(fd);
    errno = saved_errno;
  }
  return f;
}

}  // namespace

// Opening a named pipe or a device here never waits for a writer; what was opened is still asked.
std::FILE* platform_open_regular(const char* name, bool for_writing, bool* not_regular) {
  platform_file file;
  if (!platform_open_file(name, for_writing, &file, not_regular)) return nullptr;
  return platform_file_stream(file, for_writing);
}

bool platform_open_file(const char* name, bool for_writing, platform_file* out, bool* not_regular) {
  *not_regular = false;
  const int fd = open_shared_descriptor(name, for_writing);
  if (fd < 0) return false;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) {
    const int saved_errno = errno;
    _close(fd);
    errno = saved_errno;
    return false;
  }
  if (kind_of(st.st_mode) != file_kind::regular) {
    _close(fd);
    *not_regular = true;
    return false;
  }
  *out = {fd, static_cast<std::uint64_t>(st.st_size)};
  return true;
}

namespace {

// One read of the open file, of at most 1 GiB, as the runtime's count is an unsigned int. The one
// read of platform_read_once and platform_file_read; no signal cuts it short here.
std::ptrdiff_t read_once(int fd, void* buffer, std::size_t size) {
  const unsigned chunk = size < 0x40000000 ? static_cast<unsigned>(size) : 0x40000000u;
  return _read(fd, buffer, chunk);
}

}  // namespace

std::ptrdiff_t platform_file_read(platform_file& f, void* buffer, std::size_t size) {
  return read_once(f.descriptor, buffer, size);
}

std::FILE* platform_file_stream(platform_file& f, bool for_writing) {
  const int fd = f.descriptor;
  f.descriptor = -1;
  std::FILE* s = _fdopen(fd, for_writing ? "r+b" : "rb");
  if (s == nullptr) {
    const int saved_errno = errno;
    _close(fd);
    errno = saved_errno;
  }
  return s;
}

void platform_file_close(platform_file& f) {
  if (f.descriptor >= 0) _close(f.descriptor);
  f.descriptor = -1;
}

// The runtime's folder reading tells no types: each entry is looked at by the caller.
struct platform_folder {
  std::filesystem::directory_iterator it;
  std::error_code error;  // of the step past the entry given last
  bool started = false;
};

platform_folder* platform_folder_open(const char* path, std::string& why) {
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  platform_folder* f =
      error ? nullptr : new (std::nothrow) platform_folder{std::move(it), {}, false};
  if (f == nullptr) why = error ? error.message() : std::strerror(ENOMEM);
  return f;
}

void platform_folder_close(platform_folder* f) {
  delete f;
}

bool platform_folder_next(platform_folder* f, std::string& name, entry_hint& hint,
                          std::string& why) {
  if (f->started) f->it.increment(f->error);
  f->started = true;
  if (f->error) why = f->error.message();
  if (f->error || f->it == std::filesystem::directory_iterator()) return false;
  name = f->it->path().filename().string();
  hint = entry_hint::unknown;
  return true;
}

bool platform_open_file_in(platform_folder*, const char*, const char* path, platform_file* out,
                           bool* not_regular) {
  return platform_open_file(path, false, out, not_regular);
}

std::FILE* platform_open_input(const char* name) {
  bool not_regular = false;
  return platform_open_regular(name, false, &not_regular);
}

std::FILE* platform_open_read(const char* name) {
  return open_shared(name, false);
}

std::ptrdiff_t platform_read_once(std::FILE* f, void* buffer, std::size_t size) {
  return read_once(_fileno(f), buffer, size);
}

// A pipe's reader gone is ERROR_NO_DATA to the system (ERROR_PIPE_NOT_CONNECTED under Wine, for a
// pipe of the host's; ERROR_BROKEN_PIPE), which the runtime tells as EINVAL; _doserrno keeps what
// the system said.
int platform_write_error(std::FILE* f) {
  const int error = errno != 0 ? errno : EIO;
  if (error != EINVAL && error != EPIPE) return error;
  const unsigned long system_error = _doserrno;
  const bool reader_gone = system_error == ERROR_NO_DATA ||
                           system_error == ERROR_PIPE_NOT_CONNECTED ||
                           system_error == ERROR_BROKEN_PIPE;
  return reader_gone && GetFileType(handle_of(f)) == FILE_TYPE_PIPE ? EPIPE : error;
}

bool platform_write_past_buffer(std::FILE* f, const void* data, std::size_t size) {
  const int fd = _fileno(f);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
    const int n = _write(fd, p, chunk);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// No signal cuts a read short here.
std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size) {
  return platform_read_once(f, buffer, size);
}

std::int64_t platform_file_position(std::FILE* f) {
  return _telli64(_fileno(f));
}

bool platform_truncate(std::FILE* file, std::uint64_t length) {
  const HANDLE handle = handle_of(file);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
}

// Following files as they grow: Windows is polled, as it tells of no appends cheaply enough to
// be worth a second way.

namespace {

std::atomic<bool> g_stop_asked{false};

BOOL WINAPI ask_stop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_stop_asked.store(true);
  return TRUE;
}

}  // namespace

void platform_stop_on_signals() {
  SetConsoleCtrlHandler(ask_stop, TRUE);
}

bool platform_stop_asked() {
  return g_stop_asked.load();
}

struct platform_watch {
  std::atomic<bool> woken{false};
};

platform_watch* platform_watch_open() {
  return new (std::nothrow) platform_watch;
}

void platform_watch_close(platform_watch* w) {
  delete w;
}

void platform_watch_add(platform_watch*, const char*) {}

void platform_watch_wake(platform_watch* w) {
  if (w != nullptr) w->woken.store(true);
}

platform_wake platform_wait(platform_watch*) {
  for (int slept = 0; slept < 100; slept += 10) {
    if (g_stop_asked.load()) return platform_wake::stop;
    Sleep(10);
  }
  return g_stop_asked.load() ? platform_wake::stop : platform_wake::changed;
}

// The caller looks at its own signals once the short wait is over.
platform_wake platform_wait_for_change(platform_watch* w) {
  for (int slept = 0; slept < 100; slept += 10) {
    if (w != nullptr && w->woken.exchange(false)) return platform_wake::woken;
    Sleep(10);
  }
  return platform_wake::changed;
}

std::string platform_temporary_folder() {
  char folder[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  return n == 0 || n > MAX_PATH ? std::string() : std::string(folder, n);
}

std::FILE* platform_unnamed_temporary() {
  const std::string folder = platform_temporary_folder();
  if (folder.empty()) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::string pattern = folder + "pfh-held-XXXXXX";
  std::FILE* f = platform_create_temporary(pattern.data());
  // Opened for shared deletion, the file loses its name now and goes when it is closed.
  if (f != nullptr) DeleteFileA(pattern.c_str());
  return f;
}

void platform_prefault(void*, std::size_t) {}

bool platform_seek(std::FILE* f, std::uint64_t offset) {
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// Making files.

// _open rather than fopen's "x" mode, which the MinGW runtime's msvcrt may lack.
std::FILE* platform_create_new(const char* name) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  return stream_on_new_file(fd, name, "wb");
}

std::FILE* platform_replace(const char* name, std::FILE*) {
  // _unlink removes a file or a link to one, never a directory; nor a file that is open, such as
  // the input reached through a link.
  if (_unlink(name) != 0 && errno != ENOENT) return nullptr;
  return platform_create_new(name);
}

// The runtime's own temporary names are few per process; these come from a generator seeded
// with the time and the process. Shared deletion lets a Ctrl+C remove the file while it is open.
std::FILE* platform_create_temporary(char* pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char* const x = pattern + std::strlen(pattern) - 6;
  static std::uint64_t state = 0;
  state ^= GetTickCount() ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::uint64_t v = state >> 16;
    for (int i = 0; i < 6; ++i, v /= 36) x[i] = kLetters[v % 36];
    const HANDLE h = CreateFileA(pattern, GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = errno_of(error);
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(pattern);
      errno = EMFILE;
      return nullptr;
    }
    return stream_on_new_file(fd, pattern, "w+b");
  }
  errno = EEXIST;
  return nullptr;
}

// A new file gets the access rights that its folder gives new files; Windows keeps no mode that
// a program could copy from the file it replaces.
bool platform_take_attributes(std::FILE*, const char*) {
  return true;
}

bool platform_publish(const char* temporary, const char* path, bool replace) {
  if (MoveFileExA(temporary, path, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
  errno = errno_of(GetLastError());
  return false;
}

// Removing a temporary file on console events.

namespace {

// The guarded path, prepared before any event may need it: the handler only reads it.
constexpr std::size_t kPathCapacity = 4096;
char g_path[kPathCapacity];
std::atomic<bool> g_armed{false};

// The console's events come on a thread of their own: the lock keeps the handler from removing
// the file while it is being published, and the main thread from going on once it is removed.
CRITICAL_SECTION g_lock;
bool g_guard_installed = false;

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  // Closing the console window is the hangup of a terminal.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&g_lock);
  if (!g_armed.load()) {
    LeaveCriticalSection(&g_lock);
    return FALSE;
  }
  // The file is open with FILE_SHARE_DELETE: its name goes now, the file when its handle closes.
  DeleteFileA(g_path);
  // The lock stays held, so that the main thread cannot publish what is gone; the next handler,
  // the system's own, ends the process as the event would have.
  return FALSE;
}

void install_guard() {
  if (g_guard_installed) return;
  InitializeCriticalSection(&g_lock);
  SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
  g_guard_installed = true;
}

}  // namespace

bool platform_guard_temporary(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= kPathCapacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  install_guard();
  EnterCriticalSection(&g_lock);
  std::memcpy(g_path, path, n + 1);
  g_armed.store(true);
  LeaveCriticalSection(&g_lock);
  return true;
}

void platform_release_temporary() {
  g_armed.store(false);
}

void platform_hold_signals() {
  install_guard();
  EnterCriticalSection(&g_lock);
}

void platform_allow_signals() {
  LeaveCriticalSection(&g_lock);
}
