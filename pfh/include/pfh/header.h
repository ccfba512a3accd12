/* Bounded calls on a header's bytes in memory: every call takes the bytes' size and never reads
 * past it, so bytes from a socket, a radio link or a mapped file can be examined before they are
 * trusted. */
#ifndef PFH_HEADER_H
#define PFH_HEADER_H

#include <stddef.h>
#include <stdint.h>

#include "pfh/format.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Measures the header at the start of `bytes` (`size` of them): PFH_OK with its length (the
 * terminator's offset plus 3, at most PFH_MAX_HEADER_SIZE) in `*length_out`;
 * PFH_ERR_NOT_A_HEADER when they do not start with the magic; PFH_ERR_INCOMPLETE when more bytes
 * are needed to tell (an empty or one-byte prefix of the magic included); PFH_ERR_TOO_LONG when
 * no terminator can lie within PFH_MAX_HEADER_SIZE bytes. The terminator is an item of id 0 and
 * length 0; an id-0 item with data is stepped over, as the readers do. */
PFH_EXPORT pfh_status pfh_measure_header(const uint8_t* bytes, size_t size, size_t* length_out);

/* One item of a header: its id, its length byte and its data (`length` bytes). */
typedef struct pfh_item {
  pfh_item_id id;
  uint8_t length;
  const uint8_t* data;
} pfh_item;

/* A position among the items of a header of `length` bytes. */
typedef struct pfh_item_cursor {
  const uint8_t* header;
  size_t length;
  size_t offset; /* of the next item's id */
} pfh_item_cursor;

/* Puts the cursor on the first item of `header` (which starts with the magic). */
PFH_EXPORT void pfh_item_cursor_init(pfh_item_cursor* cursor, const uint8_t* header, size_t length);

/* The next item, in header order: PFH_OK with `*out` set and the cursor advanced; PFH_END at the
 * terminator (three zero bytes; id-0 items with data are returned like any other); or
 * PFH_ERR_BAD_ITEM when the next item's head or data runs past `length` (the cursor stays). */
PFH_EXPORT pfh_status pfh_next_item(pfh_item_cursor* cursor, pfh_item* out);

/* The first item with this id, searched as pfh_find_item does (the first id-0 item ends the
 * search, and asking for id 0 gives it) but within `length` bytes: PFH_OK with `*out` set,
 * PFH_ERR_NO_ITEM, or PFH_ERR_BAD_ITEM when an item up to the one where the search ends (the one
 * found, or the id-0 item) runs past the end. */
PFH_EXPORT pfh_status pfh_find_item_in(const uint8_t* header, size_t length, pfh_item_id id,
                                       pfh_item* out);

/* The first item of each of several ids in one walk, each found as pfh_find_item_in finds it:
 * bit `i` of `wanted` asks for id `i` (ids below 64, as all of the catalogue's are). Sets
 * `out[i]` for each id `i` found (`out` has room for 64 items; the others are left alone) and
 * returns the bits of the ids found. The walk ends once all are found. */
PFH_EXPORT uint64_t pfh_find_items(const uint8_t* header, size_t length, uint64_t wanted,
                                   pfh_item* out);

/* The item's data read as a little-endian number of its width (0 to 4 bytes; an empty item is
 * 0): PFH_OK, or PFH_ERR_ITEM_TOO_LONG for a wider item (`*out` unchanged). */
PFH_EXPORT pfh_status pfh_item_number(const pfh_item* item, uint32_t* out);

/* Whether the header of `length` bytes at the start of a file of `file_size` bytes describes that
 * file with a body: its file size item (as a number, at most 4 bytes wide) gives the file's size,
 * and the file is longer than the header. Otherwise a leading header followed by more bytes is
 * most likely the first entry of a directory file, which describes some other file. 1 or 0. */
PFH_EXPORT int pfh_describes_file(const uint8_t* header, size_t length, uint64_t file_size);

/* Whether a file of `file_size` bytes that starts with the header of `length` bytes is a directory
 * file: the header does not describe the file (pfh_describes_file) and the `after_size` bytes that
 * follow it, `after` (up to PFH_MAX_HEADER_SIZE of them are looked at), start with a complete
 * header. A file whose header describes it is one file with its body, whatever the body holds; one
 * whose stale header is followed by a plain body is a file to repair. 1 or 0. */
PFH_EXPORT int pfh_is_directory_file(const uint8_t* header, size_t length, uint64_t file_size,
                                     const uint8_t* after, size_t after_size);

#ifdef __cplusplus
}
#endif

#endif /* PFH_HEADER_H */
