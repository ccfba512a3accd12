/* A reader of directory files (headers back to back) over a buffer of its own. Each call hands
 * out one record: a header (a view into the reader's buffer, valid until the next call), a run of
 * bytes that form no header with its offset and count, the end, or an error with its cause. It
 * works on any stream, pipes included, reads it in large blocks, and its memory is its buffer
 * whatever the input. */
#ifndef PFH_DIRECTORY_H
#define PFH_DIRECTORY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pfh/format.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the reader goes on after bytes that do not form a header. */
typedef enum pfh_resume {
  /* As pfh_read_next does: the same headers and the same skipped runs, one run per call of
   * pfh_read_next that returned none after consuming bytes (256 at most, or 32768 for a block
   * without terminator, or the rest of the input). After junk, a header is found again only when
   * a later attempt happens to start on its first byte. */
  PFH_RESUME_AS_SPLITTER = 0,
  /* At the next position where a complete header starts: the magic, items that stay within the
   * input, a terminator, at most PFH_MAX_HEADER_SIZE bytes in all. A run of junk is one record. */
  PFH_RESUME_SEARCHING = 1
} pfh_resume;

typedef enum pfh_record_kind {
  PFH_RECORD_HEADER = 0,
  PFH_RECORD_SKIPPED = 1,
  PFH_RECORD_END = 2,
  PFH_RECORD_ERROR = 3
} pfh_record_kind;

typedef struct pfh_record {
  pfh_record_kind kind;
  /* Where the header or the skipped run starts, counted from where the reader began; for the end,
   * the input's length; for an error, where reading stopped. */
  uint64_t offset;
  /* The header's length, or the number of bytes skipped. */
  size_t length;
  /* The header's bytes, for PFH_RECORD_HEADER; NULL otherwise. */
  const uint8_t* header;
  /* PFH_OK, or the cause of an error: PFH_ERR_READ, PFH_ERR_ARGUMENT. */
  pfh_status status;
} pfh_record;

typedef struct pfh_directory pfh_directory;

/* The smallest and the default buffer size; a smaller request is raised to the smallest. */
#define PFH_DIRECTORY_MIN_BUFFER 65536
#define PFH_DIRECTORY_DEFAULT_BUFFER 1048576

/* A reader of `stream` from its current position, with a buffer of `buffer_size` bytes (0 for
 * the default). The reader reads ahead: while it is open the stream's position belongs to it.
 * NULL when memory runs out or `stream` is NULL. */
PFH_EXPORT pfh_directory* pfh_directory_open(FILE* stream, pfh_resume resume, size_t buffer_size);

/* The next record. After PFH_RECORD_END or PFH_RECORD_ERROR every further call gives the same
 * record again. Returns the record's kind; a NULL reader gives PFH_RECORD_ERROR with
 * PFH_ERR_ARGUMENT. A run of junk longer than a size_t can tell is told in more than one record. */
PFH_EXPORT pfh_record_kind pfh_directory_next(pfh_directory* reader, pfh_record* out);

/* A source of bytes for pfh_directory_open_source: stores up to `size` bytes at `buffer` and
 * returns how many, at least 1 while the input goes on, 0 at its end, or -1 when reading failed
 * (the reader then ends with an error). It may store fewer than asked, as a pipe gives what has
 * arrived: the reader asks again only when a record needs bytes it does not hold. */
typedef ptrdiff_t (*pfh_read_fn)(void* context, uint8_t* buffer, size_t size);

/* A reader of the bytes that `read` gives, called with `context`; otherwise as pfh_directory_open.
 * Each record is handed out as soon as the bytes it needs are there, however few of them a call of
 * `read` gives. NULL when memory runs out or `read` is NULL. */
PFH_EXPORT pfh_directory* pfh_directory_open_source(pfh_read_fn read, void* context,
                                                    pfh_resume resume, size_t buffer_size);

/* Releases the reader; the stream stays open, positioned after what the reader read. */
PFH_EXPORT void pfh_directory_close(pfh_directory* reader);

#ifdef __cplusplus
}
#endif

#endif /* PFH_DIRECTORY_H */
