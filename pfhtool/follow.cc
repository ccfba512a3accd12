#include "follow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "platform.h"

#include "follow_file.h"

namespace {

// One FILE as it is listed.
struct listed_file {
  followed_file file;
  std::string shown;  // as messages name it
  followed_listing* listing;
  bool alive = true;
};

// Shows each FILE's findings in its listing, after its banner when another file's lines came
// last, and tells the reading to stop once a stop is asked or standard output failed.
class follower {
 public:
  explicit follower(std::size_t count) : several_(count > 1) {}

  template <class Show>
  bool show(listed_file& f, Show&& what) {
    if (several_ && last_shown_ != &f) {
      if (!f.listing->banner(last_shown_ == nullptr)) return false;
      last_shown_ = &f;
    }
    return what() && flush_output();
  }

  class sink final : public follow_sink {
   public:
    // `ending`: for the listing's end, which shows all the file gives even once a stop was asked.
    sink(follower& owner, listed_file& f, bool ending = false)
        : owner_(owner), f_(f), ending_(ending) {}
    bool record(const pfh_record& r) override {
      if (!owner_.show(f_, [&] { return f_.listing->record(r); })) {
        output_failed = true;
        return false;
      }
      return ending_ || !platform_stop_asked();
    }
    void restart(follow_restart why) override {
      report_error("list",
                   f_.shown + (why == follow_restart::truncated
                                   ? ": file truncated; listing it again from its start"
                                   : ": replaced by a new file; listing it from its start"));
      f_.listing->restart();
    }
    bool output_failed = false;

   private:
    follower& owner_;
    listed_file& f_;
    bool ending_;
  };

 private:
  bool several_;
  const listed_file* last_shown_ = nullptr;
};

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
  std::vector<listed_file> files;
  files.reserve(paths.size());
  bool all = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    listed_file& f = files.emplace_back(
        listed_file{followed_file(paths[i]), escaped(input_name(paths[i])), listings[i]});
    if (!f.file.open(watch.get())) {
      const int open_errno = errno;
      const file_kind kind = platform_path_kind(paths[i].c_str());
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
    for (listed_file& f : files) {
      if (!f.alive) continue;
      follower::sink sink(follow, f);
      const follow_round end = f.file.read(sink, watch.get());
      if (sink.output_failed) return output_failed();
      if (end == follow_round::failed) {
        f.listing->failure("cannot read it: " + last_error());
        flush_output();  // the JSON error object
        f.alive = false;
        all = false;
        continue;
      }
      any = true;
      if (end == follow_round::ended || platform_stop_asked()) {
        stop = true;
        break;
      }
    }
    if (!any) return cli::kFailure;
    if (stop) break;
    switch (platform_wait(watch.get())) {
      case platform_wake::changed:
      case platform_wake::interrupted:
      case platform_wake::woken:
        break;
      case platform_wake::stop:
        stop = true;
        break;
      case platform_wake::output_closed:
        end_for_closed_output();
    }
  }
  for (listed_file& f : files) {
    if (!f.alive) continue;
    follower::sink sink(follow, f, true);
    if (!f.file.finish(sink) && sink.output_failed) return output_failed();
    if (!follow.show(f, [&] { return f.listing->summary(f.file.all_handed()); }))
      return output_failed();
  }
  return all ? cli::kSuccess : cli::kFailure;
}
