#include "shared_input.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "header_file.h"
#include "platform.h"

shared_input::shared_input(std::FILE* in, bool regular, input_tap tap,
                           std::function<void()> before_wait)
    : in_(in), regular_(regular), tap_(std::move(tap)), before_wait_(std::move(before_wait)) {
  // The two readers' buffers and a read: more is held only while the splitter's reader lags.
  bytes_.reserve(3 * kBlockSize);
}

std::size_t shared_input::give(reader_id who, std::uint8_t* buffer, std::size_t size) {
  std::uint64_t& at = taken_[who];
  if (at == read_up_to() && who == listing_reader && before_listing_reads_) before_listing_reads_();
  if (at == read_up_to() && !ended_ && error_ == 0) read_more();
  if (at == read_up_to()) {
    if (error_ == 0) return 0;
    errno = error_;
    return PFH_READ_FAILED;
  }
  const auto from = static_cast<std::size_t>(at - base_);
  const std::size_t n = std::min(size, bytes_.size() - from);
  std::copy_n(bytes_.data() + from, n, buffer);
  at += n;
  return n;
}

void shared_input::read_more() {
  let_go();
  const std::size_t held = bytes_.size();
  bytes_.resize(held + kBlockSize);
  std::size_t n = 0;
  if (regular_) {
    n = std::fread(bytes_.data() + held, 1, kBlockSize, in_);
    if (n == 0 && std::ferror(in_)) error_ = errno != 0 ? errno : EIO;
  } else {
    if (before_wait_) before_wait_();
    const std::ptrdiff_t got = platform_read_some(in_, bytes_.data() + held, kBlockSize);
    if (got < 0) error_ = errno != 0 ? errno : EIO;
    n = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  bytes_.resize(held + n);
  if (tap_ && n > 0) tap_(bytes_.data() + held, n);
  if (n == 0 && error_ == 0) ended_ = true;
  if (n > 0 && after_each_read_) after_each_read_();
}

// Drops the bytes both readers have taken, before a read would need more room: what is held stays
// within the readers' buffers and one read, whatever the input's length.
void shared_input::let_go() {
  if (bytes_.capacity() - bytes_.size() >= kBlockSize) return;
  const std::uint64_t taken =
      alone_ ? taken_[listing_reader] : std::min(taken_[listing_reader], taken_[splitter_reader]);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken - base_));
  base_ = taken;
}

splitter_count::splitter_count(shared_input& input)
    : input_(input),
      reader_(pfh::open_directory(shared_input::read_splitter, &input, PFH_RESUME_AS_SPLITTER,
                                  kBlockSize)) {
  if (!reader_) {
    input.without_splitter();
    tally_.unknown("not enough memory to read it as header_splitter does");
    return;
  }
  // A failed read is told again by the records that follow.
  input.before_listing_reads([this] { catch_up(listed_to_); });
}

bool splitter_count::catch_up(std::uint64_t listed_to) {
  if (!reader_) return true;
  listed_to_ = listed_to;
  for (;;) {
    if (!pending_) {
      if (!finished_ && input_.end() == UINT64_MAX &&
          input_.read_up_to() - next_ < kSplitterLookahead)
        return true;
      if (finished_) return true;
      pfh_record r;
      const pfh_record_kind kind = pfh_directory_next(reader_.get(), &r);
      if (kind == PFH_RECORD_ERROR) return false;
      if (kind == PFH_RECORD_END) {
        finished_ = true;
        tally_.finished();
        return true;
      }
      next_ = r.offset + r.length;
      if (kind != PFH_RECORD_HEADER) continue;
      pending_ = {r.offset, r.length};
    }
    if (pending_->offset >= listed_to) return true;
    tally_.found(pending_->offset, pending_->length);
    pending_.reset();
  }
}
