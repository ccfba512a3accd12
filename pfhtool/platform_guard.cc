#include "platform_guard.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The guarded path, prepared before any signal may need it: the handler only reads it.
constexpr std::size_t kPathCapacity = 4096;
char g_path[kPathCapacity];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");

}  // namespace

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The console's events come on a thread of their own: the lock keeps the handler from removing
// the file while it is being published, and the main thread from going on once it is removed.
CRITICAL_SECTION g_lock;
bool g_installed = false;

BOOL WINAPI on_console_event(DWORD event) {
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

void install() {
  if (g_installed) return;
  InitializeCriticalSection(&g_lock);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  g_installed = true;
}

}  // namespace

bool platform_guard_temporary(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= kPathCapacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  install();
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
  install();
  EnterCriticalSection(&g_lock);
}

void platform_allow_signals() {
  LeaveCriticalSection(&g_lock);
}

#else

#include <unistd.h>

#include <csignal>

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
bool g_installed = false;
sigset_t g_before_hold;

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void on_ending_signal(int sig) {
  if (g_armed.load()) unlink(g_path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Blocked while the handler runs, the signal is delivered again as it returns, and ends the
  // process.
  raise(sig);
}

void install() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sa.sa_mask = ending_signals();
  sa.sa_flags = 0;
  for (const int sig : kEndingSignals) {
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
  install();
  g_armed.store(false);
  std::memcpy(g_path, path, n + 1);
  g_armed.store(true);
  return true;
}

void platform_release_temporary() {
  g_armed.store(false);
}

void platform_hold_signals() {
  const sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, &g_before_hold);
}

void platform_allow_signals() {
  sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}

#endif
