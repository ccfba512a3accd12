#include "pfh/reader.h"

#include <cstring>
#include <new>

// Both readers follow the same plan: read a block, check the magic, scan the items for the
// terminator and, while it is not within the bytes read, read a larger block. Instead of seeking
// back and re-reading the whole block for every retry, the bytes already read are kept and only
// the missing ones are read, and the scan resumes where it stopped: a long header then costs time
// linear in its length. The bytes that were read, the stream's position and its end-of-file
// indicator after a call are the same as if every retry had re-read from the header's start.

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

}  // namespace

pfh_header pfh_read_next(std::FILE* stream, std::uint16_t& length_out) {
  if (stream == nullptr) return {};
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
    // read error ends the attempt too, rather than retrying forever; its indicator stays set.
    if (std::feof(stream) || std::ferror(stream)) return {};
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
    if (std::feof(stream) || std::ferror(stream)) return {};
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
