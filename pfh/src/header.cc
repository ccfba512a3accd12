/*
 * Measures a header from a possibly partial prefix and looks up its items, leaving the byte
 * walking to the helpers of walk.h. Lookups hand back an item's id, length and a pointer into the
 * caller's header bytes, so those bytes must outlive the result. The two file tests at the end
 * build on lookup, number decoding and measuring.
 */
#include "pfh/header.h"

#include "le.h"
#include "walk.h"

using namespace pfh_internal;

pfh_status pfh_measure_header(const std::uint8_t* bytes, std::size_t size,
                              std::size_t* length_out) {
  if (bytes == nullptr && size > 0) return PFH_ERR_ARGUMENT;
  // The magic is judged byte by byte, so one wrong byte settles the matter while a correct lone
  // first byte still counts as incomplete.
  if (size >= 1 && bytes[0] != PFH_MAGIC_0) return PFH_ERR_NOT_A_HEADER;
  if (size >= 2 && bytes[1] != PFH_MAGIC_1) return PFH_ERR_NOT_A_HEADER;
  // No header can end past PFH_MAX_HEADER_SIZE, so no more bytes than that are looked at.
  const std::size_t n = size < PFH_MAX_HEADER_SIZE ? size : PFH_MAX_HEADER_SIZE;
  std::size_t q = PFH_MAGIC_SIZE;
  if (scan_for_terminator(bytes, n, q)) {
    if (length_out != nullptr) *length_out = q + PFH_TERMINATOR_SIZE;
    return PFH_OK;
  }
  // The scan stopped at an item whose length byte lies past the bytes looked at.
  return q + PFH_TERMINATOR_SIZE > PFH_MAX_HEADER_SIZE ? PFH_ERR_TOO_LONG : PFH_ERR_INCOMPLETE;
}

void pfh_item_cursor_init(pfh_item_cursor* cursor, const std::uint8_t* header, std::size_t length) {
  *cursor = {header, length, PFH_MAGIC_SIZE};
}

pfh_status pfh_next_item(pfh_item_cursor* cursor, pfh_item* out) {
  return step_item(cursor, out);
}

pfh_status pfh_find_item_in(const std::uint8_t* header, std::size_t length, pfh_item_id id,
                            pfh_item* out) {
  std::size_t at = 0;
  // A walk that stops without the id means the item is absent; one that runs past `length` means
  // the header is malformed, and callers treat the two differently.
  switch (find_item(header, length, id, at)) {
    case found::item:
      *out = {id, header[at + 2], header + at + PFH_ITEM_HEAD_SIZE};
      return PFH_OK;
    case found::stopped:
      return PFH_ERR_NO_ITEM;
    case found::past_end:
      break;
  }
  return PFH_ERR_BAD_ITEM;
}

// `out` is indexed by id, so it must reach the highest wanted id; entries whose bit is missing
// from the result are left unwritten.
std::uint64_t pfh_find_items(const std::uint8_t* header, std::size_t length, std::uint64_t wanted,
                             pfh_item* out) {
  std::uint64_t found_ids = 0;
  if (wanted == 0) return 0;
  walk_items(header, length, [&](pfh_item_id id, std::size_t q) {
    // Ids of 64 and up have no bit in the mask, and shifting by them would be undefined.
    if (id >= 64 || (wanted >> id & 1) == 0) return false;
    const std::uint64_t bit = std::uint64_t{1} << id;
    out[id] = {id, header[q + 2], header + q + PFH_ITEM_HEAD_SIZE};
    found_ids |= bit;
    // Clearing the bit makes the first item of an id win over later duplicates, and the walk ends
    // once nothing is wanted.
    return (wanted &= ~bit) == 0;
  });
  return found_ids;
}

pfh_status pfh_item_number(const pfh_item* item, std::uint32_t* out) {
  if (item->length > 4) return PFH_ERR_ITEM_TOO_LONG;
  *out = get_le(item->data, item->length);
  return PFH_OK;
}

int pfh_describes_file(const std::uint8_t* header, std::size_t length, std::uint64_t file_size) {
  pfh_item item;
  std::uint32_t stated = 0;
  // The stated size has 32 bits, so a file of 4 GiB or more does not match.
  return pfh_find_item_in(header, length, PFH_ITEM_FILE_SIZE, &item) == PFH_OK &&
         pfh_item_number(&item, &stated) == PFH_OK && stated == file_size && file_size > length;
}

int pfh_is_directory_file(const std::uint8_t* header, std::size_t length, std::uint64_t file_size,
                          const std::uint8_t* after, std::size_t after_size) {
  std::size_t next = 0;
  // Bytes after the header that are cut off before their terminator measure as incomplete and give
  // 0.
  return !pfh_describes_file(header, length, file_size) &&
         pfh_measure_header(after, after_size, &next) == PFH_OK;
}
