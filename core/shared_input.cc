#include "shared_input.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "header_file.h"
#include "platform.h"

shared_input::shared_input(std::FILE* in, bool regular, std::uint64_t size, input_tap tap,
                           std::function<void()> before_wait)
    : in_(in),
      regular_(regular),
      size_(size),
      tap_(std::move(tap)),
      before_wait_(std::move(before_wait)) {
  // The two readers' buffers and a read: more is held only while the splitter's reader lags.
  bytes_.reserve(3 * kBlockSize);
  // Offsets count from here; nothing was read through the stream yet, so the system's position
  // is the stream's.
  if (regular_) {
    const std::int64_t at = platform_file_position(in_);
    start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
}

std::size_t shared_input::give(reader_id who, std::uint8_t* buffer, std::size_t size) {
  std::uint64_t& at = taken_[who];
  if (at >= read_up_to() && who == listing_reader && before_listing_reads_) before_listing_reads_();
  if (straight_ && who == listing_reader) return read_straight(buffer, size);
  // After the file was read straight, what the listing took is read again first.
  while (at >= read_up_to() && !ended_ && error_ == 0) read_more();
  if (at >= read_up_to()) {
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

void shared_input::splitter_reads_from(std::uint64_t offset) {
  taken_[splitter_reader] = offset;
  if (!straight_) return;
  // What the shared reading would hold now: from `offset` to the end of the current block.
  straight_ = false;
  const std::uint64_t to = base_;
  bytes_.resize(static_cast<std::size_t>(to - offset));
  base_ = offset;
  std::size_t n = 0;
  if (!platform_seek(in_, start_ + offset)) {
    error_ = errno != 0 ? errno : EIO;
  } else {
    n = std::fread(bytes_.data(), 1, bytes_.size(), in_);
    if (n < bytes_.size() && std::ferror(in_)) error_ = errno != 0 ? errno : EIO;
  }
  bytes_.resize(n);
}

// Reads as the shared reading would, so that the splitter's headers are told at the same points:
// in blocks of kBlockSize bytes, the last one ending at the file's end (as its size was when
// opened, or where a read ends), of which each read takes what lies before the block's end;
// read_up_to() is the current block's end.
std::size_t shared_input::read_straight(std::uint8_t* buffer, std::size_t size) {
  std::uint64_t& at = taken_[listing_reader];
  if (at == base_ && !ended_ && error_ == 0)  // past the size, a block ends where its read does
    base_ = size_ <= at ? at + size : std::min<std::uint64_t>(at + kBlockSize, size_);
  std::size_t n = 0;
  if (at < base_) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, base_ - at));
    n = std::fread(buffer, 1, wanted, in_);
    if (n < wanted && std::ferror(in_)) error_ = errno != 0 ? errno : EIO;
    if (n < wanted) base_ = at + n;
    if (n == 0 && error_ == 0) ended_ = true;
  }
  if (n == 0 && error_ != 0) {
    errno = error_;
    return PFH_READ_FAILED;
  }
  at += n;
  if (n > 0 && after_each_read_) after_each_read_();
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

#ifdef PFH_PLAIN_SPLITTER_COUNT
constexpr bool kInStepAtFirst = false;
#else
constexpr bool kInStepAtFirst = true;
#endif

splitter_count::splitter_count(shared_input& input)
    : input_(input),
      reader_(pfh::open_directory(shared_input::read_splitter, &input, PFH_RESUME_AS_SPLITTER,
                                  kBlockSize)),
      in_step_(kInStepAtFirst && reader_) {
  if (!reader_) {
    input.without_splitter();
    tally_.unknown("not enough memory to read it as header_splitter does");
    return;
  }
  // A failed read is told again by the records that follow.
  input.before_listing_reads([this] { catch_up(listed_to_); });
  if (in_step_) input.straight_to_listing();
}

void splitter_count::listed(std::uint64_t offset, std::size_t length) {
  tally_.listed(offset, length);
  if (in_step_ && offset == stepped_to_ && length <= PFH_SPLITTER_LONGEST) {
    stepped_.push_back({offset, length});
    stepped_to_ = offset + length;
    input_.splitter_starts_at(stepped_to_);
  }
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
      if (!stepped_.empty()) {
        // The header the reader would give here, told when it would have told it.
        pending_ = stepped_.front();
        stepped_.pop_front();
        next_ = pending_->offset + pending_->length;
      } else if (in_step_ && input_.end() == next_) {
        finished_ = true;
        tally_.finished();
        return true;
      } else if (in_step_ && listed_to <= next_ && input_.read_up_to() - next_ < kHeldInStep) {
        return true;  // the listing has yet to show what lies here
      } else {
        // The listing went past here by bytes that are no header the splitter takes as such, or
        // it reads on without a record, as through a long run of them: what the splitter makes
        // of them is read from here on, so that they are not held.
        if (in_step_) {
          base_ = next_;
          input_.splitter_reads_from(next_);
        }
        in_step_ = false;
        pfh_record r;
        const pfh_record_kind kind = pfh_directory_next(reader_.get(), &r);
        if (kind == PFH_RECORD_ERROR) return false;
        if (kind == PFH_RECORD_END) {
          finished_ = true;
          tally_.finished();
          return true;
        }
        r.offset += base_;
        next_ = r.offset + r.length;
        if (kind != PFH_RECORD_HEADER) continue;
        pending_ = {r.offset, r.length};
      }
    }
    if (pending_->offset >= listed_to) return true;
    tally_.found(pending_->offset, pending_->length);
    pending_.reset();
  }
}
