/*
 * Recomputes the size, time, offset and checksum items of a header and writes that header back
 * over the start of its file. pfh_fix_header_at reads the header into memory, has pfh_measure_file
 * gather the values from the stream, then stores them one by one. The header checksum is worked
 * out last, because it sums bytes that the earlier stores change. The file stays unwritten until
 * the stores have succeeded.
 */
#include "pfh/repair.h"

#include <chrono>
#include <new>

#include "pfh/items.h"
#include "pfh/reader.h"

namespace {

// Lowest byte first; bits above `width` bytes are dropped. 0x1234 with width 2 becomes 34 12.
void put_le(std::uint8_t* out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::int16_t store(pfh_item_id id, std::uint8_t* header, std::uint32_t value, std::uint8_t width) {
  std::uint8_t data[4];
  put_le(data, value, width);
  return pfh_set_item(id, header, width, data);
}

}  // namespace

std::uint16_t pfh_checksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return sum;
}

// The search yields the item's length byte, so a length byte at offset 40 gives 41. The header
// must hold an item of id 0 for the subtraction to have a meaning.
std::size_t pfh_body_offset(const std::uint8_t* header) {
  const std::uint8_t* end = pfh_find_item(PFH_ITEM_END, header + PFH_MAGIC_SIZE);
  return static_cast<std::size_t>(end - header) + 1;
}

std::uint16_t pfh_header_checksum(const std::uint8_t* header, std::size_t body_offset) {
  std::uint16_t sum = pfh_checksum(header, body_offset);
  // Items found lie before the first id-0 item, so these bytes are within the summed range.
  const std::uint8_t* own = pfh_find_item(PFH_ITEM_HEADER_CHECKSUM, header + PFH_MAGIC_SIZE);
  // own[0] is the item's length, own[1] and own[2] the stored checksum. The difference may drop
  // below zero and the cast wraps it: 5 - 16 - 0 gives 65525.
  if (own != nullptr && *own >= 2) sum = static_cast<std::uint16_t>(sum - own[1] - own[2]);
  return sum;
}

std::int16_t pfh_body_checksum(std::FILE* stream, long body_offset, std::span<std::uint8_t> work,
                               std::uint16_t& sum_out) {
  // An empty buffer would make the chunk 0; fread would then return 0 without setting the
  // end-of-file indicator, and the loop would not end.
  if (work.empty()) return -1;
  const std::size_t chunk = work.size() < PFH_BODY_CHUNK ? work.size() : PFH_BODY_CHUNK;
  std::fseek(stream, body_offset, SEEK_SET);  // also clears the end-of-file indicator
  std::uint16_t sum = 0;
  do {
    const std::size_t n = std::fread(work.data(), 1, chunk, stream);
    // Here n may be 0: with a chunk of 1008, a body of 1008 bytes needs a second, empty read to
    // set the end-of-file indicator.
    sum = static_cast<std::uint16_t>(sum + pfh_checksum(work.data(), n));
    // A short read that has not reached the end is a read error; waiting for the end-of-file
    // indicator would loop forever.
    if (n < chunk && !std::feof(stream)) return -1;
  } while (!std::feof(stream));
  sum_out = sum;
  return 0;
}

std::int16_t pfh_measure_file(std::FILE* stream, const std::uint8_t* header,
                              std::span<std::uint8_t> work, pfh_file_values& out) {
  std::fseek(stream, 0, SEEK_END);
  const auto file_size = static_cast<std::uint32_t>(std::ftell(stream));
  const std::size_t body_offset = pfh_body_offset(header);
  if (body_offset > PFH_MAX_BODY_OFFSET) return -1;
  std::uint16_t body_checksum = 0;
  if (pfh_body_checksum(stream, static_cast<long>(body_offset), work, body_checksum) != 0)
    return -1;
  out = {file_size, static_cast<std::uint16_t>(body_offset), body_checksum};
  return 0;
}

std::uint32_t pfh_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::int16_t pfh_fix_header_at(std::FILE* stream, std::uint32_t now) {
  if (stream == nullptr) return -1;
  std::fseek(stream, 0, SEEK_SET);
  // Taken before the header is read, so that a lack of memory leaves the file unread.
  pfh_header work(new (std::nothrow) std::uint8_t[PFH_REPAIR_BUFFER_SIZE]);
  if (!work) return -1;
  pfh_header header = pfh_read_leading(stream);
  if (!header) return -1;

  pfh_file_values values{};
  const std::int16_t measured = pfh_measure_file(
      stream, header.get(), std::span<std::uint8_t>(work.get(), PFH_REPAIR_BUFFER_SIZE), values);
  work.reset();
  if (measured != 0) return -1;

  std::uint8_t* h = header.get();
  int total = 0;
  total += store(PFH_ITEM_FILE_SIZE, h, values.file_size, 4);
  total += store(PFH_ITEM_LAST_MODIFIED, h, now, 4);
  total += store(PFH_ITEM_BODY_OFFSET, h, values.body_offset, 2);
  total += store(PFH_ITEM_BODY_CHECKSUM, h, values.body_checksum, 2);
  // A missing checksum item fails both this store and the next, so it adds -2 to the total, the
  // same as one item that is too short.
  total += store(PFH_ITEM_HEADER_CHECKSUM, h, 0, 2);
  total += store(PFH_ITEM_HEADER_CHECKSUM, h, pfh_header_checksum(h, values.body_offset), 2);

  if (total != 0) return static_cast<std::int16_t>(total);
  // A write-back that did not go through is a failure, not a repair.
  if (std::fseek(stream, 0, SEEK_SET) != 0) return -1;
  if (std::fwrite(h, 1, values.body_offset, stream) != values.body_offset || std::ferror(stream))
    return -1;
  return 0;
}

std::int16_t pfh_fix_header(std::FILE* stream) {
  return pfh_fix_header_at(stream, pfh_now());
}
