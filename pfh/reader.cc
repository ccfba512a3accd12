#include "pfh/reader.h"

#include <climits>
#include <cstring>
#include <new>

// Both readers follow the same plan: read a block, check the magic, scan the items for the
// terminator and, while it is not within the bytes read, read a larger block. Instead of seeking
// back and re-reading the whole block for every retry, the bytes already read are kept and only
// the missing ones are read, and the scan resumes where it stopped: a long header then costs time
// linear in its length. The bytes that were read, the stream's position and its end-of-file
// indicator after a call are the same as if every retry had re-read from the header's start.
//
// The sequential reader goes further where the C library lets it see the bytes a stream has
// buffered ahead (glibc): a header that lies whole in them is copied out and consumed, as one read
// of exactly its length would. Reading past the header and seeking back, as the plan does, costs
// a system call per header with glibc, whose seek re-synchronises the descriptor's offset even
// within the buffer. Like getc_unlocked, this takes no lock on the stream: a stream is not shared
// between threads while a reader works on it.

namespace {

// Capacity of the first buffer: larger than the first read, so that a typical header of a few
// hundred bytes needs no second allocation while its terminator is looked for.
constexpr std::size_t kFirstCapacity = 1024;

bool starts_with_magic(const std::uint8_t* buf, std::size_t n) {
  return n >= PFH_MAGIC_SIZE && buf[0] == PFH_MAGIC_0 && buf[1] == PFH_MAGIC_1;
}

// Walks the items from `q` while the item's length byte lies within the first `n` bytes. Returns
// true with `q` on the terminator; otherwise `q` is the first item not yet stepped over, so that
// the scan can resume there once more bytes are available.
bool scan_for_terminator(const std::uint8_t* buf, std::size_t n, std::size_t& q) {
  while (q + 2 < n) {
    if (buf[q] == 0 && buf[q + 1] == 0 && buf[q + 2] == 0) return true;
    q += PFH_ITEM_HEAD_SIZE + buf[q + 2];
  }
  return false;
}

// Makes room for `need` bytes, keeping the first `used`. The capacity at least doubles, so the
// copying stays linear in the header's length.
bool reserve(pfh_header& buf, std::size_t& capacity, std::size_t used, std::size_t need) {
  if (need <= capacity) return true;
  std::size_t grown = capacity * 2;
  if (grown < need) grown = need;
  pfh_header bigger(new (std::nothrow) std::uint8_t[grown]);
  if (!bigger) return false;
  std::memcpy(bigger.get(), buf.get(), used);
  buf = std::move(bigger);
  capacity = grown;
  return true;
}

// The bytes buffered ahead of the stream's position, not consumed, where the C library shows
// them and the stream's position can be told without a call: none otherwise, or while the stream
// holds unwritten output.
std::size_t buffered_ahead(std::FILE* stream, const std::uint8_t*& bytes) {
#if defined(__GLIBC__)
  // The fields that glibc's getc_unlocked and ftell use. Once glibc knows the descriptor's
  // offset, ftell answers from it and cannot fail.
  if (stream->_offset < 0 || stream->_offset > LONG_MAX) return 0;
  if (stream->_IO_write_ptr > stream->_IO_write_base || stream->_IO_read_ptr == nullptr) return 0;
  bytes = reinterpret_cast<const std::uint8_t*>(stream->_IO_read_ptr);
  return static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
#else
  (void)stream;
  (void)bytes;
  return 0;
#endif
}

// Consumes `n` of the bytes buffered_ahead showed: what fread does when they are all buffered,
// without its call.
void consume_buffered(std::FILE* stream, std::size_t n) {
#if defined(__GLIBC__)
  stream->_IO_read_ptr += n;
#else
  (void)stream;
  (void)n;
#endif
}

enum class taken { header, no_memory, left_to_the_plan };

// Takes the header at the stream's position when it lies whole within the buffered bytes and
// within 32512 bytes: the plan would then find its terminator in a block below the bound and
// leave the stream right after it, with the end-of-file indicator clear. Anything else (bytes not
// yet buffered, no magic, a longer block, the end of the input) is left to the plan.
taken take_buffered(std::FILE* stream, pfh_header& out, std::size_t& length) {
  // A set error indicator stays set either way.
  if (std::feof(stream)) return taken::left_to_the_plan;
  const std::uint8_t* b = nullptr;
  std::size_t avail = buffered_ahead(stream, b);
  if (avail < PFH_MIN_HEADER_SIZE || !starts_with_magic(b, avail)) return taken::left_to_the_plan;
  if (avail > PFH_READ_LIMIT - PFH_READ_STEP) avail = PFH_READ_LIMIT - PFH_READ_STEP;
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

pfh_header pfh_read_next(std::FILE* stream, std::uint16_t& length_out) {
  if (stream == nullptr) return {};
  {
    pfh_header header;
    std::size_t length = 0;
    switch (take_buffered(stream, header, length)) {
      case taken::header:
        length_out = static_cast<std::uint16_t>(length);
        return header;
      case taken::no_memory:
        return {};
      case taken::left_to_the_plan:
        break;
    }
  }

  const long start = std::ftell(stream);
  if (start < 0) return {};
  std::size_t capacity = kFirstCapacity;
  pfh_header buf(new (std::nothrow) std::uint8_t[capacity]);
  if (!buf) return {};

  std::size_t wanted = PFH_READ_INITIAL;  // the size of the block a re-reading reader would read
  std::size_t n = std::fread(buf.get(), 1, wanted, stream);
  if (n < PFH_MIN_HEADER_SIZE || !starts_with_magic(buf.get(), n)) return {};

  std::size_t q = PFH_MAGIC_SIZE;
  while (!scan_for_terminator(buf.get(), n, q)) {
    // The input ends inside this header: the stream stays at its end with the indicator set. A
    // read of this call that came short of the end failed: that ends the attempt too, rather than
    // retrying forever, with the error indicator set. (An indicator left set by earlier calls
    // says nothing about this one.)
    if (std::feof(stream) || n < wanted) return {};
    wanted += PFH_READ_STEP;
    if (!reserve(buf, capacity, n, wanted)) {
      std::fseek(stream, start, SEEK_SET);
      return {};
    }
    n += std::fread(buf.get() + n, 1, wanted - n, stream);
    if (n >= PFH_READ_LIMIT) return {};
  }

  const std::size_t length = q + PFH_TERMINATOR_SIZE;
  pfh_header header(new (std::nothrow) std::uint8_t[length]);
  if (header) {
    std::memcpy(header.get(), buf.get(), length);
  } else {
    header = std::move(buf);  // the larger buffer serves when a trimmed copy cannot be had
  }
  length_out = static_cast<std::uint16_t>(length);
  std::fseek(stream, static_cast<long>(length) - static_cast<long>(n), SEEK_CUR);
  return header;
}

pfh_header pfh_read_leading(std::FILE* stream, std::uint16_t* length_out) {
  if (stream == nullptr) return {};

  std::size_t capacity = kFirstCapacity;
  pfh_header buf(new (std::nothrow) std::uint8_t[capacity]);
  if (!buf) return {};

  // The first block is read from where the caller put the stream; every larger one from offset 0.
  bool from_start = false;
  std::size_t wanted = PFH_LEADING_INITIAL;
  std::size_t n = std::fread(buf.get(), 1, wanted, stream);
  std::size_t q = PFH_MAGIC_SIZE;
  for (;;) {
    // A single byte cannot hold the magic; its second byte is not looked for beyond the read.
    if (n == 0 || !starts_with_magic(buf.get(), n)) return {};
    if (scan_for_terminator(buf.get(), n, q)) break;
    if (std::feof(stream) || n < wanted) return {};  // the end, or a read of this call failed
    wanted += PFH_READ_STEP;
    if (!reserve(buf, capacity, n, wanted)) {
      std::fseek(stream, 0, SEEK_SET);
      return {};
    }
    if (!from_start) {
      from_start = true;
      if (std::fseek(stream, 0, SEEK_SET) != 0) return {};
      n = 0;
      q = PFH_MAGIC_SIZE;
    }
    n += std::fread(buf.get() + n, 1, wanted - n, stream);
  }

  const std::size_t length = q + PFH_TERMINATOR_SIZE;
  if (length > UINT16_MAX) return {};  // its length could not be told to the caller
  if (length_out != nullptr) *length_out = static_cast<std::uint16_t>(length);
  return buf;
}

int pfh_is_pfh_file(std::FILE* stream) {
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  std::uint8_t magic[PFH_MAGIC_SIZE];
  const std::size_t n = std::fread(magic, 1, sizeof magic, stream);
  return starts_with_magic(magic, n) ? 1 : 0;
}
