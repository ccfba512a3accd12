// The library's one walk over a header's items. Offsets count from the magic; the first item
// starts at PFH_MAGIC_SIZE.
#ifndef PFH_SRC_WALK_H
#define PFH_SRC_WALK_H

#include <cstddef>
#include <cstdint>

#include "le.h"
#include "pfh/format.h"
#include "pfh/header.h"

namespace pfh_internal {

// The magic test: whether the `n` bytes at `p` start with the magic.
inline bool starts_with_magic(const std::uint8_t* p, std::size_t n) {
  return n >= PFH_MAGIC_SIZE && p[0] == PFH_MAGIC_0 && p[1] == PFH_MAGIC_1;
}

inline pfh_item_id id_at(const std::uint8_t* header, std::size_t q) {
  return get_le16(header + q);
}

inline bool is_terminator(const std::uint8_t* header, std::size_t q) {
  return header[q] == 0 && header[q + 1] == 0 && header[q + 2] == 0;
}

// The offset of the item after the one at `q`.
inline std::size_t next_item(const std::uint8_t* header, std::size_t q) {
  return q + PFH_ITEM_HEAD_SIZE + header[q + 2];
}

// The readers' scan: walks from `q` while the item's length byte lies within the first `n`
// bytes (its data may lie beyond them). Returns true with `q` on the terminator; otherwise `q` is
// the first item not yet stepped over, where the scan resumes once more bytes are there.
inline bool scan_for_terminator(const std::uint8_t* header, std::size_t n, std::size_t& q) {
  while (q + 2 < n) {
    if (is_terminator(header, q)) return true;
    q = next_item(header, q);
  }
  return false;
}

// A cursor's step (pfh_next_item): the item at the cursor, which then passes it; PFH_END at the
// terminator, PFH_ERR_BAD_ITEM for an item that runs past the header's length. Inline, for the
// field cursor's walk, which takes a step for every item listed.
inline pfh_status step_item(pfh_item_cursor* cursor, pfh_item* out) {
  const std::size_t q = cursor->offset;
  const std::uint8_t* h = cursor->header;
  if (q > cursor->length || cursor->length - q < PFH_ITEM_HEAD_SIZE) return PFH_ERR_BAD_ITEM;
  if (is_terminator(h, q)) return PFH_END;
  const std::size_t next = next_item(h, q);
  if (next > cursor->length) return PFH_ERR_BAD_ITEM;
  *out = {id_at(h, q), h[q + 2], h + q + PFH_ITEM_HEAD_SIZE};
  cursor->offset = next;
  return PFH_OK;
}

enum class found { item, stopped, past_end };

// Item lookup: walks from the first item, calling `take(id, q)` for each item (`q` its offset)
// until it returns true (found::item), or up to the first id-0 item, which is taken too, so that
// the first id-0 item ends every search and a search for id 0 finds it (found::stopped when
// `take` declined it). Within `limit` bytes each item's head and data must lie; an unbounded walk
// passes SIZE_MAX.
template <class Take>
inline found walk_items(const std::uint8_t* header, std::size_t limit, Take&& take) {
  if (limit < PFH_MAGIC_SIZE) return found::past_end;
  // `q` stays within the limit, as the last item's check showed, so that one difference is
  // enough for the next.
  std::size_t q = PFH_MAGIC_SIZE;
  for (;;) {
    const std::size_t room = limit - q;
    if (room < PFH_ITEM_HEAD_SIZE) return found::past_end;
    const std::size_t length = header[q + 2];
    if (room - PFH_ITEM_HEAD_SIZE < length) return found::past_end;
    const pfh_item_id here = id_at(header, q);
    if (take(here, q)) return found::item;
    if (here == PFH_ITEM_END) return found::stopped;
    q += PFH_ITEM_HEAD_SIZE + length;
  }
}

// Item lookup by id; `at` is the item's offset.
inline found find_item(const std::uint8_t* header, std::size_t limit, pfh_item_id id,
                       std::size_t& at) {
  return walk_items(header, limit, [&](pfh_item_id here, std::size_t q) {
    if (here != id) return false;
    at = q;
    return true;
  });
}

}  // namespace pfh_internal

#endif  // PFH_SRC_WALK_H
