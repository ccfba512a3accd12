#include "follow_file.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include <pfh/pfh.hpp>

bool followed_file::open(platform_watch* watch) {
  platform_watch_add(watch, path_.c_str());
  stream_.reset(platform_open_input(path_.c_str()));
  return stream_ != nullptr;
}

follow_round followed_file::read(follow_sink& sink, platform_watch* watch) {
  follow_round end = read_round(sink);
  if (end == follow_round::read && replaced()) {
    start_again(sink, follow_restart::replaced);
    platform_watch_add(watch, path_.c_str());
    end = read_round(sink);
  }
  return end;
}

follow_round followed_file::read_round(follow_sink& sink) {
  std::uint64_t size = 0;
  if (platform_stream_kind(stream_.get(), &size) != file_kind::regular) {
    if (errno == 0) errno = EIO;
    return follow_round::failed;
  }
  // A round that the sink ended read less than the file held: what it handed on reaches
  // `resume_`.
  if (size < read_to_ || size < resume_) start_again(sink, follow_restart::truncated);
  if (size == read_to_ && read_to_ > 0) return follow_round::read;
  if (!platform_seek(stream_.get(), resume_)) return follow_round::failed;
  std::clearerr(stream_.get());
  const pfh::directory reader = pfh::open_directory(stream_.get(), PFH_RESUME_SEARCHING, 0);
  if (!reader) throw std::bad_alloc();
  const std::uint64_t base = resume_;
  for (pfh_record r;;) {
    const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
    const std::uint64_t at = base + r.offset;
    if (kind == PFH_RECORD_ERROR) {
      errno = r.error_number != 0 ? r.error_number : EIO;
      return follow_round::failed;
    }
    if (kind == PFH_RECORD_END) {
      read_to_ = at;
      // Only positions with a whole header's room of bytes after them are settled as no
      // header's start.
      if (run_start_ && at >= PFH_MAX_HEADER_SIZE && at - PFH_MAX_HEADER_SIZE + 1 > resume_)
        resume_ = at - PFH_MAX_HEADER_SIZE + 1;
      if (!run_start_) resume_ = at;
      return follow_round::read;
    }
    if (kind == PFH_RECORD_SKIPPED) {
      if (!run_start_) run_start_ = at;
      continue;
    }
    if (run_start_ && !hand_run(sink, at)) return follow_round::ended;
    r.offset = at;
    resume_ = at + r.length;
    if (!sink.record(r)) return follow_round::ended;
  }
}

// The skipped bytes from the run's start up to `end`, where a header starts; the next round
// starts there whatever the sink answers.
bool followed_file::hand_run(follow_sink& sink, std::uint64_t end) {
  const pfh_record run{PFH_RECORD_SKIPPED,
                       *run_start_,
                       static_cast<std::size_t>(end - *run_start_),
                       nullptr,
                       PFH_OK,
                       0};
  run_start_.reset();
  resume_ = end;
  // A header completed where the run began: no byte was skipped.
  return run.length == 0 || sink.record(run);
}

bool followed_file::finish(follow_sink& sink) {
  return !run_start_ || hand_run(sink, read_to_);
}

void followed_file::start_again(follow_sink& sink, follow_restart why) {
  resume_ = 0;
  read_to_ = 0;
  run_start_.reset();
  sink.restart(why);
}

// The name came to mean another regular file (one renamed onto it): that file is followed from
// its start, once what the old one had left to give was read.
bool followed_file::replaced() {
  if (platform_path_kind(path_.c_str()) != file_kind::regular ||
      platform_same_file(stream_.get(), path_.c_str()))
    return false;
  unique_file next(platform_open_input(path_.c_str()));
  if (!next) return false;
  stream_ = std::move(next);
  return true;
}
