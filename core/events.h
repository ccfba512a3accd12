// How the core tells its caller what happens as it works, so that it prints nothing itself: the
// pfh command shows each event as a line, the Python package keeps it in its result.
#ifndef PFH_CORE_EVENTS_H
#define PFH_CORE_EVENTS_H

#include <cstdio>
#include <functional>
#include <string>

class core_events {
 public:
  virtual ~core_events() = default;
  // `path` (as given) could not be handled, for `why`: a failure of the whole work.
  virtual void failed(const std::string& /*path*/, const std::string& /*why*/) {}
  // `path` was left out on purpose; `why` starts "left out: ".
  virtual void left_out(const std::string& /*path*/, const std::string& /*why*/) {}
  // `path` was taken, although `what` is amiss about it.
  virtual void warning(const std::string& /*path*/, const std::string& /*what*/) {}
  // One more file is done, for a count of progress. It must not throw: it is called as a file's
  // work unwinds too.
  virtual void file_done() {}
  // Whether the work is to end at once (a signal came): what was done is then dropped.
  virtual bool stopped() { return false; }
  // Gives `read()`, which reads the body of the regular file `f` once, so that its progress can
  // be followed meanwhile.
  virtual bool read_body(std::FILE* /*f*/, const std::function<bool()>& read) { return read(); }
};

#endif  // PFH_CORE_EVENTS_H
