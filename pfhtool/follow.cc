#include "follow.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "platform.h"

namespace {

// One FILE as it is followed. Every record before `resume` was handed on; the reader of each
// round starts there.
struct followed_file {
  std::string path;
  std::string shown;  // as messages name it
  followed_listing* listing;
  unique_file stream;
  std::uint64_t resume = 0;
  // Where the run of skipped bytes at the end starts, when there is one: it is handed on once a
  // header follows it (or the listing ends), since a header may be starting within it.
  std::optional<std::uint64_t> run_start;
  std::uint64_t read_to = 0;  // the file's length when last read
  bool alive = true;
};

enum class round_end { read, stop, output_failed, failed };

class follower {
 public:
  explicit follower(std::size_t count) : several_(count > 1) {}

  // Shows what `what` prints for `f`, after its banner when another file's lines came last.
  template <class Show>
  bool show(followed_file& f, Show&& what) {
    if (several_ && last_shown_ != &f) {
      if (!f.listing->banner(last_shown_ == nullptr)) return false;
      last_shown_ = &f;
    }
    return what() && flush_output();
  }

  // Reads what was appended to `f` since the last round, and hands on each record that the
  // bytes settle.
  round_end read_round(followed_file& f) {
    std::uint64_t size = 0;
    if (platform_stream_kind(f.stream.get(), &size) != file_kind::regular) {
      f.listing->failure("cannot read it: " + last_error());
      return round_end::failed;
    }
    if (size < f.read_to) {
      report_error("list", f.shown + ": file truncated; listing it again from its start");
      start_again(f);
    }
    if (size == f.read_to && f.read_to > 0) return round_end::read;
    if (!platform_seek(f.stream.get(), f.resume)) {
      f.listing->failure("cannot read it: " + last_error());
      return round_end::failed;
    }
    std::clearerr(f.stream.get());
    const pfh::directory reader = pfh::open_directory(f.stream.get(), PFH_RESUME_SEARCHING, 0);
    if (!reader) throw std::bad_alloc();
    const std::uint64_t base = f.resume;
    for (pfh_record r;;) {
      const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
      const std::uint64_t at = base + r.offset;
      if (kind == PFH_RECORD_ERROR) {
        f.listing->failure("cannot read it: " + last_error());
        return round_end::failed;
      }
      if (kind == PFH_RECORD_END) {
        f.read_to = at;
        // Only positions with a whole header's room of bytes after them are settled as no
        // header's start.
        if (f.run_start && at >= PFH_MAX_HEADER_SIZE && at - PFH_MAX_HEADER_SIZE + 1 > f.resume)
          f.resume = at - PFH_MAX_HEADER_SIZE + 1;
        if (!f.run_start) f.resume = at;
        return round_end::read;
      }
      if (kind == PFH_RECORD_SKIPPED) {
        if (!f.run_start) f.run_start = at;
        continue;
      }
      if (f.run_start && !show_run(f, at)) return round_end::output_failed;
      r.offset = at;
      if (!show(f, [&] { return f.listing->record(r); })) return round_end::output_failed;
      f.resume = at + r.length;
      if (platform_stop_asked()) return round_end::stop;
    }
  }

  // The skipped bytes from the run's start up to `end`.
  bool show_run(followed_file& f, std::uint64_t end) {
    const pfh_record run{PFH_RECORD_SKIPPED,
                         *f.run_start,
                         static_cast<std::size_t>(end - *f.run_start),
                         nullptr,
                         PFH_OK,
                         0};
    f.run_start.reset();
    // A header completed where the run began: no byte was skipped.
    return run.length == 0 || show(f, [&] { return f.listing->record(run); });
  }

  // The listing's end: the bytes at the end that form no header, as a listing of the file now
  // shows them, and the summary.
  bool finish(followed_file& f) {
    if (f.run_start && !show_run(f, f.read_to)) return false;
    return show(f, [&] { return f.listing->summary(); });
  }

  static void start_again(followed_file& f) {
    f.resume = 0;
    f.read_to = 0;
    f.run_start.reset();
    f.listing->restart();
  }

 private:
  bool several_;
  const followed_file* last_shown_ = nullptr;
};

// The name came to mean another regular file (one renamed onto it): that file is followed from
// its start, once what the old one had left to give was read.
bool replaced(followed_file& f) {
  if (platform_path_kind(f.path.c_str()) != file_kind::regular ||
      platform_same_file(f.stream.get(), f.path.c_str()))
    return false;
  unique_file next(platform_open_input(f.path.c_str()));
  if (!next) return false;
  f.stream = std::move(next);
  return true;
}

// Standard output's reader is gone: nothing else is written, so the process ends here, as
// `tail -f | head` ends, with the status of a listing that ended as asked.
[[noreturn]] void end_for_closed_output() {
  std::fflush(stderr);
  std::_Exit(cli::kSuccess);
}

}  // namespace

int follow_files(std::span<const std::string> paths, std::span<followed_listing* const> listings) {
  platform_stop_on_signals();
  std::unique_ptr<platform_watch, void (*)(platform_watch*)> watch(platform_watch_open(),
                                                                   platform_watch_close);
  std::vector<followed_file> files(paths.size());
  bool all = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    followed_file& f = files[i];
    f.path = paths[i];
    f.shown = escaped(input_name(paths[i]));
    f.listing = listings[i];
    platform_watch_add(watch.get(), f.path.c_str());
    f.stream.reset(platform_open_input(f.path.c_str()));
    if (!f.stream) {
      const int open_errno = errno;
      const file_kind kind = platform_path_kind(f.path.c_str());
      f.listing->failure(kind == file_kind::regular || kind == file_kind::unknown
                             ? "cannot open it: " + std::string(std::strerror(open_errno))
                             : std::string("cannot be followed: not a regular file"));
      f.alive = false;
      all = false;
    }
  }
  follower follow(files.size());
  const auto output_failed = [] {
    if (output_error() == EPIPE) end_for_closed_output();
    return cli::kFailure;
  };
  for (bool stop = false; !stop;) {
    bool any = false;
    for (followed_file& f : files) {
      if (!f.alive) continue;
      round_end end = follow.read_round(f);
      if (end == round_end::read && replaced(f)) {
        report_error("list", f.shown + ": replaced by a new file; listing it from its start");
        follower::start_again(f);
        platform_watch_add(watch.get(), f.path.c_str());
        end = follow.read_round(f);
      }
      if (end == round_end::output_failed) return output_failed();
      if (end == round_end::failed) {
        flush_output();  // the JSON error object
        f.alive = false;
        all = false;
        continue;
      }
      any = true;
      if (end == round_end::stop) stop = true;
      if (stop) break;
    }
    if (!any) return cli::kFailure;
    if (stop) break;
    switch (platform_wait(watch.get())) {
      case platform_wake::changed:
        break;
      case platform_wake::stop:
        stop = true;
        break;
      case platform_wake::output_closed:
        end_for_closed_output();
    }
  }
  for (followed_file& f : files)
    if (f.alive && !follow.finish(f)) return output_failed();
  return all ? cli::kSuccess : cli::kFailure;
}
