#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform.h"

namespace {

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISFIFO(mode)) return file_kind::pipe;
  return file_kind::other;
}

// A stream on the new file `fd` made under `name`; when none can be had the file is closed and
// removed, as it is ours and empty: left behind, it would block the next run.
std::FILE* stream_on_new_file(int fd, const char* name, const char* mode) {
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    const int saved_errno = errno;
    close(fd);
    unlink(name);
    errno = saved_errno;
  }
  return f;
}

}  // namespace

// Starting the process.

void platform_init() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void platform_open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      _exit(2);
  }
}

bool platform_is_terminal(std::FILE* f) {
  return isatty(fileno(f)) != 0;
}

// POSIX streams never translate bytes.
bool platform_binary_mode(std::FILE*) {
  return true;
}

// One key from the terminal.

namespace {

// The terminal's settings while a key is awaited; the signal handlers need them.
termios g_saved;
termios g_raw;

const int kKeyEndingSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
struct sigaction g_previous[sizeof kKeyEndingSignals / sizeof kKeyEndingSignals[0]];
struct sigaction g_previous_tstp;

void restore_terminal() {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

extern "C" void restore_terminal_and_end(int sig) {
  restore_terminal();
  // Die of the same signal, so that the parent sees how the program ended.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void restore_terminal_and_stop(int sig) {
  const int saved_errno = errno;
  restore_terminal();
  struct sigaction ours, dfl;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  dfl.sa_flags = 0;
  sigaction(sig, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);  // stops here until continued
  sigaction(sig, &ours, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  errno = saved_errno;
}

void install_key_handler(int sig, void (*handler)(int), struct sigaction* previous) {
  struct sigaction sa;
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, previous);
}

int read_byte() {
  unsigned char c;
  ssize_t r;
  do {
    r = read(STDIN_FILENO, &c, 1);
  } while (r < 0 && errno == EINTR);
  return r == 1 ? c : -1;
}

// Over a remote link the tail of a key's sequence comes a few milliseconds after its head. Bytes
// that keep coming (a key held down) are discarded for a bounded time only.
constexpr std::chrono::milliseconds kQuiet{50};
constexpr std::chrono::milliseconds kMostDiscarding{500};

// Reads and drops what arrives on the terminal until it has been quiet for a while, then what
// the terminal still holds. Runs while the terminal takes single keys, so that bytes that end no
// line can be read.
void discard_rest_of_key() {
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + kMostDiscarding;
  for (clock::duration left; (left = end - clock::now()) > clock::duration::zero();) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::min<clock::duration>(left, kQuiet));
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) break;
    unsigned char sink[64];
    if (read(STDIN_FILENO, sink, sizeof sink) <= 0) break;
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace

int platform_read_key() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return read_byte();

  g_raw = g_saved;
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;

  const std::size_t count = sizeof kKeyEndingSignals / sizeof kKeyEndingSignals[0];
  for (std::size_t i = 0; i < count; ++i)
    install_key_handler(kKeyEndingSignals[i], restore_terminal_and_end, &g_previous[i]);
  install_key_handler(SIGTSTP, restore_terminal_and_stop, &g_previous_tstp);

  // Keys typed ahead stay queued (no flush): a quick answer is not lost.
  tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  const int key = read_byte();
  if (key >= 0) discard_rest_of_key();
  restore_terminal();

  sigaction(SIGTSTP, &g_previous_tstp, nullptr);
  for (std::size_t i = 0; i < count; ++i) sigaction(kKeyEndingSignals[i], &g_previous[i], nullptr);
  return key;
}

// What a name or an open stream is.

bool platform_name_taken(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
}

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

platform_input platform_look_at_input(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) {
    return platform_name_taken(name) ? platform_input::unusable : platform_input::missing;
  }
  // With the effective ids, as opening it would check them.
  if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0) {
    return platform_input::unusable;
  }
  return platform_input::readable_file;
}

output_name platform_output_name(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? output_name::free : output_name::unknown;
  if (S_ISREG(st.st_mode)) return output_name::replaceable;
  if (!S_ISLNK(st.st_mode)) return output_name::other;
  // The link itself is replaced; what it points to decides only whether that is wanted.
  if (stat(path, &st) == 0)
    return S_ISREG(st.st_mode) ? output_name::replaceable : output_name::other;
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? output_name::replaceable
                                                               : output_name::unknown;
}

bool platform_same_file(std::FILE* f, const char* path) {
  struct stat opened, named;
  return fstat(fileno(f), &opened) == 0 && stat(path, &named) == 0 && same_identity(opened, named);
}

