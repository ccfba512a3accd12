#include "progress.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

namespace {

using progress_clock = progress_line::clock;

// Work that ends within a second shows nothing; after that the line is redrawn four times a
// second, often enough to look alive and rarely enough to cost nothing.
constexpr std::chrono::seconds kQuietFor{1};
constexpr std::chrono::milliseconds kRedrawEvery{250};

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

// The one thread that redraws the command's line, started when the first file is followed and
// ended with the process, so that following a file costs a lock and no thread of its own.
class line_drawer {
 public:
  ~line_drawer() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> held(lock_);
      ending_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

  void allow(const char* command, bool at_once) {
    const std::lock_guard<std::mutex> held(lock_);
    line_.emplace(stderr, command, progress_clock::now(), at_once);
  }

  // False when no thread can be had: the work then goes on without its progress.
  bool follow(std::FILE* f, std::uint64_t total) {
    if (!started()) return false;
    const std::lock_guard<std::mutex> held(lock_);
    line_->follow(f, total, progress_clock::now());
    return true;
  }

  bool count_files() {
    if (!started()) return false;
    const std::lock_guard<std::mutex> held(lock_);
    line_->count_files(progress_clock::now());
    return true;
  }

  void file_done() {
    const std::lock_guard<std::mutex> held(lock_);
    if (line_) line_->file_done();
  }

  void stop() {
    const std::lock_guard<std::mutex> held(lock_);
    line_->stop();
  }

  void put_line(const char* command, const std::string& message) {
    const std::lock_guard<std::mutex> held(lock_);
    if (line_)
      line_->put_line(command, message);
    else
      std::fprintf(stderr, "pfh %s: %s\n", command, message.c_str());
  }

 private:
  bool started() {
    if (thread_.joinable()) return true;
    // Started with the guarded signals held back, the thread never takes them, so that a hold
    // in the thread that writes files holds them back from the whole process.
    platform_hold_signals();
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread, no line: the work itself is not held up.
    }
    platform_allow_signals();
    return thread_.joinable();
  }

  void run() {
    std::unique_lock<std::mutex> held(lock_);
    for (progress_clock::time_point next = progress_clock::now() + kRedrawEvery;;
         next += kRedrawEvery) {
      if (woken_.wait_until(held, next, [this] { return ending_; })) return;
      line_->redraw(progress_clock::now());
    }
  }

  std::mutex lock_;
  std::condition_variable woken_;
  bool ending_ = false;
  std::optional<progress_line> line_;
  std::thread thread_;
};

line_drawer g_drawer;
bool g_allowed = false;
bool g_asked = false;

}  // namespace

progress_line::progress_line(std::FILE* out, const char* command,
                             progress_clock::time_point started, bool at_once)
    : out_(out), command_(command), started_(started), at_once_(at_once) {}

void progress_line::follow(std::FILE* f, std::uint64_t total, clock::time_point now) {
  file_ = f;
  counting_ = false;
  total_ = total;
  first_position_ = std::max<std::int64_t>(platform_file_position(f), 0);
  begun_ = now;
  if (at_once_ && !ever_drawn_) draw(now);
}

void progress_line::count_files(clock::time_point now) {
  file_ = nullptr;
  counting_ = true;
  files_done_ = 0;
  begun_ = now;
  if (at_once_ && !ever_drawn_) draw(now);
}

void progress_line::stop() {
  file_ = nullptr;
  counting_ = false;
  erase();
}

void progress_line::put_line(const char* command, const std::string& message) {
  erase();
  std::fprintf(out_, "pfh %s: %s\n", command, message.c_str());
}

void progress_line::redraw(clock::time_point now) {
  if (!at_once_ && now - started_ < kQuietFor) return;
  draw(now);
}

void progress_line::draw(clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - begun_).count();
  std::string line = std::string("pfh ") + command_ + ": ";
  if (counting_) {
    line += std::to_string(files_done_) + (files_done_ == 1 ? " file" : " files");
    if (seconds > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, ", %.0f files/s",
                    static_cast<double>(files_done_) / seconds);
      line += rate;
    }
  } else if (file_ != nullptr) {
    const std::int64_t position = platform_file_position(file_);
    if (position < 0) return;
    const std::uint64_t at = static_cast<std::uint64_t>(position);
    line += amount(static_cast<double>(at)) + " of " + amount(static_cast<double>(total_));
    if (total_ > 0) line += " (" + std::to_string(at * 100 / total_) + "%)";
    if (seconds > 0 && position >= first_position_)
      line += ", " + amount(static_cast<double>(position - first_position_) / seconds) + "/s";
  } else {
    return;
  }
  show(std::move(line));
}

// Allocates nothing, as a report of a lack of memory comes here.
void progress_line::erase() {
  if (drawn_ == 0) return;
  std::fputc('\r', out_);
  for (; drawn_ > 0; --drawn_) std::fputc(' ', out_);
  std::fputc('\r', out_);
}

void progress_line::show(std::string line) {
  const std::size_t length = line.size();
  if (length < drawn_) line.append(drawn_ - length, ' ');
  drawn_ = length;
  ever_drawn_ = true;
  std::fputs(("\r" + line).c_str(), out_);
}

void progress_ask() {
  g_asked = true;
}

void progress_allow(const char* command, bool allowed) {
  g_allowed = allowed;
  g_drawer.allow(command, g_asked);
}

progress_watch::progress_watch(std::FILE* f) {
  std::uint64_t size = 0;
  following_ = g_allowed && (g_asked || platform_is_terminal(stderr)) &&
               platform_stream_kind(f, &size) == file_kind::regular && g_drawer.follow(f, size);
}

progress_watch::~progress_watch() {
  if (following_) g_drawer.stop();
}

progress_files::progress_files() {
  following_ = g_allowed && (g_asked || platform_is_terminal(stderr)) && g_drawer.count_files();
}

progress_files::~progress_files() {
  if (following_) g_drawer.stop();
}

void progress_file_done() {
  g_drawer.file_done();
}

void progress_put_line(const char* command, const std::string& message) {
  g_drawer.put_line(command, message);
}
