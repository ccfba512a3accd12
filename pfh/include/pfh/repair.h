/* Header repair: bringing the header at the start of a file into agreement with the file. The
 * values it stores are computed by the smaller functions below, which a check of a file's header
 * can use without writing anything, and stored by pfh_store_values, which a writer of a new file
 * uses too. */
#ifndef PFH_REPAIR_H
#define PFH_REPAIR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pfh/format.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The body offset is stored as a 16-bit signed number, so a header must end before this offset. */
#define PFH_MAX_BODY_OFFSET 32767

/* The items a repair stores into, in the order it first updates them, with the number of data
 * bytes each must hold. A header lacking one, or with one shorter, cannot be repaired. */
typedef struct pfh_repair_item {
  pfh_item_id id;
  uint8_t width;
} pfh_repair_item;
#define PFH_REPAIR_ITEM_COUNT 5
PFH_EXPORT extern const pfh_repair_item pfh_repair_items[PFH_REPAIR_ITEM_COUNT];

/* What the items of a file's header should say about the file. */
typedef struct pfh_file_values {
  uint32_t file_size;     /* the whole file, header and body (32 bits of the position) */
  uint16_t body_offset;   /* where the body starts */
  uint16_t body_checksum; /* 16-bit sum of the body's bytes */
} pfh_file_values;

/* The 16-bit sum of `count` bytes, each added as unsigned, wrapping modulo 65536. */
PFH_EXPORT uint16_t pfh_checksum(const uint8_t* bytes, size_t count);

/* Seeks to `body_offset` and sums every byte up to the end of the file, reading into `work` at
 * most `work_size` bytes at a time, each read ending on a multiple of `work_size` from the
 * file's start (or at its end); at least one read happens. Returns 0 with the stream at end of
 * file, or -1 when `work` is empty, the seek fails or a read fails before the end is reached
 * (`*sum_out` is then unchanged). */
PFH_EXPORT int16_t pfh_body_checksum(FILE* stream, long body_offset, uint8_t* work,
                                     size_t work_size, uint16_t* sum_out);

/* The system clock as seconds since 1970-01-01 00:00:00 UTC, cut to 32 bits. */
PFH_EXPORT uint32_t pfh_now(void);

/* What a repair, or a store of a file's values, did, item by item. */
typedef struct pfh_repair_report {
  /* The status of storing into pfh_repair_items[i] (0, PFH_ERR_NO_ITEM or
   * PFH_ERR_ITEM_TOO_SHORT; both updates of the header checksum fail alike). All 0 unless
   * the header was read and measured. */
  int16_t item_status[PFH_REPAIR_ITEM_COUNT];
  /* What pfh_fix_header_at would have returned. */
  int16_t total;
  /* The values stored (or that would have been), once the file was measured. */
  pfh_file_values values;
  /* Each of pfh_repair_items[i] as a little-endian number of its width, before the store (0 for
   * an item missing or too short) and as stored (or that would have been; the new header
   * checksum only when every item was stored, else 0). A caller tells what changed by comparing
   * the two. */
  uint32_t old_value[PFH_REPAIR_ITEM_COUNT];
  uint32_t new_value[PFH_REPAIR_ITEM_COUNT];
} pfh_repair_report;

/* Stores a file's values into the header of `size` bytes at `header` in memory, as a repair
 * does: the file size (0x04), `modified_time` as the last-modified time (0x06), the body offset
 * (0x0B) and the body checksum (0x09) as `values` gives them, then the header checksum (0x0A)
 * of the header's first `values->body_offset` bytes. Each goes into the first data bytes of
 * the existing item (bytes of a longer item beyond them are kept); nothing else changes.
 * Returns PFH_OK; PFH_ERR_ITEMS when an item is missing or too short, with `report->item_status`
 * and `report->total` set as pfh_repair_file sets them; PFH_ERR_BAD_ITEM when an item up to
 * one of these runs past `size`; PFH_ERR_ARGUMENT for a NULL header or values, or a body offset
 * past `size`. On failure the header is left as it was. `report` may be NULL.
 *
 * A writer of a new file builds a header (pfh_build_header), writes it, copies the body while
 * summing it with pfh_checksum, then stores {header length + body length, the body offset, the
 * sum} and writes the header again: the same bytes as writing the file and repairing it, with
 * the body read once. (The body starts at the body offset: header bytes after an early id-0
 * item count in its sum.) A check reads the old values from the report, and a repair that
 * changes nothing but the time can be told apart before anything is written. */
PFH_EXPORT pfh_status pfh_store_values(uint8_t* header, size_t size, const pfh_file_values* values,
                                       uint32_t modified_time, pfh_repair_report* report);

/* The repair of pfh_fix_header_at, with its cause told: PFH_OK; PFH_ERR_ITEMS (see
 * `report->item_status`); PFH_ERR_NO_MEMORY; PFH_ERR_NOT_A_HEADER (no complete header at the
 * start); PFH_ERR_TOO_LONG (past PFH_MAX_BODY_OFFSET); PFH_ERR_NOT_SEEKABLE;
 * PFH_ERR_FILE_TOO_LARGE (the body unread); PFH_ERR_READ; PFH_ERR_WRITE; PFH_ERR_ARGUMENT for a
 * NULL stream. The values are stored as pfh_store_values stores them, and `report` tells the
 * old and the new value of each item. The file and stream end as
 * pfh_fix_header_at leaves them. `report` may be NULL. */
