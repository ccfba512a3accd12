// How the core tells its caller what happens as it works, so that it prints nothing itself: the
// pfh command shows each event as a line, the Python package keeps it in its result.
#ifndef PFH_CORE_EVENTS_H
#define PFH_CORE_EVENTS_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "header_file.h"

// What a warning is about, beside its words, for a face that shows the facts one by one.
struct warning_facts {
  // stale_header, too_large, skipped_bytes or repeated_number.
  const char* kind = "";
  std::vector<header_value> differing;  // stale_header: each value that disagrees
  std::uint64_t bytes = 0;              // too_large: the file's size; skipped_bytes: those left out
  // repeated_number: each other file that holds one of its numbers first, with those numbers.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> also_in;
};

class core_events {
 public:
  virtual ~core_events() = default;
  // `path` (as given) could not be handled, for `why`: a failure of the whole work.
  virtual void failed(const std::string& /*path*/, const std::string& /*why*/) {}
  // `path` was left out on purpose; `why` starts "left out: ".
  virtual void left_out(const std::string& /*path*/, const std::string& /*why*/) {}
  // `path` was taken, although `what` is amiss about it: at most one warning of each kind for
  // each file.
  virtual void warning(const std::string& /*path*/, const std::string& /*what*/,
                       const warning_facts& /*facts*/) {}
  // One more file is done, for a count of progress. It must not throw: it is called as a file's
  // work unwinds too.
  virtual void file_done() {}
  // Whether the work is to end at once (a signal came): what was done is then dropped.
  virtual bool stopped() { return false; }
  // Gives `read()`, which reads the body of the regular file `f` once, so that its progress can
  // be followed meanwhile.
  virtual bool read_body(std::FILE* /*f*/, const std::function<bool()>& read) { return read(); }
};

// A directory reader of the stream `f` that makes a read again when a signal interrupted it,
// unless `events` says the work is to end: a signal whose handler lets the work go on (one that
// a program of the Python package handles) loses no bytes of a pipe.
class stream_directory {
 public:
  stream_directory(std::FILE* f, pfh_resume resume, core_events& events);
  stream_directory(const stream_directory&) = delete;
  stream_directory& operator=(const stream_directory&) = delete;
  pfh_directory* get() const { return reader_.get(); }

 private:
  static std::size_t read(void* context, std::uint8_t* buffer, std::size_t size);
  std::FILE* f_;
  core_events& events_;
  int error_ = EIO;  // of the failed read
  pfh::directory reader_;
};

#endif  // PFH_CORE_EVENTS_H
