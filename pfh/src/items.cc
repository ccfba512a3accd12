/*
 * Finds, reads and overwrites single items of a header whose length the caller does not pass. The
 * lookups run without a bound, so the header must be complete, with its terminator in place. They
 * share length_byte, whose result points at an item's length byte with the data right behind it.
 */
#include "pfh/items.h"

#include <cstdint>
#include <cstring>

#include "le.h"
#include "walk.h"

using namespace pfh_internal;

namespace {

// The length byte of the item, as the unbounded lookup finds it, or null.
const std::uint8_t* length_byte(pfh_item_id id, const std::uint8_t* header) {
  std::size_t at = 0;
  if (find_item(header, SIZE_MAX, id, at) != found::item) return nullptr;
  return header + at + 2;
}

// Reads at most four bytes: data 34 12 gives 0x1234, and a longer item gives its first four. When
// the item is absent, `*out` is left untouched.
std::int16_t get_u32(pfh_item_id id, const std::uint8_t* header, std::uint32_t* out,
                     std::int16_t absent) {
  const std::uint8_t* length = length_byte(id, header);
  if (length == nullptr) return absent;
  *out = get_le(length + 1, *length < 4 ? *length : 4);
  return PFH_OK;
}

}  // namespace

std::uint8_t* pfh_find_item(pfh_item_id id, const std::uint8_t* items) {
  // The walk counts offsets from the magic, two bytes before the items.
  const std::uint8_t* length = length_byte(id, items - PFH_MAGIC_SIZE);
  // Mutable when the caller's header is, as strchr's result is.
  return const_cast<std::uint8_t*>(length);
}

std::int16_t pfh_get_item(pfh_item_id id, const std::uint8_t* header, std::uint8_t length,
                          void* destination) {
  const std::uint8_t* item = length_byte(id, header);
  if (item == nullptr) return PFH_ERR_NO_ITEM;
  // A longer item is accepted, and only its first `length` bytes are copied.
  if (*item < length) return PFH_ERR_ITEM_TOO_SHORT;
  if (length > 0) std::memmove(destination, item + 1, length);
  return PFH_OK;
}

std::int16_t pfh_set_item(pfh_item_id id, std::uint8_t* header, std::uint8_t length,
                          const void* source) {
  std::uint8_t* item = pfh_find_item(id, header + PFH_MAGIC_SIZE);
  if (item == nullptr) return PFH_ERR_NO_ITEM;
  if (*item < length) return PFH_ERR_ITEM_TOO_SHORT;
  // The length byte is not changed: setting 2 bytes of a 4-byte item leaves its last two as they
  // were.
  if (length > 0) std::memmove(item + 1, source, length);
  return PFH_OK;
}

std::int16_t pfh_get_upload_time(const std::uint8_t* header, std::uint32_t* out) {
  return get_u32(PFH_ITEM_UPLOAD_TIME, header, out, PFH_ERR_NO_UPLOAD_TIME);
}

std::int16_t pfh_get_file_number(const std::uint8_t* header, std::uint32_t* out) {
  return get_u32(PFH_ITEM_FILE_NUMBER, header, out, PFH_ERR_NO_FILE_NUMBER);
}
