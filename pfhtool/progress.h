// A one-line account of long work on standard error: how much of a file has been read, of how
// much, and at what rate. Shown only while standard error is a terminal, once the subcommand has
// worked for a second, and erased when the work ends.
#ifndef PFHTOOL_PROGRESS_H
#define PFHTOOL_PROGRESS_H

#include <cstdio>
#include <string>

#include "cli.h"

// The option that turns the line off, and the notes and warnings with it (report_note).
inline constexpr cli::option_spec kQuietOption = {
    "quiet", nullptr, "show no progress, notes or warnings on standard error, only errors"};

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

#endif  // PFHTOOL_PROGRESS_H
