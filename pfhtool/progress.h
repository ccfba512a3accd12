// A one-line account of long work on standard error: how much of a file has been read, of how
// much, and at what rate. Shown while standard error is a terminal, once the subcommand has
// worked for a second, or with --progress from the start wherever standard error goes; erased
// when the work ends.
#ifndef PFHTOOL_PROGRESS_H
#define PFHTOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli.h"
#include "events.h"

// The option that turns the line off, and the notes and warnings with it (report_note).
inline constexpr cli::option_spec kQuietOption = {
    "quiet", nullptr, "show no progress, notes or warnings on standard error, only errors"};
inline constexpr cli::option_spec kProgressOption = {
    "progress", nullptr,
    "show progress from the start, even when standard error is not a terminal"};

// Asks for the line wherever standard error goes and from the start of the work: --progress,
// given before the subcommand runs. --quiet and JSON output still show nothing.
void progress_ask();

// Starts the subcommand's clock; `allowed` is false for --quiet and for JSON output, which then
// show nothing. "pfh COMMAND: ..." names it on the line.
void progress_allow(const char* command, bool allowed);

// Follows the reading of the regular file under `f` while it lives; one file at a time. The line
// is drawn a few times a second by a thread of its own, from the file's position as the system
// keeps it, so that the loops that read (the library's too) are not slowed; nothing follows a
// pipe.
class progress_watch {
 public:
  explicit progress_watch(std::FILE* f);
  ~progress_watch();
  progress_watch(const progress_watch&) = delete;
  progress_watch& operator=(const progress_watch&) = delete;

 private:
  bool following_ = false;
};

// Follows work over files whose number is not known beforehand while it lives: the line tells
// how many are done and at what rate. progress_file_done() counts one.
class progress_files {
 public:
  progress_files();
  ~progress_files();
  progress_files(const progress_files&) = delete;
  progress_files& operator=(const progress_files&) = delete;

 private:
  bool following_ = false;
};
void progress_file_done();

// Writes "pfh COMMAND: MESSAGE" as a line of standard error, with the progress line, if one is
// drawn, erased first (it is drawn again at its next turn), so that the two never mix.
void progress_put_line(const char* command, const std::string& message);

// Gives `work()`, which reads `f`, with its progress shown meanwhile and erased before anything
// else is printed.
template <class Work>
auto with_progress(std::FILE* f, Work&& work) -> decltype(work()) {
  const progress_watch watch(f);
  return work();
}

// The line itself, drawn on `out` at the moments its owner names: the command's thread names
// the clock's four times a second; a test names its own. Not locked: its owner holds a lock.
class progress_line {
 public:
  using clock = std::chrono::steady_clock;

  // `started` is when the subcommand began; with `at_once` the line skips its quiet second and
  // is drawn as soon as the first work is followed.
  progress_line(std::FILE* out, const char* command, clock::time_point started, bool at_once);

  // Follows the reading of `f`, of `total` bytes, or counts files done instead.
  void follow(std::FILE* f, std::uint64_t total, clock::time_point now);
  void count_files(clock::time_point now);
  void file_done() { ++files_done_; }
  // Ends the following, the line erased.
  void stop();
  // The line erased, then "pfh COMMAND: MESSAGE" and a line end.
  void put_line(const char* command, const std::string& message);
  // The line drawn again as it stands at `now`, once the subcommand has worked for a second.
  void redraw(clock::time_point now);

 private:
  void draw(clock::time_point now);
  void erase();
  void show(std::string line);

  std::FILE* out_;
  const char* command_;
  clock::time_point started_;
  bool at_once_;
  std::FILE* file_ = nullptr;  // the file followed, if any
  bool counting_ = false;      // files counted instead
  std::uint64_t files_done_ = 0;
  std::uint64_t total_ = 0;
  // Where and when the following began, for its rate.
  std::int64_t first_position_ = 0;
  clock::time_point begun_;
  std::size_t drawn_ = 0;  // the length of the line as last drawn
  bool ever_drawn_ = false;
};

// The core's events with the progress of each body it reads shown.
class progress_events : public core_events {
 public:
  bool read_body(std::FILE* f, const std::function<bool()>& read) override {
    return with_progress(f, read);
  }
};

#endif  // PFHTOOL_PROGRESS_H
