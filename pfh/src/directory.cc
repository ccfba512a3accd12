#include "pfh/directory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "pfh/header.h"
#include "tuning.h"
#include "walk.h"

using namespace pfh_internal;

// The reader keeps the input's bytes in one buffer, from `begin` to `end`, and reads more only
// when a decision needs bytes it does not hold: at most 32768 bytes ahead of a header's start.
struct pfh_directory {
  std::FILE* stream;
  pfh_resume resume;
  std::uint8_t* buf;
  std::size_t capacity;
  std::size_t begin;
  std::size_t end;
  std::uint64_t offset;  // of buf[begin] in the input
  bool at_eof;
  bool failed;
  // The record repeated once the end or an error is reached.
  bool finished;
  pfh_record last;
  // The walk of a header further on, begun beside an earlier one (see scan_here), and the length
  // of the last header handed out, which tells where the next one likely starts.
  struct {
    bool valid;
    bool found;           // `q` is on the terminator
    std::uint64_t start;  // the header's offset in the input
    std::size_t q;        // the offset of the next item to step over
  } ahead;
  std::size_t last_length;
};

namespace {

// The most bytes a decision needs ahead of the position: the sequential reader's largest block.
constexpr std::size_t kLookahead = kReadLimit;

// Makes `need` bytes available from `begin`, or all that remain of the input.
void fill(pfh_directory& d, std::size_t need) {
  while (d.end - d.begin < need && !d.at_eof && !d.failed) {
    if (d.capacity - d.begin < need) {
      std::memmove(d.buf, d.buf + d.begin, d.end - d.begin);
      d.end -= d.begin;
      d.begin = 0;
    }
    const std::size_t wanted = d.capacity - d.end;
    const std::size_t n = std::fread(d.buf + d.end, 1, wanted, d.stream);
    d.end += n;
    if (n < wanted) {
      if (std::feof(d.stream)) {
        d.at_eof = true;
      } else {
        d.failed = true;  // a short read before the end
      }
    }
  }
}

std::size_t available(const pfh_directory& d) {
  return d.end - d.begin;
}

void skip(pfh_directory& d, std::size_t n) {
  d.begin += n;
  d.offset += n;
}

pfh_record_kind give(pfh_directory& d, pfh_record& out, pfh_record_kind kind, std::size_t length,
                     const std::uint8_t* header = nullptr) {
  out = {kind, d.offset, length, header, PFH_OK};
  if (kind == PFH_RECORD_HEADER) d.last_length = length;
  d.begin += length;
  d.offset += length;
  return kind;
}

pfh_record_kind finish(pfh_directory& d, pfh_record& out) {
  d.finished = true;
  d.last = {d.failed ? PFH_RECORD_ERROR : PFH_RECORD_END, d.offset, 0, nullptr,
            d.failed ? PFH_ERR_READ : PFH_OK};
  out = d.last;
  return out.kind;
}

bool starts_with_magic(const std::uint8_t* p, std::size_t n) {
  return n >= PFH_MAGIC_SIZE && p[0] == PFH_MAGIC_0 && p[1] == PFH_MAGIC_1;
}

// The walk over a header's items is one chain of dependent loads, each item's length byte giving
// the next item's place, so a header costs the latency of its items however wide the processor.
// The reader therefore walks the header it decides on together with the one that likely follows
// it, and keeps the second walk's progress for the call that reaches it. Both walks step as
// scan_for_terminator does, so they visit the same items and stop at the same terminator.
//
// A walk kept from an earlier call went no further than a bound that the later call's bound is
// at least: the input's end only moves on, and `limit` is the least bound that a call in this
// mode uses once the input goes on that far. So resuming it, with the later bound, finds what a
// walk from the first item would.

// One step of scan_for_terminator at `q`, within `n` bytes: false at the end of the walk, with
// `found` telling whether it stopped on the terminator. One test of the three bytes keeps the
// loops below free of taken branches.
inline bool step(const std::uint8_t* h, std::size_t n, std::size_t& q, bool& found) {
  if (q + 2 >= n) return false;
  const std::size_t length = h[q + 2];
  if ((length | h[q] | h[q + 1]) == 0) {
    found = true;
    return false;
  }
  q += PFH_ITEM_HEAD_SIZE + length;
  return true;
}

// Steps the walk of `a` (from `qa`, within `na` bytes) to its end, and the walk of `b` (from
// `qb`, within `nb` bytes) alongside it for as long as the first goes on. Returns whether `a`'s
// terminator was found; `b_found` tells the same of `b`.
bool walk_pair(const std::uint8_t* a, std::size_t na, std::size_t& qa, const std::uint8_t* b,
               std::size_t nb, std::size_t& qb, bool& b_found) {
  std::size_t q = qa, r = qb;
  bool a_found = false, a_on = true, b_on = !b_found;
  while (a_on && b_on) {
    a_on = step(a, na, q, a_found);
    if (a_on) b_on = step(b, nb, r, b_found);
  }
  while (a_on) a_on = step(a, na, q, a_found);
  qa = q;
  qb = r;
  return a_found;
}

// Where the header after the one at `begin` likely starts, counted from `begin`, or 0 when no
// magic is seen: where the last header's length puts it, else the first magic past the items
// walked so far (the terminator is not before `walked`).
std::size_t next_candidate(const pfh_directory& d, std::size_t walked) {
  const std::uint8_t* p = d.buf + d.begin;
  const std::size_t a = available(d);
  const std::size_t from = walked + PFH_TERMINATOR_SIZE;
  const std::size_t guess = d.last_length;
  if (guess >= from && guess + 1 < a && p[guess] == PFH_MAGIC_0 && p[guess + 1] == PFH_MAGIC_1)
    return guess;
  // A header's terminator lies within PFH_MAX_HEADER_SIZE bytes of its start.
  const std::size_t to = a < PFH_MAX_HEADER_SIZE + 1 ? a : PFH_MAX_HEADER_SIZE + 1;
  for (std::size_t c = from; c + 1 < to; ++c) {
    const void* found = std::memchr(p + c, PFH_MAGIC_0, to - 1 - c);
    if (found == nullptr) break;
    c = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p);
    if (p[c + 1] == PFH_MAGIC_1) return c;
  }
  return 0;
}

