/* Item values for programs: each item's value typed, one rendering of it as text, one machine
 * name per catalogue id, and the reading of a time written as that rendering writes it. These
 * are what listings in JSON and bindings to other languages build on; pfh_format_item of
 * pfh/catalogue.h keeps its own text. */
#ifndef PFH_VALUES_H
#define PFH_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "pfh/format.h"
#include "pfh/header.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What an item's value is, after its catalogue kind and its length. */
typedef enum pfh_value_type {
  PFH_VALUE_NUMBER = 0,     /* `number`: an unsigned little-endian number, or a byte */
  PFH_VALUE_TEXT = 1,       /* `bytes`, `length`: up to the first zero byte, trailing blanks cut */
  PFH_VALUE_TIME = 2,       /* `number`: seconds since 1970-01-01 00:00:00 UTC, not 0 */
  PFH_VALUE_UNSET_TIME = 3, /* a time item holding 0; `number` is 0 */
  PFH_VALUE_CHARACTER = 4,  /* `bytes`, `length` 1, and `number`: the item's first byte */
  PFH_VALUE_BYTES = 5       /* `bytes`, `length`: all data bytes of an item of an unknown id,
                             * or of one whose length its kind does not accept */
} pfh_value_type;

/* An item's value. `bytes` points into the item's data (NULL when it has none) and lives as long
 * as the item's header; for numbers and times it is the item's data too. */
typedef struct pfh_value {
  pfh_value_type type;
  /* The number, the time or the character; 0 for texts and bytes. */
  uint32_t number;
  const uint8_t* bytes;
  size_t length;
  /* 1 for a number that is shown as a checksum (0x and four hexadecimal digits), else 0. */
  int is_checksum;
} pfh_value;

/* The value of `item` typed after the catalogue: a 4-byte number, time or file number, a 2-byte
 * checksum or offset, and the first byte of a one-byte kind (of an item of one byte or more) are
 * numbers; times of 0 are unset; texts and characters keep their bytes. Unknown ids and lengths
 * that the kind does not accept give bytes. PFH_OK, or PFH_ERR_ARGUMENT for a NULL argument. */
PFH_EXPORT pfh_status pfh_item_value(const pfh_item* item, pfh_value* out);

/* The size of a buffer that holds any rendering with its zero: 255 bytes in hexadecimal pairs
 * separated by spaces. */
#define PFH_RENDER_BUFFER_SIZE 765

/* The value of `item` as text, written into `out` of `out_size` characters as snprintf does:
 * never past `out_size`, zero-terminated when `out_size` is at least 1, cut when it does not
 * fit. Returns the length of the whole text without its zero (below PFH_RENDER_BUFFER_SIZE);
 * `out` may be NULL when `out_size` is 0, and a NULL item gives the empty text.
 *   numbers      unsigned decimal ("3000000000"; a one-byte kind shows its first byte)
 *   checksums    "0x" and four lowercase hexadecimal digits ("0x0600")
 *   times        ISO 8601 in UTC: "2000-02-29T00:00:00Z"; a time of 0 is "unset"
 *   texts        the text's bytes as they are, up to the first zero byte, trailing blanks cut
 *   characters   the byte as it is, which may be a zero byte: the returned length tells
 *   bytes        lowercase hexadecimal pairs separated by spaces ("01 ab"; "" for none)
 * Texts and characters are not escaped: a caller that shows them on a terminal escapes them. */
PFH_EXPORT size_t pfh_render_value(const pfh_item* item, char* out, size_t out_size);

/* A time as pfh_render_value renders it ("2000-02-29T00:00:00Z", "unset" for 0), written as
 * that does into `out` of `out_size` characters; returns the text's length (20, or 5). */
PFH_EXPORT size_t pfh_render_time(uint32_t seconds, char* out, size_t out_size);

/* The machine name of a catalogue id ("file_size", "last_modified_time", ...): lowercase words
 * joined by "_", the same in every program that names fields. NULL for 0 and for ids outside the
 * catalogue. */
PFH_EXPORT const char* pfh_field_name(pfh_item_id id);

/* The id whose machine name is `name` (zero-terminated, compared exactly; no more of it is read
 * than the longest name and its zero): PFH_OK with `*out` set, PFH_ERR_NO_ITEM for a name no id
 * has, PFH_ERR_ARGUMENT for a NULL argument. */
PFH_EXPORT pfh_status pfh_field_id(const char* name, pfh_item_id* out);

/* A walk over a header's items, as pfh_next_item makes it, that also tells which of them are the
 * header's fields: the first item of each catalogue id (not 0) whose length its kind accepts,
 * before any id-0 item with data, which ends every search as item lookup (pfh_find_item) has it.
 * The others are unknown ids, items of a length their kind does not accept, later items of an id
 * whose field came before, id-0 items with data and every item after one. Every program that
 * shows a header's fields by name sorts its items by this one rule. */
typedef struct pfh_field_cursor {
  pfh_item_cursor items;
  uint64_t taken; /* bit `id`: the field of catalogue id `id` was given; bit 0: an id-0 item was */
} pfh_field_cursor;

/* Puts the cursor on the first item of `header` (which starts with the magic), of `length` bytes.
 */
PFH_EXPORT void pfh_field_cursor_init(pfh_field_cursor* cursor, const uint8_t* header,
                                      size_t length);

/* The next item, as pfh_next_item gives it (PFH_OK, PFH_END or PFH_ERR_BAD_ITEM), with `*is_field`
 * set to 1 when the item is its id's field, else 0 (left alone unless PFH_OK). */
PFH_EXPORT pfh_status pfh_next_field_item(pfh_field_cursor* cursor, pfh_item* out, int* is_field);

/* An item with its value and whether it is its id's field, as pfh_next_field_item and
 * pfh_item_value give them. */
typedef struct pfh_field_value {
  pfh_item item;
  pfh_value value;
  int is_field;
} pfh_field_value;

/* The next items, up to `capacity` of them, into `out`, with `*count` set to how many: as many
 * calls of pfh_next_field_item and pfh_item_value give, in one call, for a caller that takes every
 * item of many headers. PFH_OK when `capacity` items were given (more may follow), PFH_END when
 * the terminator was reached, PFH_ERR_BAD_ITEM at an item that runs past the header's length
 * (the items before it given); PFH_ERR_ARGUMENT for a NULL argument. */
PFH_EXPORT pfh_status pfh_next_field_values(pfh_field_cursor* cursor, pfh_field_value* out,
                                            size_t capacity, size_t* count);

/* Reads the `length` characters at `text` as a time in UTC, as times are rendered:
 * "YYYY-MM-DD" (midnight) or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T), the latter
 * optionally followed by "Z" or "+00:00". PFH_OK with the seconds since 1970 in `*out`;
 * PFH_ERR_ARGUMENT for any other text, a date that the calendar does not have, a time before
 * 1970 or after 2106-02-07T06:28:15Z, or a NULL argument (`*out` then unchanged). */
PFH_EXPORT pfh_status pfh_parse_time(const char* text, size_t length, uint32_t* out);

/* Reads a time as pfh_parse_time does, but of any year from 0000 to 9999: PFH_OK with the seconds
 * since 1970-01-01T00:00:00Z in `*out`, negative before it. A caller tells by it a time that a
 * header cannot hold (below 0 or above 4294967295) from a text that is no time, for which, and
 * for a NULL argument, it returns PFH_ERR_ARGUMENT (`*out` then unchanged). */
PFH_EXPORT pfh_status pfh_parse_time64(const char* text, size_t length, int64_t* out);

#ifdef __cplusplus
}
#endif

#endif /* PFH_VALUES_H */