bool platform_same_entry(const platform_file& f, const char* opened_name, const char* path) {
  struct stat opened, named;
  if (lstat(path, &named) != 0) return false;
  // A link named `path`, itself among the inputs, is replaced, not what it points to.
  if (S_ISLNK(named.st_mode))
    return lstat(opened_name, &opened) == 0 && same_identity(opened, named);
  if (fstat(f.descriptor, &opened) != 0 || !same_identity(opened, named)) return false;
  if (named.st_nlink <= 1) return true;
  // `path` is a file, not a link: its real path differs from that of another hard link.
  char* const a = realpath(opened_name, nullptr);
  char* const b = realpath(path, nullptr);
  const bool same = a == nullptr || b == nullptr || std::strcmp(a, b) == 0;
  std::free(a);
  std::free(b);
  return same;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  struct stat x, y;
  return fstat(fileno(a), &x) == 0 && fstat(fileno(b), &y) == 0 && same_identity(x, y);
}

// Reading and cutting.

std::FILE* platform_open_regular(const char* name, bool for_writing, bool* not_regular) {
  platform_file file;
  if (!platform_open_file(name, for_writing, &file, not_regular)) return nullptr;
  return platform_file_stream(file, for_writing);
}

std::FILE* platform_open_input(const char* name) {
  bool not_regular = false;
  return platform_open_regular(name, false, &not_regular);
}

std::FILE* platform_open_read(const char* name) {
  return std::fopen(name, "rb");
}

