#include "pfh/directory.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "pfh/header.h"
#include "tuning.h"
#include "walk.h"
#include "walk_ahead.h"

using namespace pfh_internal;

// The reader keeps the input's bytes in one buffer, from `begin` to `end`, and reads more only
// when a decision needs bytes it does not hold: at most 32768 bytes ahead of a header's start.
struct pfh_directory {
  std::FILE* stream;
  // Read instead of the stream when not null.
  pfh_read_fn read;
  void* context;
  pfh_resume resume;
  std::uint8_t* buf;
  std::size_t capacity;
  std::size_t begin;
  std::size_t end;
  std::uint64_t offset;  // of buf[begin] in the input
  bool at_eof;
  bool failed;
  int read_errno;  // the errno of the failed read
  // The record repeated once the end or an error is reached.
  bool finished;
  pfh_record last;
  // The lengths of headers that lie back to back from `offset`, found by a walk ahead: those of
  // lengths[next] to lengths[count - 1]. None in the reader built with the plain walk alone.
  struct {
    std::uint64_t offset;
    unsigned next;
    unsigned count;
    std::uint16_t lengths[kMostWalkedAhead];
  } known;
  // Whether the position is right after a header handed out (or the input's start), where more
  // headers likely follow; the length of the last header handed out and the items of the last
  // one walked item by item, which the walk ahead starts from.
  bool in_run;
  std::size_t last_length;
  unsigned last_items;
};

