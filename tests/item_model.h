// A literal model of a header's items, independent of the library: the walk of its bytes and
// where a bounded lookup ends. The tests and the fuzz targets compare the real calls with it.
#ifndef PFH_TESTS_ITEM_MODEL_H
#define PFH_TESTS_ITEM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pfh/pfh.h>

namespace model {

struct walked_item {
  std::size_t at;  // offset of its id
  pfh_item_id id;
  std::uint8_t length;
};

// The items of the header `h` of `length` bytes, up to its terminator or to the first item whose
// head does not lie within the length.
inline std::vector<walked_item> walk_items(const std::uint8_t* h, std::size_t length) {
  std::vector<walked_item> items;
  std::size_t q = 2;
  while (q + 2 < length && !(h[q] == 0 && h[q + 1] == 0 && h[q + 2] == 0)) {
    items.push_back({q, static_cast<pfh_item_id>(h[q] | h[q + 1] << 8), h[q + 2]});
    q += 3 + h[q + 2];
  }
  return items;
}

// What the bounded lookup of `id` must give within the first `size` bytes of a terminated header
// of `length` bytes with these items: the search ends at the first item of this id or of id 0,
// else at the terminator, whose offset goes to `at`; that item and all before it must lie within
// the size.
inline pfh_status bounded_lookup(const std::vector<walked_item>& items, std::size_t length,
                                 std::size_t size, pfh_item_id id, std::size_t& at) {
  at = length - 3;
  std::uint8_t data = 0;
  bool found = id == 0;
  for (const walked_item& i : items) {
    if (i.id == id || i.id == 0) {
      at = i.at;
      data = i.length;
      found = i.id == id;
      break;
    }
  }
  if (at + 3 + data > size) return PFH_ERR_BAD_ITEM;
  return found ? PFH_OK : PFH_ERR_NO_ITEM;
}

}  // namespace model

#endif  // PFH_TESTS_ITEM_MODEL_H
