/* The item catalogue: labels of the item ids the library knows, and the rendering of item values
 * as one line of text for listings. */
#ifndef PFH_CATALOGUE_H
#define PFH_CATALOGUE_H

#include <stddef.h>
#include <stdint.h>

#include "pfh/format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a value is rendered, and which data lengths it accepts. */
typedef enum pfh_value_kind {
  PFH_KIND_HEX32 = 0, /* exactly 4 bytes, "0x%lx" */
  PFH_KIND_TEXT = 1,  /* any length, the bytes as text up to the first zero byte */
  PFH_KIND_DEC32 = 2, /* exactly 4 bytes, "%ld", signed */
  PFH_KIND_TIME = 3,  /* exactly 4 bytes, "uninitialized" for 0, else Www Mmm dd hh:mm:ss yyyy */
  PFH_KIND_HEX8 = 4,  /* 1 byte or more, "0x%02x" of the first byte */
  PFH_KIND_HEX16 = 5, /* exactly 2 bytes, "0x%x", unsigned */
  PFH_KIND_DEC16 = 6, /* exactly 2 bytes, "%d", signed */
  PFH_KIND_CHAR = 7,  /* 1 byte or more, "%c" of the first byte */
  PFH_KIND_DEC8 = 8   /* 1 byte or more, "%03d" of the first byte, unsigned */
} pfh_value_kind;

/* One catalogue row. The id is signed so that the sentinel can hold -1; the kind is a
 * pfh_value_kind. */
typedef struct pfh_item_info {
  const char* label;
  int16_t id;
  int16_t kind;
} pfh_item_info;

/* The rows for the known ids, in the order they are searched, followed by the sentinel row
 * (label "", id -1, kind PFH_KIND_HEX8), which no search ever answers with. */
#define PFH_CATALOGUE_ROWS 30 /* including the sentinel */
PFH_EXPORT extern const pfh_item_info pfh_catalogue[PFH_CATALOGUE_ROWS];

/* The size of the buffer that pfh_format_item needs: the longest texts are 255 data characters,
 * or the listing of 85 bytes at 3 characters each, plus the terminating zero. */
#define PFH_FORMAT_BUFFER_SIZE 256

/* The label of the id's row, or NULL when the id has none (0xFFFF included). Id 0 is "end". */
PFH_EXPORT const char* pfh_item_name(pfh_item_id id);

/* The id's catalogue row, or NULL when it has none; for callers that render values their own way.
 */
PFH_EXPORT const pfh_item_info* pfh_item_info_of(pfh_item_id id);

/* 1 when a value of this kind may have `length` data bytes (as pfh_format_item renders it rather
 * than "data length error."), else 0; 0 for a kind outside the enumeration. */
PFH_EXPORT int pfh_kind_accepts(int kind, size_t length);

/* Writes the text of an item's value into `out` of `out_size` characters, as snprintf does:
 * never past `out_size`, always zero-terminated when `out_size` is at least 1, cut when it does
 * not fit. `length` is the item's length byte and `data` its data bytes (may be NULL when
 * `length` is 0). A known id whose length its kind does not accept gives "data length error.";
 * an unknown id lists its first 85 bytes at most as "%02x " groups. Returns the length of the
 * whole text (without its zero), which is below PFH_FORMAT_BUFFER_SIZE. `out` may be NULL when
 * `out_size` is 0. pfh_render_value of pfh/values.h gives the rendering that programs show. */
PFH_EXPORT size_t pfh_format_item_n(pfh_item_id id, uint8_t length, const uint8_t* data, char* out,
                                    size_t out_size);

/* ---- Calls with a better choice for new code ----
 * Supported in full, with the behaviour described here. New code does better with:
 *  - pfh_format_item: pfh_format_item_n, which takes the size of its output and so never writes
 *    past it. */

/* The text of pfh_format_item_n, zero-terminated, written into `out`, which holds at least
 * PFH_FORMAT_BUFFER_SIZE characters. */
PFH_EXPORT void pfh_format_item(pfh_item_id id, uint8_t length, const uint8_t* data, char* out);

#ifdef __cplusplus
}
#endif

#endif /* PFH_CATALOGUE_H */