PFH_EXPORT pfh_status pfh_repair_file(FILE* stream, uint32_t now, pfh_repair_report* report);

/* Measures the file that `header` (read from its start) belongs to: seeks to the end for the
 * file size, finds the body offset and sums the body, using `work` as pfh_body_checksum does.
 * Returns 0 with the stream at end of file; -1 when the stream's size cannot be told (a pipe),
 * the body offset exceeds PFH_MAX_BODY_OFFSET (the body unread) or the body cannot be read;
 * PFH_ERR_FILE_TOO_LARGE, the body unread, for a file larger than its size item can tell
 * (4294967295 bytes). Writes nothing. `header` is one that pfh_read_leading returned, or one that
 * pfh_measure_header accepted. */
PFH_EXPORT int16_t pfh_measure_file(FILE* stream, const uint8_t* header, uint8_t* work,
                                    size_t work_size, pfh_file_values* out);

/* The items a check of a file's header compares with the file, in this order: the file size
 * (0x04), the body offset (0x0B), the body checksum (0x09) and the header checksum (0x0A). The
 * time of the last change is not among them: a file otherwise unchanged still agrees. */
#define PFH_CHECK_ITEM_COUNT 4

/* One of them, as stored and as the file's values say it should be. */
typedef struct pfh_checked_item {
  pfh_item_id id;
  /* PFH_OK; PFH_ERR_NO_ITEM when the header lacks it; PFH_ERR_ITEM_TOO_SHORT when it holds fewer
   * data bytes than its width in pfh_repair_items. */
  pfh_status status;
  /* Its first data bytes as a little-endian number of its width; 0 unless status is PFH_OK. */
  uint32_t stored;
  /* What it should hold: from the file's values, and for the header checksum the checksum of
   * the header as it is, as pfh_header_checksum gives it, within `size`. */
  uint32_t actual;
} pfh_checked_item;

/* Compares the header of `size` bytes at `header` with a file's values (pfh_measure_file),
 * item by item, into `out`, without changing anything. The header agrees with its file when
 * every item's status is PFH_OK and its stored value is the actual one. Returns PFH_OK with
 * `out` filled; PFH_ERR_BAD_ITEM when an item up to one of these runs past `size`;
 * PFH_ERR_ARGUMENT for a NULL argument or a body offset past `size` (`out` then unchanged). */
PFH_EXPORT pfh_status pfh_check_values(const uint8_t* header, size_t size,
                                       const pfh_file_values* values,
                                       pfh_checked_item out[PFH_CHECK_ITEM_COUNT]);

/* ---- Calls with a better choice for new code ----
 * Supported in full, with the behaviour described here. New code does better with:
 *  - pfh_fix_header_at, pfh_fix_header: pfh_repair_file, the same repair, which tells its cause
 *    by status where these return -1 and reports each item's old and new value;
 *  - pfh_body_offset, pfh_header_checksum: the bounded forms named with each. These two take a
 *    header without its size and walk it up to its first id-0 item, as a reader's headers allow;
 *    on bytes of unknown origin, check them with pfh_measure_header first (a header it accepts
 *    is terminated within the size it gives). */

/* Repairs the header at the start of a file opened for reading and writing as a byte stream
 * ("r+b"; a stream opened for appending cannot be repaired, since its writes go to the end):
 * stores the file size (0x04), `now` as the last-modified time (0x06), the body offset (0x0B),
 * the body checksum (0x09) and the header checksum (0x0A) into the existing items, and writes
 * the header up to the body offset back in place. Returns:
 *  - 0 when all six item updates (0x0A is zeroed, then set) succeeded and the header was handed
 *    to the stream; the stream then stands just after the written header; it is neither flushed
 *    nor closed, so a write that the stream's buffer defers shows in the caller's fflush/fclose;
 *  - the sum of the failed updates' statuses (-1 for an absent item, -2 for one too short), the
 *    file unchanged and the stream at end of file;
 *  - -1 with nothing written when no work buffer can be had, the file does not start with a
 *    readable header, its size cannot be told (a pipe) or exceeds 4294967295 bytes, the header
 *    ends past PFH_MAX_BODY_OFFSET, or a body read fails;
 *  - -1 when the write-back fails: its seek fails, or the write is short or leaves the stream's
 *    error indicator set. The header may then be partly written; the body is never touched.
 * pfh_repair_file tells these causes apart. */
PFH_EXPORT int16_t pfh_fix_header_at(FILE* stream, uint32_t now);

/* pfh_fix_header_at with the current time of pfh_now(). */
PFH_EXPORT int16_t pfh_fix_header(FILE* stream);

/* Where the body starts: just after the length byte of the first item of id 0, counted from the
 * magic. For the terminator that is the header's length; an id-0 item with data before it ends
 * the header early, and the rest of the header then counts as body. Bounded form:
 * pfh_find_item_in with id PFH_ITEM_END, whose item's data starts at the body offset. */
PFH_EXPORT size_t pfh_body_offset(const uint8_t* header);

/* The header checksum: the 16-bit sum of the header's first `body_offset` bytes with the two
 * bytes the checksum itself occupies (the first two data bytes of item 0x0A, when it has that
 * many) counted as zero. Bounded: pfh_store_values computes it within the size it is given. */
PFH_EXPORT uint16_t pfh_header_checksum(const uint8_t* header, size_t body_offset);

#ifdef __cplusplus
}
#endif

#endif /* PFH_REPAIR_H */
