#include "progress.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform.h"

namespace {

using progress_clock = std::chrono::steady_clock;

// Work that ends within a second shows nothing; after that the line is redrawn four times a
// second, often enough to look alive and rarely enough to cost nothing.
constexpr std::chrono::seconds kQuietFor{1};
constexpr std::chrono::milliseconds kRedrawEvery{250};

const char* g_command = "";
bool g_allowed = false;
progress_clock::time_point g_started;

// "1.5 GiB": one decimal in the largest binary unit that keeps the number at least 1.
std::string amount(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace

void progress_allow(const char* command, bool allowed) {
  g_command = command;
  g_allowed = allowed;
  g_started = progress_clock::now();
}

struct progress_watch::state {
  std::FILE* file = nullptr;
  std::uint64_t total = 0;
  // Where and when this file's reading began, for its rate.
  std::int64_t first_position = 0;
  progress_clock::time_point begun;
  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  std::size_t drawn = 0;  // the length of the line on the terminal
  std::thread thread;

  void draw(std::int64_t position) {
    const std::uint64_t at = static_cast<std::uint64_t>(position);
    const double seconds = std::chrono::duration<double>(progress_clock::now() - begun).count();
    std::string line = std::string("pfh ") + g_command + ": " + amount(static_cast<double>(at)) +
                       " of " + amount(static_cast<double>(total));
    if (total > 0) line += " (" + std::to_string(at * 100 / total) + "%)";
    if (seconds > 0 && position >= first_position)
      line += ", " + amount(static_cast<double>(position - first_position) / seconds) + "/s";
    const std::size_t length = line.size();
    if (length < drawn) line.append(drawn - length, ' ');
    drawn = length;
    std::fputs(("\r" + line).c_str(), stderr);
  }

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (progress_clock::time_point next = progress_clock::now() + kRedrawEvery;;
         next += kRedrawEvery) {
      if (woken.wait_until(held, next, [this] { return done; })) break;
      if (progress_clock::now() - g_started < kQuietFor) continue;
      const std::int64_t position = platform_file_position(file);
      if (position >= 0) draw(position);
    }
    if (drawn > 0) std::fputs(("\r" + std::string(drawn, ' ') + "\r").c_str(), stderr);
  }
};

progress_watch::progress_watch(std::FILE* f) {
  std::uint64_t size = 0;
  if (!g_allowed || !platform_stderr_is_terminal() ||
      platform_stream_kind(f, &size) != file_kind::regular)
    return;
  state_ = new (std::nothrow) state;
  if (state_ == nullptr) return;
  state_->file = f;
  state_->total = size;
  state_->first_position = std::max<std::int64_t>(platform_file_position(f), 0);
  state_->begun = progress_clock::now();
  // Started with the guarded signals held back, the thread never takes them, so that a hold in
  // the thread that writes files holds them back from the whole process.
  platform_hold_signals();
  try {
    state_->thread = std::thread([s = state_] { s->run(); });
  } catch (const std::system_error&) {
    // Work goes on without its progress.
  }
  platform_allow_signals();
  if (!state_->thread.joinable()) {
    delete state_;
    state_ = nullptr;
  }
}

progress_watch::~progress_watch() {
  if (state_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> held(state_->lock);
    state_->done = true;
  }
  state_->woken.notify_one();
  state_->thread.join();
  delete state_;
}
