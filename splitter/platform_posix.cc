#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform.h"

namespace {

// The terminal's settings while a key is awaited; the signal handlers need them.
termios g_saved;
termios g_raw;

const int kEndingSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
struct sigaction g_previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
struct sigaction g_previous_tstp;

void restore_terminal() {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

extern "C" void on_ending_signal(int sig) {
  restore_terminal();
  // Die of the same signal, so that the parent sees how the program ended.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void on_stop_signal(int sig) {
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

void install(int sig, void (*handler)(int), struct sigaction* previous) {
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

void platform_init() {
  std::signal(SIGXFSZ, SIG_IGN);
}

int platform_read_key() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return read_byte();

  g_raw = g_saved;
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;

  const std::size_t count = sizeof kEndingSignals / sizeof kEndingSignals[0];
  for (std::size_t i = 0; i < count; ++i)
    install(kEndingSignals[i], on_ending_signal, &g_previous[i]);
  install(SIGTSTP, on_stop_signal, &g_previous_tstp);

  // Keys typed ahead stay queued (no flush): a quick answer is not lost.
  tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  const int key = read_byte();
  if (key >= 0) discard_rest_of_key();
  restore_terminal();

  sigaction(SIGTSTP, &g_previous_tstp, nullptr);
  for (std::size_t i = 0; i < count; ++i) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  return key;
}

bool platform_name_taken(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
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

std::FILE* platform_open_input(const char* name) {
  // O_NONBLOCK: a FIFO put in place since the name was looked at does not wait for a writer.
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    f = fdopen(fd, "rb");
  }
  if (f == nullptr) close(fd);
  return f;
}

bool platform_truncate(std::FILE* file, std::uint64_t length) {
  return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

std::FILE* platform_create_new(const char* name) {
  // O_EXCL also refuses a symbolic link, even one to nowhere.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    // The file is ours and empty: left behind, it would block the next run.
    const int saved_errno = errno;
    close(fd);
    unlink(name);
    errno = saved_errno;
  }
  return f;
}

std::FILE* platform_replace(const char* name, std::FILE* keep) {
  // Mostly the name is free, as in a fresh folder: then creating the file is all there is to do,
  // and one call instead of three.
  if (std::FILE* f = platform_create_new(name)) return f;
  if (errno != EEXIST) return nullptr;
  struct stat named, kept;
  if (keep != nullptr && lstat(name, &named) == 0 && fstat(fileno(keep), &kept) == 0 &&
      named.st_dev == kept.st_dev && named.st_ino == kept.st_ino && named.st_nlink <= 1) {
    errno = EBUSY;
    return nullptr;
  }
  // unlink, unlike std::remove, leaves a directory of that name alone.
  if (unlink(name) != 0 && errno != ENOENT) return nullptr;
  return platform_create_new(name);
}
