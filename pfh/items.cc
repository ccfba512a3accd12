/*
 * Looks up header items by id and copies their data out or in, in place. The getters and the
 * setter skip the magic and then search linearly, keeping nothing between calls. A search yields a
 * pointer to the item's length byte with the data right behind it, which is what the copying
 * relies on.
 */
#include "pfh/items.h"

#include <cstring>

namespace {

// Uses at most four bytes, lowest first, and zero-extends a shorter item: length 2 with bytes 34
// 12 (hex) gives 0x1234. `out` is untouched when the item is absent.
std::int16_t get_u32(pfh_item_id id, const std::uint8_t* header, std::uint32_t& out,
                     std::int16_t absent) {
  const std::uint8_t* length = pfh_find_item(id, header + PFH_MAGIC_SIZE);
  if (length == nullptr) return absent;
  const std::size_t n = *length < 4 ? *length : 4;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint32_t{length[1 + i]} << (8 * i);
  out = value;
  return 0;
}

}  // namespace

const std::uint8_t* pfh_find_item(pfh_item_id id, const std::uint8_t* items) {
  std::size_t q = 0;
  // No size is passed in, so the items must contain a PFH_ITEM_END id for an unsuccessful search
  // to stop.
  for (;;) {
    const auto here = static_cast<pfh_item_id>(items[q] | (items[q + 1] << 8));
    if (here == id) return items + q + 2;
    if (here == PFH_ITEM_END) return nullptr;
    q += PFH_ITEM_HEAD_SIZE + items[q + 2];
  }
}

std::uint8_t* pfh_find_item(pfh_item_id id, std::uint8_t* items) {
  // The walk only reads; the caller's pointer was mutable to begin with.
  return const_cast<std::uint8_t*>(pfh_find_item(id, static_cast<const std::uint8_t*>(items)));
}

std::int16_t pfh_get_item(pfh_item_id id, const std::uint8_t* header, std::uint8_t length,
                          void* destination) {
  const std::uint8_t* item = pfh_find_item(id, header + PFH_MAGIC_SIZE);
  if (item == nullptr) return PFH_ERR_NO_ITEM;
  if (*item < length) return PFH_ERR_ITEM_TOO_SHORT;
  if (length > 0) std::memmove(destination, item + 1, length);
  return PFH_OK;
}

std::int16_t pfh_set_item(pfh_item_id id, std::uint8_t* header, std::uint8_t length,
                          const void* source) {
  std::uint8_t* item = pfh_find_item(id, header + PFH_MAGIC_SIZE);
  if (item == nullptr) return PFH_ERR_NO_ITEM;
  if (*item < length) return PFH_ERR_ITEM_TOO_SHORT;
  // The length byte and any data past `length` keep their old values.
  if (length > 0) std::memmove(item + 1, source, length);
  return PFH_OK;
}

std::int16_t pfh_get_upload_time(const std::uint8_t* header, std::uint32_t& out) {
  return get_u32(PFH_ITEM_UPLOAD_TIME, header, out, PFH_ERR_NO_UPLOAD_TIME);
}

std::int16_t pfh_get_file_number(const std::uint8_t* header, std::uint32_t& out) {
  return get_u32(PFH_ITEM_FILE_NUMBER, header, out, PFH_ERR_NO_FILE_NUMBER);
}
