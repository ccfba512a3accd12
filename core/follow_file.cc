#include "follow_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include <pfh/pfh.hpp>

namespace {

// The followed file's bytes up to its length when the round began, so that the round knows where
// the bytes its reader saw end.
struct bounded_stream {
  std::FILE* stream;
  std::uint64_t at;
  std::uint64_t end;

  static std::size_t read(void* self, std::uint8_t* buffer, std::size_t size) {
    auto& s = *static_cast<bounded_stream*>(self);
    if (s.at >= s.end) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, s.end - s.at));
    if (!platform_seek(s.stream, s.at)) return PFH_READ_FAILED;
    const std::size_t got = std::fread(buffer, 1, n, s.stream);
    if (got == 0 && std::ferror(s.stream)) return PFH_READ_FAILED;
    s.at += got;
    return got;
  }
};

// Whether a header that is not complete before `end` may start somewhere in [from, to): one that
// would then take in what lies after it. Only the last bytes of the file can hold one.
bool partial_header_between(std::FILE* stream, std::uint64_t from, std::uint64_t to,
                            std::uint64_t end) {
  if (end > PFH_MAX_HEADER_SIZE) from = std::max<std::uint64_t>(from, end - PFH_MAX_HEADER_SIZE);
  if (from >= to) return false;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(end - from));
  if (!platform_seek(stream, from) ||
      std::fread(tail.data(), 1, tail.size(), stream) != tail.size())
    return true;  // told by the next round
  for (std::size_t q = 0; q < to - from; ++q) {
    std::size_t length = 0;
    if (pfh_measure_header(tail.data() + q, tail.size() - q, &length) == PFH_ERR_INCOMPLETE)
      return true;
  }
  return false;
}

// The file `path` names, read without the C library's buffer: what a round read of it last stays
// there after the file was cut and written anew, and a seek would give those bytes again.
std::FILE* open_followed(const char* path) {
  std::FILE* f = platform_open_input(path);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

bool followed_file::open(platform_watch* watch) {
  platform_watch_add(watch, path_.c_str());
  stream_.reset(open_followed(path_.c_str()));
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

// With `last`, every record that the bytes give now, as the following ends.
follow_round followed_file::read_round(follow_sink& sink, bool last) {
  std::uint64_t size = 0;
  if (platform_stream_kind(stream_.get(), &size) != file_kind::regular) {
    if (errno == 0) errno = EIO;
    return follow_round::failed;
  }
  // A round that the sink ended read less than the file held: what it handed on reaches
  // `resume_`.
  if (size < read_to_ || size < resume_) start_again(sink, follow_restart::truncated);
  if (size == read_to_ && read_to_ > 0 && !(last && held_back_)) return follow_round::read;
  held_back_ = false;
  std::clearerr(stream_.get());
  bounded_stream bytes{stream_.get(), resume_, size};
  const pfh::directory reader =
      pfh::open_directory(bounded_stream::read, &bytes, PFH_RESUME_SEARCHING);
  if (!reader) throw std::bad_alloc();
  const std::uint64_t base = resume_;
  // A stop asked as the last record was handed on leaves nothing unhanded.
  const auto ended = [this, size] {
    ended_early_ = resume_ < size;
    return follow_round::ended;
  };
  for (pfh_record r;;) {
    const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
    const std::uint64_t at = base + r.offset;
    if (kind == PFH_RECORD_ERROR) {
      errno = r.error_number != 0 ? r.error_number : EIO;
      return follow_round::failed;
    }
    if (kind == PFH_RECORD_END) {
      read_to_ = at;
      ended_early_ = false;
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
    if (run_start_ && !last &&
        partial_header_between(stream_.get(), std::max(*run_start_, resume_), at, size)) {
      read_to_ = size;
      held_back_ = true;
      ended_early_ = false;
      return follow_round::read;
    }
    if (run_start_ && !hand_run(sink, at)) return ended();
    r.offset = at;
    resume_ = at + r.length;
    if (!sink.record(r)) return ended();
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
  if (held_back_ && read_round(sink, true) == follow_round::ended) return false;
  return !run_start_ || hand_run(sink, read_to_);
}

bool followed_file::all_handed() const {
  std::uint64_t size = 0;
  return !ended_early_ ||
         (platform_stream_kind(stream_.get(), &size) == file_kind::regular && size == 0);
}

void followed_file::start_again(follow_sink& sink, follow_restart why) {
  resume_ = 0;
  read_to_ = 0;
  run_start_.reset();
  held_back_ = false;
  ended_early_ = false;
  sink.restart(why);
}

// The name came to mean another regular file (one renamed onto it): that file is followed from
// its start, once what the old one had left to give was read.
bool followed_file::replaced() {
  if (platform_path_kind(path_.c_str()) != file_kind::regular ||
      platform_same_file(stream_.get(), path_.c_str()))
    return false;
  unique_file next(open_followed(path_.c_str()));
  if (!next) return false;
  stream_ = std::move(next);
  return true;
}