namespace {

// The most bytes a decision needs ahead of the position: the sequential reader's largest block.
constexpr std::size_t kLookahead = kReadLimit;

// Reads once more, with room for `need` bytes from `begin`. A stream gives all it can up to the
// buffer's end, so that `need` bytes are then held unless the input ended or failed; a source may
// give fewer, and the caller decides on what it holds or reads again.
void refill(pfh_directory& d, std::size_t need) {
  if (d.at_eof || d.failed) return;
  if (d.capacity - d.begin < need) {
    std::memmove(d.buf, d.buf + d.begin, d.end - d.begin);
    d.end -= d.begin;
    d.begin = 0;
  }
  const std::size_t wanted = d.capacity - d.end;
  if (d.read != nullptr) {
    errno = 0;
    const std::size_t n = d.read(d.context, d.buf + d.end, wanted);
    const int read_errno = errno;
    if (n == 0) {
      d.at_eof = true;
    } else if (n > wanted) {
      d.failed = true;  // PFH_READ_FAILED, or a count the buffer cannot hold
      d.read_errno = read_errno;
    } else {
      d.end += n;
    }
    return;
  }
  errno = 0;
  const std::size_t n = std::fread(d.buf + d.end, 1, wanted, d.stream);
  const int read_errno = errno;
  d.end += n;
  if (n < wanted) {
    if (std::feof(d.stream)) {
      d.at_eof = true;
    } else {
      d.failed = true;  // a short read before the end
      d.read_errno = read_errno;
    }
  }
}

// Whether more bytes may come: until then a decision that needs them waits for them.
bool can_read(const pfh_directory& d) {
  return !d.at_eof && !d.failed;
}

// Nearly every call finds its bytes there; only the rest pays for a call of refill.
void fill(pfh_directory& d, std::size_t need) {
  if (d.end - d.begin < need) refill(d, need);
}

std::size_t available(const pfh_directory& d) {
  return d.end - d.begin;
}

void skip(pfh_directory& d, std::size_t n) {
  d.begin += n;
  d.offset += n;
  d.in_run = false;
}

pfh_record_kind give(pfh_directory& d, pfh_record& out, pfh_record_kind kind, std::size_t length,
                     const std::uint8_t* header = nullptr) {
  out = {kind, d.offset, length, header, PFH_OK, 0};
  d.in_run = kind == PFH_RECORD_HEADER;
  if (d.in_run) d.last_length = length;
  d.begin += length;
  d.offset += length;
  return kind;
}

pfh_record_kind finish(pfh_directory& d, pfh_record& out) {
  d.finished = true;
  d.last = {d.failed ? PFH_RECORD_ERROR : PFH_RECORD_END,
            d.offset,
            0,
            nullptr,
            d.failed ? PFH_ERR_READ : PFH_OK,
            d.failed ? d.read_errno : 0};
  out = d.last;
  return out.kind;
}

// A kept length L for the header at X says that X starts with the magic (the call that walks ahead
// looked at its own position, the walk ahead at each other header) and that scan_for_terminator,
// from X's first item, stops on the terminator at X + L - 3: every byte looked at was read, and
// the bytes at an offset of the input never change. A call at X with a bound of n bytes therefore
// takes L exactly when L - 3 + 2 < n, since every item stepped over lies before the terminator;
// otherwise it walks itself.

// The kept length of the header at `begin` when it is within `n` bytes. Without kept lengths at
// this position the reader walks ahead from it, where more headers likely follow.
bool kept_length(pfh_directory& d, std::size_t n, std::size_t& length) {
  if constexpr (!kWalkAhead) {
    return false;
  } else {
    if (d.known.next == d.known.count || d.known.offset != d.offset) {
      d.known.next = d.known.count = 0;
      if (d.in_run) {
        d.known.offset = d.offset;
        d.known.count =
            walk_ahead(d.buf + d.begin, available(d), d.last_length, d.last_items, d.known.lengths);
      }
    }
    if (d.known.next == d.known.count) return false;
    const std::size_t known = d.known.lengths[d.known.next++];
    d.known.offset += known;
    if (known - PFH_TERMINATOR_SIZE + 2 >= n) return false;
    length = known;
    return true;
  }
}

// scan_for_terminator from the first item of the header at `begin`, within `n` bytes: whether it
// found the terminator, with the header's length in `length`.
bool header_length(pfh_directory& d, std::size_t n, std::size_t& length) {
  if (kept_length(d, n, length)) return true;
  std::size_t q = PFH_MAGIC_SIZE;
  if (!scan_for_terminator(d.buf + d.begin, n, q)) return false;
  length = q + PFH_TERMINATOR_SIZE;
  return true;
}

// Most calls: a header whose length a walk ahead found, with the whole lookahead held. Neither
// mode then reads, the magic was seen when the length was kept, and a length within the splitter
// mode's bound, the nearer, is within the searching mode's too.
bool take_known(pfh_directory& d, pfh_record& out) {
  constexpr std::size_t kLeast = kLookahead - kReadStep;
  if (d.end - d.begin < kLookahead || d.known.next == d.known.count || d.known.offset != d.offset)
    return false;
  const std::size_t known = d.known.lengths[d.known.next];
  if (known - PFH_TERMINATOR_SIZE + 2 >= kLeast) return false;
  ++d.known.next;
  d.known.offset += known;
  give(d, out, PFH_RECORD_HEADER, known, d.buf + d.begin);
  return true;
}

// What pfh_read_next does at this position, decided on the bytes it would read: a first block of
// up to 256 bytes, then blocks growing by 256 while no terminator lies within them, until one of
// 32768 bytes is rejected or the input ends.
pfh_record_kind next_as_splitter(pfh_directory& d, pfh_record& out) {
  // With the whole lookahead there, the last block that can succeed holds 32512 bytes; otherwise
  // the input ends within it and the last block holds the rest.
  constexpr std::size_t kLeast = kLookahead - kReadStep;
  // Bytes read before a failed read are decided on as if the input ended after them, as the
  // sequential reader does; the error comes once they are used up.
  for (;; refill(d, kLookahead)) {
    const std::size_t a = available(d);
    // The whole lookahead, or all that remains of the input, settles every question below; with
    // less, only a header that ends within the held bytes and the last block is settled.
    const bool settled = a >= kLookahead || !can_read(d);
    if (a == 0 && settled) return finish(d, out);
    if (a < kReadInitial && !settled) continue;
    const std::uint8_t* p = d.buf + d.begin;
    const std::size_t first = a < kReadInitial ? a : kReadInitial;
    if (first < PFH_MIN_HEADER_SIZE || !starts_with_magic(p, first))
      return give(d, out, PFH_RECORD_SKIPPED, first);
    std::size_t length = 0;
    const std::size_t bound = settled && a < kLookahead ? a : a < kLeast ? a : kLeast;
    if (header_length(d, bound, length)) return give(d, out, PFH_RECORD_HEADER, length, p);
    if (settled) return give(d, out, PFH_RECORD_SKIPPED, a >= kLookahead ? kLookahead : a);
  }
}

// Whether a complete header starts at `begin`, as pfh_measure_header tells; its length in
// `length`. A terminator within the bytes held settles it before more are read.
bool header_here(pfh_directory& d, std::size_t& length) {
  for (;; refill(d, PFH_MAX_HEADER_SIZE)) {
    const std::size_t a = available(d);
    const bool settled = a >= PFH_MAX_HEADER_SIZE || !can_read(d);
    if (a >= PFH_MAGIC_SIZE) {
      if (!starts_with_magic(d.buf + d.begin, a)) return false;
      if (header_length(d, a < PFH_MAX_HEADER_SIZE ? a : PFH_MAX_HEADER_SIZE, length)) return true;
    }
    if (settled) return false;
  }
}

pfh_record_kind next_searching(pfh_directory& d, pfh_record& out) {
  std::size_t length = 0;
  if (header_here(d, length)) return give(d, out, PFH_RECORD_HEADER, length, d.buf + d.begin);
  if (available(d) == 0) return finish(d, out);

  // Junk: dropped up to the next magic that starts a complete header. Its bytes leave the buffer
  // as the search goes on, so a run of any length is one record.
  const std::uint64_t start = d.offset;
  skip(d, 1);
  for (;;) {
    // A run that a record's length could not tell (on a 32-bit system) goes on in the next one.
    if (d.offset - start > SIZE_MAX - d.capacity) break;
    const void* magic = std::memchr(d.buf + d.begin, PFH_MAGIC_0, available(d));
    if (magic == nullptr) {
      skip(d, available(d));
      fill(d, PFH_MAX_HEADER_SIZE);
      if (available(d) == 0) break;
      continue;
    }
    skip(d, static_cast<std::size_t>(static_cast<const std::uint8_t*>(magic) - (d.buf + d.begin)));
    if (header_here(d, length)) break;
    skip(d, 1);
  }
  out = {PFH_RECORD_SKIPPED, start, static_cast<std::size_t>(d.offset - start), nullptr, PFH_OK, 0};
  return PFH_RECORD_SKIPPED;
}

}  // namespace

