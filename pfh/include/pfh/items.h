/* Item access: finding an item of an in-memory header by its id and copying a value into or out
 * of it in place. A header never changes shape here: an item's length byte and the header's
 * length stay as they are, so a value fits only into an item that is already long enough. */
#ifndef PFH_ITEMS_H
#define PFH_ITEMS_H

#include <stdint.h>

#include "pfh/format.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Calls with a better choice for new code ----
 * Supported in full, with the behaviour described here. New code does better with:
 *  - pfh_find_item, pfh_get_item, pfh_set_item: pfh_find_item_in of pfh/header.h, which takes
 *    the header's size, and then the data of the pfh_item it gives;
 *  - pfh_get_upload_time, pfh_get_file_number: pfh_find_item_in, then pfh_item_number;
 *  - storing a file's values: pfh_store_values of pfh/repair.h.
 * Every call here takes a header without its size, as every header a reader returns is
 * terminated; a header that pfh_measure_header accepted is terminated within the size it gives,
 * and these calls then read nothing past it. On bytes of unknown origin use the bounded forms. */

/* Walks the items starting at `items` (the header plus 2, just past the magic) and returns the
 * position of the length byte of the first item with this id (its data follows directly), or
 * NULL when an item of id 0 comes first. The id is compared before the test for 0, so asking for
 * id 0 gives the first id-0 item, normally the terminator. As with strchr, the result is mutable
 * when the caller's header is; C++ callers get const-correct overloads from pfh/pfh.hpp.
 * Bounded form: pfh_find_item_in. */
PFH_EXPORT uint8_t* pfh_find_item(pfh_item_id id, const uint8_t* items);

/* Copies the first `length` data bytes of item `id` of `header` (which starts with the magic) to
 * `destination`. PFH_ERR_NO_ITEM or PFH_ERR_ITEM_TOO_SHORT leave the destination alone.
 * Bounded form: pfh_find_item_in, then a copy of the item's data. */
PFH_EXPORT int16_t pfh_get_item(pfh_item_id id, const uint8_t* header, uint8_t length,
                                void* destination);

/* Copies `length` bytes from `source` over the first `length` data bytes of item `id`; bytes of
 * a longer item beyond them are kept. On failure the header is left alone. Bounded form:
 * pfh_find_item_in, then a copy into the item's data (at its offset in the caller's header). */
PFH_EXPORT int16_t pfh_set_item(pfh_item_id id, uint8_t* header, uint8_t length,
                                const void* source);

/* The upload time (item 0x12) and the file number (item 0x01) as little-endian 32-bit values.
 * They return 0, or PFH_ERR_NO_UPLOAD_TIME / PFH_ERR_NO_FILE_NUMBER with `*out` unchanged when
 * the item is absent. Only the item's own data is read: of a longer item the first four bytes
 * count, an item shorter than four bytes gives the little-endian number of the bytes it has (0
 * for an empty one) and still returns 0. Bounded form: pfh_find_item_in, then pfh_item_number
 * on the item's first four bytes at most. */
PFH_EXPORT int16_t pfh_get_upload_time(const uint8_t* header, uint32_t* out);
PFH_EXPORT int16_t pfh_get_file_number(const uint8_t* header, uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif /* PFH_ITEMS_H */
