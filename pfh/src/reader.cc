#include "pfh/reader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "stdio_peek.h"
#include "tuning.h"
#include "walk.h"

// Both readers follow the same plan: read a block, check the magic, scan the items for the
// terminator and, while it is not within the bytes read, read a larger block. Instead of seeking
// back and re-reading the whole block for every retry, the bytes already read are kept and only
// the missing ones are read, and the scan resumes where it stopped: a long header then costs time
// linear in its length. The bytes that were read, the stream's position and its end-of-file
// indicator after a call are the same as if every retry had re-read from the header's start.
//
// The sequential reader first takes a header that lies whole in the stream's buffer (where the
// C library shows it), as one read of exactly its length would: reading past it and seeking back
// costs a system call per header with glibc.

using namespace pfh_internal;

namespace {

using buffer = std::unique_ptr<std::uint8_t[]>;

// Makes room for `need` bytes, keeping the first `used`. The capacity at least doubles, so the
// copying stays linear in the header's length.
bool reserve(buffer& buf, std::size_t& capacity, std::size_t used, std::size_t need) {
  if (need <= capacity) return true;
  std::size_t grown = capacity * 2;
  if (grown < need) grown = need;
  buffer bigger(new (std::nothrow) std::uint8_t[grown]);
  if (!bigger) return false;
  std::memcpy(bigger.get(), buf.get(), used);
  buf = std::move(bigger);
  capacity = grown;
  return true;
}

enum class taken { header, no_memory, left_to_the_plan };

// Takes the header at the stream's position when it lies whole within the buffered bytes and
// within 32512 bytes: the plan would then find its terminator in a block below the bound and
// leave the stream right after it, with the end-of-file indicator clear. Anything else (bytes not
// yet buffered, no magic, a longer block, the end of the input) is left to the plan.
taken take_buffered(std::FILE* stream, buffer& out, std::size_t& length) {
  // A set error indicator stays set either way.
  if (std::feof(stream)) return taken::left_to_the_plan;
  const std::uint8_t* b = nullptr;
  std::size_t avail = buffered_ahead(stream, b);
  if (avail < PFH_MIN_HEADER_SIZE || !starts_with_magic(b, avail)) return taken::left_to_the_plan;
  if (avail > kReadLimit - kReadStep) avail = kReadLimit - kReadStep;
  std::size_t q = PFH_MAGIC_SIZE;
  if (!scan_for_terminator(b, avail, q)) return taken::left_to_the_plan;

  length = q + PFH_TERMINATOR_SIZE;
  out.reset(new (std::nothrow) std::uint8_t[length]);
  if (!out) return taken::no_memory;  // nothing consumed
  std::memcpy(out.get(), b, length);
  consume_buffered(stream, length);
  return taken::header;
}

}  // namespace

void pfh_free_header(pfh_header header) {
  delete[] header;
}

pfh_header pfh_read_next(std::FILE* stream, std::uint16_t* length_out) {
  if (stream == nullptr || length_out == nullptr) return nullptr;
  {
    buffer header;
    std::size_t length = 0;
    switch (take_buffered(stream, header, length)) {
      case taken::header:
        *length_out = static_cast<std::uint16_t>(length);
        return header.release();
      case taken::no_memory:
        return nullptr;
      case taken::left_to_the_plan:
        break;
    }
  }

  const long start = std::ftell(stream);
  if (start < 0) return nullptr;
  std::size_t capacity = kFirstCapacity;
  buffer buf(new (std::nothrow) std::uint8_t[capacity]);
  if (!buf) return nullptr;

  std::size_t wanted = kReadInitial;  // the size of the block a re-reading reader would read
  std::size_t n = std::fread(buf.get(), 1, wanted, stream);
  if (n < PFH_MIN_HEADER_SIZE || !starts_with_magic(buf.get(), n)) return nullptr;

  std::size_t q = PFH_MAGIC_SIZE;
  while (!scan_for_terminator(buf.get(), n, q)) {
    // The input ends inside this header: the stream stays at its end with the indicator set. A
    // read of this call that came short of the end failed: that ends the attempt too, rather than
    // retrying forever, with the error indicator set. (An indicator left set by earlier calls
    // says nothing about this one.)
    if (std::feof(stream) || n < wanted) return nullptr;
    wanted += kReadStep;
    if (!reserve(buf, capacity, n, wanted)) {
      std::fseek(stream, start, SEEK_SET);
      return nullptr;
    }
    n += std::fread(buf.get() + n, 1, wanted - n, stream);
    if (n >= kReadLimit) return nullptr;
  }

  const std::size_t length = q + PFH_TERMINATOR_SIZE;
  buffer header(new (std::nothrow) std::uint8_t[length]);
  if (header) {
    std::memcpy(header.get(), buf.get(), length);
  } else {
    header = std::move(buf);  // the larger buffer serves when a trimmed copy cannot be had
  }
  *length_out = static_cast<std::uint16_t>(length);
  std::fseek(stream, static_cast<long>(length) - static_cast<long>(n), SEEK_CUR);
  return header.release();
}

pfh_header pfh_read_leading(std::FILE* stream, std::uint16_t* length_out) {
  if (stream == nullptr) return nullptr;

  std::size_t capacity = kFirstCapacity;
  buffer buf(new (std::nothrow) std::uint8_t[capacity]);
  if (!buf) return nullptr;

  // The first block is read from where the caller put the stream; every larger one from offset 0.
  bool from_start = false;
  std::size_t wanted = kLeadingInitial;
  std::size_t n = std::fread(buf.get(), 1, wanted, stream);
  std::size_t q = PFH_MAGIC_SIZE;
  for (;;) {
    // A single byte cannot hold the magic; its second byte is not looked for beyond the read.
    if (n == 0 || !starts_with_magic(buf.get(), n)) return nullptr;
    if (scan_for_terminator(buf.get(), n, q)) break;
    if (std::feof(stream) || n < wanted) return nullptr;  // the end, or a read of this call failed
    // Any terminator of a header whose length fits the output lies within the bytes read by now.
    if (n >= UINT16_MAX) return nullptr;
    wanted += kReadStep;
    if (!reserve(buf, capacity, n, wanted)) {
      std::fseek(stream, 0, SEEK_SET);
      return nullptr;
    }
    if (!from_start) {
      from_start = true;
      if (std::fseek(stream, 0, SEEK_SET) != 0) return nullptr;
      n = 0;
      q = PFH_MAGIC_SIZE;
    }
    n += std::fread(buf.get() + n, 1, wanted - n, stream);
  }

  const std::size_t length = q + PFH_TERMINATOR_SIZE;
  if (length > UINT16_MAX) return nullptr;  // its length could not be told to the caller
  if (length_out != nullptr) *length_out = static_cast<std::uint16_t>(length);
  return buf.release();
}

int pfh_is_pfh_file(std::FILE* stream) {
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  std::uint8_t magic[PFH_MAGIC_SIZE];
  const std::size_t n = std::fread(magic, 1, sizeof magic, stream);
  return starts_with_magic(magic, n) ? 1 : 0;
}