namespace {

// Opens `name`, relative to the folder `at`, as platform_open_file does.
bool open_regular_at(int at, const char* name, bool for_writing, platform_file* out,
                     bool* not_regular) {
  *not_regular = false;
  // O_NONBLOCK: a FIFO put in place since the name was looked at does not wait for a writer.
  const int fd = openat(at, name, (for_writing ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    *not_regular = true;
    return false;
  }
  *out = {fd, static_cast<std::uint64_t>(st.st_size)};
  return true;
}

}  // namespace

bool platform_open_file(const char* name, bool for_writing, platform_file* out, bool* not_regular) {
  return open_regular_at(AT_FDCWD, name, for_writing, out, not_regular);
}

struct platform_folder {
  DIR* dir;
};

platform_folder* platform_folder_open(const char* path, std::string& why) {
  DIR* const dir = opendir(path);
  platform_folder* f = dir != nullptr ? new (std::nothrow) platform_folder{dir} : nullptr;
  if (f == nullptr) {
    why = std::strerror(dir != nullptr ? ENOMEM : errno);
    if (dir != nullptr) closedir(dir);
  }
  return f;
}

void platform_folder_close(platform_folder* f) {
  if (f == nullptr) return;
  closedir(f->dir);
  delete f;
}

bool platform_folder_next(platform_folder* f, std::string& name, entry_hint& hint,
                          std::string& why) {
  for (;;) {
    errno = 0;
    const dirent* const e = readdir(f->dir);
    if (e == nullptr) {
      if (errno != 0) why = std::strerror(errno);
      return false;
    }
    const char* const n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    name.assign(n);
    switch (e->d_type) {
      case DT_REG:
        hint = entry_hint::regular;
        break;
      case DT_DIR:
        hint = entry_hint::folder;
        break;
      case DT_LNK:
        hint = entry_hint::link;
        break;
      case DT_UNKNOWN:
        hint = entry_hint::unknown;
        break;
      default:
        hint = entry_hint::other;
        break;
    }
    return true;
  }
}

bool platform_open_file_in(platform_folder* f, const char* name, const char*, platform_file* out,
                           bool* not_regular) {
  return open_regular_at(dirfd(f->dir), name, false, out, not_regular);
}

namespace {

// What has arrived of the open file, up to `size` bytes: one read, again when a signal cut it
// short. The one read of platform_read_some and platform_file_read.
std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const std::ptrdiff_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Takes back the open's O_NONBLOCK, so that reads wait as on any file.
bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::ptrdiff_t platform_file_read(platform_file& f, void* buffer, std::size_t size) {
  for (bool blocking = false;; blocking = true) {
    const std::ptrdiff_t n = read_some(f.descriptor, buffer, size);
    // Most systems ignore O_NONBLOCK on a regular file; one that heeds it reads as a stream would.
    if (n >= 0 || blocking || (errno != EAGAIN && errno != EWOULDBLOCK) ||
        !make_blocking(f.descriptor))
      return n;
  }
}

std::FILE* platform_file_stream(platform_file& f, bool for_writing) {
  const int fd = std::exchange(f.descriptor, -1);
  std::FILE* s = make_blocking(fd) ? fdopen(fd, for_writing ? "r+b" : "rb") : nullptr;
  if (s == nullptr) {
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
  }
  return s;
}

void platform_file_close(platform_file& f) {
  if (f.descriptor >= 0) close(std::exchange(f.descriptor, -1));
}

std::ptrdiff_t platform_read_once(std::FILE* f, void* buffer, std::size_t size) {
  return read(fileno(f), buffer, size);
}

int platform_write_error(std::FILE*) {
  return errno != 0 ? errno : EIO;
}

bool platform_write_past_buffer(std::FILE* f, const void* data, std::size_t size) {
  const int fd = fileno(f);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size) {
  return read_some(fileno(f), buffer, size);
}

std::int64_t platform_file_position(std::FILE* f) {
  return lseek(fileno(f), 0, SEEK_CUR);
}

bool platform_truncate(std::FILE* file, std::uint64_t length) {
  return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

// Following files as they grow.

namespace {

volatile std::sig_atomic_t g_stop_asked = 0;
const int kStopSignals[] = {SIGINT, SIGTERM};

extern "C" void ask_stop(int) {
  g_stop_asked = 1;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

#if defined(__linux__)
// The folder that holds the name `path`.
std::string folder_of(const char* path) {
  const std::string p = path;
  const std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}
#endif

}  // namespace

void platform_stop_on_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = ask_stop;
  sigemptyset(&sa.sa_mask);
  // A write to standard output goes on after the signal; the wait, a poll, returns whatever the
  // flags say.
  sa.sa_flags = SA_RESTART;
  for (const int sig : kStopSignals) {
    struct sigaction before {};
    // A shell starts background jobs ignoring SIGINT: it stays ignored.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool platform_stop_asked() {
  return g_stop_asked != 0;
}

struct platform_watch {
  int fd = -1;  // inotify's, or -1 where changes are polled
  // A pipe that platform_watch_wake writes to, when one could be made.
  int wake[2] = {-1, -1};
};

platform_watch* platform_watch_open() {
  auto* w = new (std::nothrow) platform_watch;
  if (w == nullptr) return nullptr;
#if defined(__linux__)
  w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
  if (pipe(w->wake) == 0) {
    for (const int fd : w->wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  } else {
    w->wake[0] = w->wake[1] = -1;
  }
  return w;
}

void platform_watch_close(platform_watch* w) {
  if (w == nullptr) return;
  for (const int fd : {w->fd, w->wake[0], w->wake[1]})
    if (fd >= 0) close(fd);
  delete w;
}

void platform_watch_wake(platform_watch* w) {
  if (w == nullptr || w->wake[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake.
  while (write(w->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void platform_watch_add(platform_watch* w, const char* path) {
#if defined(__linux__)
  if (w == nullptr || w->fd < 0) return;
  // A watch that cannot be added leaves that change to the wait's timeout.
  inotify_add_watch(w->fd, path,
                    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
  inotify_add_watch(w->fd, folder_of(path).c_str(),
                    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY |
                        IN_CLOSE_WRITE | IN_ONLYDIR);
#else
  (void)w;
  (void)path;
#endif
}

namespace {

// The wait of platform_wait (`command`: the stop flag and standard output looked at too) and of
// platform_wait_for_change.
platform_wake wait_on(platform_watch* w, bool command) {
  const bool watching = w != nullptr && w->fd >= 0;
  // Watched changes wake the wait at once; the timeout catches what a watch cannot see (a file
  // on a network, a link's target moved), and is all there is elsewhere.
  const int timeout_ms = watching ? 1000 : 100;
  pollfd fds[3] = {{command ? fileno(stdout) : -1, 0, 0},
                   {watching ? w->fd : -1, POLLIN, 0},
                   {w != nullptr ? w->wake[0] : -1, POLLIN, 0}};
  int n = 0;
  if (command) {
    const sigset_t stops = stop_signals();
    sigset_t before;
    // With the signals held from the look at the flag until the wait has begun, none is missed.
    sigprocmask(SIG_BLOCK, &stops, &before);
    if (g_stop_asked != 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      return platform_wake::stop;
    }
#if defined(__linux__)
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    n = ppoll(fds, 3, &timeout, &before);
    sigprocmask(SIG_SETMASK, &before, nullptr);
#else
    sigprocmask(SIG_SETMASK, &before, nullptr);
    n = poll(fds, 3, timeout_ms);
#endif
    if (g_stop_asked != 0) return platform_wake::stop;
    if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) return platform_wake::output_closed;
  } else {
    n = poll(fds, 3, timeout_ms);
    if (n < 0 && errno == EINTR) return platform_wake::interrupted;
  }
#if defined(__linux__)
  if (n > 0 && (fds[1].revents & POLLIN) != 0) {
    alignas(struct inotify_event) char events[4096];
    while (read(w->fd, events, sizeof events) > 0) {
    }
  }
#endif
  if (n > 0 && (fds[2].revents & POLLIN) != 0) {
    char bytes[64];
    while (read(w->wake[0], bytes, sizeof bytes) > 0) {
    }
    return platform_wake::woken;
  }
  return platform_wake::changed;
}

}  // namespace

platform_wake platform_wait(platform_watch* w) {
  return wait_on(w, true);
}

platform_wake platform_wait_for_change(platform_watch* w) {
  return wait_on(w, false);
}

std::string platform_temporary_folder() {
  // TMPDIR, as users expect of a program that spills to disk, else /tmp.
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

std::FILE* platform_unnamed_temporary() {
  const std::string folder = platform_temporary_folder();
#if defined(O_TMPFILE)
  // A file that never has a name, where the file system makes such files.
  const int unnamed = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    if (std::FILE* f = fdopen(unnamed, "w+b")) return f;
    close(unnamed);
    return nullptr;
  }
#endif
  std::string pattern = folder + "/pfh-held-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
}

void platform_prefault(void* p, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Only whole pages within the block: the pages at its ends may hold other allocations.
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = (start + size) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

bool platform_seek(std::FILE* f, std::uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Making files.

std::FILE* platform_create_new(const char* name) {
  // O_EXCL also refuses a symbolic link, even one to nowhere.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  return stream_on_new_file(fd, name, "wb");
}

std::FILE* platform_replace(const char* name, std::FILE* keep) {
  // Mostly the name is free, as in a fresh folder: then creating the file is all there is to do,
  // and one call instead of three.
  if (std::FILE* f = platform_create_new(name)) return f;
  if (errno != EEXIST) return nullptr;
  struct stat named, kept;
  if (keep != nullptr && lstat(name, &named) == 0 && fstat(fileno(keep), &kept) == 0 &&
      same_identity(named, kept) && named.st_nlink <= 1) {
    errno = EBUSY;
    return nullptr;
  }
  // unlink, unlike std::remove, leaves a directory of that name alone.
  if (unlink(name) != 0 && errno != ENOENT) return nullptr;
  return platform_create_new(name);
}

std::FILE* platform_create_temporary(char* pattern) {
  // Created exclusively, readable by its owner only.
  const int fd = mkstemp(pattern);
  if (fd < 0) return nullptr;
  return stream_on_new_file(fd, pattern, "w+b");
}

bool platform_take_attributes(std::FILE* f, const char* replaced) {
  const int fd = fileno(f);
  struct stat old;
  mode_t mode;
  if (replaced != nullptr && stat(replaced, &old) == 0 && S_ISREG(old.st_mode)) {
    // Only a privileged process may give a file away; the group can be kept by its members.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    // The set-user-ID and set-group-ID bits mean something only with the owners they came with.
    struct stat now;
    const bool same_owners =
        fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    mode = old.st_mode & (same_owners ? 07777 : 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A file system without access rights keeps the file its owner's only.
  return fchmod(fd, mode) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool platform_publish(const char* temporary, const char* path, bool replace) {
  if (replace) return rename(temporary, path) == 0;
#if defined(__GLIBC__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
  // Kernels and file systems without it refuse the flag; a link fails as well on a taken name.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
#endif
  if (link(temporary, path) != 0) return false;
  unlink(temporary);
  return true;
}

// Removing a temporary file on signals.

namespace {

// The guarded path, prepared before any signal may need it: the handler only reads it.
constexpr std::size_t kPathCapacity = 4096;
char g_path[kPathCapacity];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");

// Every signal whose default action ends the process without a fault of its own: a crash
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is left to end it at once. SIGXFSZ is ignored from the
// start, so that a write past the size limit fails and is reported.
const int kGuardedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
bool g_guard_installed = false;
sigset_t g_before_hold;

sigset_t guarded_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kGuardedSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void remove_temporary_and_end(int sig) {
  if (g_armed.load()) unlink(g_path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Blocked while the handler runs, the signal is delivered again as it returns, and ends the
  // process.
  raise(sig);
}

void install_guard() {
  if (g_guard_installed) return;
  g_guard_installed = true;
  struct sigaction sa {};
  sa.sa_handler = remove_temporary_and_end;
  sa.sa_mask = guarded_signals();
  sa.sa_flags = 0;
  for (const int sig : kGuardedSignals) {
    struct sigaction before {};
    // A shell starts background jobs ignoring SIGINT, nohup SIGHUP: they stay ignored.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

bool platform_guard_temporary(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= kPathCapacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  install_guard();
  g_armed.store(false);
  std::memcpy(g_path, path, n + 1);
  g_armed.store(true);
  return true;
}

void platform_release_temporary() {
  g_armed.store(false);
}

void platform_hold_signals() {
  const sigset_t set = guarded_signals();
  sigprocmask(SIG_BLOCK, &set, &g_before_hold);
}

void platform_allow_signals() {
  sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}