namespace {

pfh_directory* open_reader(std::FILE* stream, pfh_read_fn read, void* context, pfh_resume resume,
                           std::size_t buffer_size) {
  if (resume != PFH_RESUME_AS_SPLITTER && resume != PFH_RESUME_SEARCHING) return nullptr;
  if (buffer_size == 0) buffer_size = PFH_DIRECTORY_DEFAULT_BUFFER;
  if (buffer_size < PFH_DIRECTORY_MIN_BUFFER) buffer_size = PFH_DIRECTORY_MIN_BUFFER;
  auto* d = new (std::nothrow) pfh_directory{};
  if (d == nullptr) return nullptr;
  d->buf = new (std::nothrow) std::uint8_t[buffer_size];
  if (d->buf == nullptr) {
    delete d;
    return nullptr;
  }
  d->stream = stream;
  d->read = read;
  d->context = context;
  d->resume = resume;
  d->capacity = buffer_size;
  d->in_run = true;
  return d;
}

}  // namespace

pfh_directory* pfh_directory_open(std::FILE* stream, pfh_resume resume, std::size_t buffer_size) {
  if (stream == nullptr) return nullptr;
  return open_reader(stream, nullptr, nullptr, resume, buffer_size);
}

pfh_directory* pfh_directory_open_reader(pfh_read_fn read, void* context, pfh_resume resume,
                                         std::size_t buffer_size) {
  if (read == nullptr) return nullptr;
  return open_reader(nullptr, read, context, resume, buffer_size);
}

namespace {

// Every call that take_known does not serve; kept out of line, so that the common call saves no
// registers for it.
[[gnu::noinline]] pfh_record_kind next_record(pfh_directory* d, pfh_record* out) {
  if (d == nullptr || out == nullptr) {
    if (out != nullptr) *out = {PFH_RECORD_ERROR, 0, 0, nullptr, PFH_ERR_ARGUMENT, 0};
    return PFH_RECORD_ERROR;
  }
  if (d->finished) {
    *out = d->last;
    return out->kind;
  }
  return d->resume == PFH_RESUME_AS_SPLITTER ? next_as_splitter(*d, *out)
                                             : next_searching(*d, *out);
}

}  // namespace

pfh_record_kind pfh_directory_next(pfh_directory* d, pfh_record* out) {
  // A finished reader holds no bytes, so take_known declines it.
  if (kWalkAhead && d != nullptr && out != nullptr && take_known(*d, *out))
    return PFH_RECORD_HEADER;
  return next_record(d, out);
}

void pfh_directory_close(pfh_directory* d) {
  if (d == nullptr) return;
  delete[] d->buf;
  delete d;
}