// scan_for_terminator from the first item of the header at `begin`, within `n` bytes: whether it
// found the terminator, with its offset in `q`. `limit` is the mode's least bound (see above).
bool scan_here(pfh_directory& d, std::size_t n, std::size_t limit, std::size_t& q) {
  std::size_t qa = PFH_MAGIC_SIZE;
  if (d.ahead.valid && d.ahead.start == d.offset) {
    qa = d.ahead.q;
    if (d.ahead.found) {
      d.ahead.valid = false;
      q = qa;
      return true;
    }
  }
  d.ahead.valid = false;
  const std::size_t c = next_candidate(d, qa);
  if (c == 0) {
    const bool found = scan_for_terminator(d.buf + d.begin, n, qa);
    q = qa;
    return found;
  }
  const std::size_t rest = available(d) - c;
  std::size_t qb = PFH_MAGIC_SIZE;
  bool b_found = false;
  const bool found = walk_pair(d.buf + d.begin, n, qa, d.buf + d.begin + c,
                               rest < limit ? rest : limit, qb, b_found);
  d.ahead = {true, b_found, d.offset + c, qb};
  q = qa;
  return found;
}

// What pfh_read_next does at this position, decided on the bytes it would read: a first block of
// up to 256 bytes, then blocks growing by 256 while no terminator lies within them, until one of
// 32768 bytes is rejected or the input ends.
pfh_record_kind next_as_splitter(pfh_directory& d, pfh_record& out) {
  // Bytes read before a failed read are decided on as if the input ended after them, as the
  // sequential reader does; the error comes once they are used up.
  fill(d, kLookahead);
  const std::size_t a = available(d);
  if (a == 0) return finish(d, out);
  const std::uint8_t* p = d.buf + d.begin;
  const std::size_t first = a < kReadInitial ? a : kReadInitial;
  if (first < PFH_MIN_HEADER_SIZE || !starts_with_magic(p, first))
    return give(d, out, PFH_RECORD_SKIPPED, first);
  // With the whole lookahead there, the last block that can succeed holds 32512 bytes; otherwise
  // the input ends within it and the last block holds the rest.
  constexpr std::size_t kLeast = kLookahead - kReadStep;
  const std::size_t scanned = a >= kLookahead ? kLeast : a;
  std::size_t q = 0;
  if (scan_here(d, scanned, kLeast, q))
    return give(d, out, PFH_RECORD_HEADER, q + PFH_TERMINATOR_SIZE, p);
  return give(d, out, PFH_RECORD_SKIPPED, a >= kLookahead ? kLookahead : a);
}

// Whether a complete header starts at `begin`, as pfh_measure_header tells; its length in
// `length`.
bool header_here(pfh_directory& d, std::size_t& length) {
  fill(d, PFH_MAX_HEADER_SIZE);
  const std::size_t a = available(d);
  std::size_t q = 0;
  if (!starts_with_magic(d.buf + d.begin, a) ||
      !scan_here(d, a < PFH_MAX_HEADER_SIZE ? a : PFH_MAX_HEADER_SIZE, PFH_MAX_HEADER_SIZE, q))
    return false;
  length = q + PFH_TERMINATOR_SIZE;
  return true;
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
  out = {PFH_RECORD_SKIPPED, start, static_cast<std::size_t>(d.offset - start), nullptr, PFH_OK};
  return PFH_RECORD_SKIPPED;
}

}  // namespace

pfh_directory* pfh_directory_open(std::FILE* stream, pfh_resume resume, std::size_t buffer_size) {
  if (stream == nullptr) return nullptr;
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
  d->resume = resume;
  d->capacity = buffer_size;
  return d;
}

pfh_record_kind pfh_directory_next(pfh_directory* d, pfh_record* out) {
  if (d == nullptr || out == nullptr) {
    if (out != nullptr) *out = {PFH_RECORD_ERROR, 0, 0, nullptr, PFH_ERR_ARGUMENT};
    return PFH_RECORD_ERROR;
  }
  if (d->finished) {
    *out = d->last;
    return out->kind;
  }
  return d->resume == PFH_RESUME_AS_SPLITTER ? next_as_splitter(*d, *out)
                                             : next_searching(*d, *out);
}

void pfh_directory_close(pfh_directory* d) {
  if (d == nullptr) return;
  delete[] d->buf;
  delete d;
}
