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
  const std::size_t scanned = a >= kLookahead ? kLookahead - kReadStep : a;
  std::size_t q = PFH_MAGIC_SIZE;
  if (scan_for_terminator(p, scanned, q))
    return give(d, out, PFH_RECORD_HEADER, q + PFH_TERMINATOR_SIZE, p);
  return give(d, out, PFH_RECORD_SKIPPED, a >= kLookahead ? kLookahead : a);
}

// Whether a complete header starts at `begin`; its length in `length`.
bool header_here(pfh_directory& d, std::size_t& length) {
  fill(d, PFH_MAX_HEADER_SIZE);
  return pfh_measure_header(d.buf + d.begin, available(d), &length) == PFH_OK;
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
