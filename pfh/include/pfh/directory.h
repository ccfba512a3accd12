/* A reader of directory files (headers back to back) over a buffer of its own. Each call hands
 * out one record: a header (a view into the reader's buffer, valid until the next call), a run of
 * bytes that form no header with its offset and count, the end, or an error with its cause. It
 * works on any stream, pipes included, or on any source of bytes through a read callback (a
 * socket, memory, another language's file object), reads in large blocks, and its memory is its
 * buffer whatever the input. */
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
  /* For PFH_ERR_READ, the errno that the failed read left (0 when the C library set none), taken
   * right after it, so that a caller need not trust errno after later calls; 0 otherwise. */
  int error_number;
} pfh_record;

typedef struct pfh_directory pfh_directory;

/* The smallest and the default buffer size; a smaller request is raised to the smallest. */
#define PFH_DIRECTORY_MIN_BUFFER 65536
#define PFH_DIRECTORY_DEFAULT_BUFFER 1048576

/* A reader of `stream` from its current position, with a buffer of `buffer_size` bytes (0 for
 * the default). The reader reads ahead: while it is open the stream's position belongs to it.
 * NULL when memory runs out or `stream` is NULL. */
PFH_EXPORT pfh_directory* pfh_directory_open(FILE* stream, pfh_resume resume, size_t buffer_size);

/* What a read callback returns when its read failed. */
#define PFH_READ_FAILED ((size_t)-1)

/* A source of bytes for pfh_directory_open_reader: puts up to `size` bytes (never 0) of the input
 * into `buffer` and returns how many, from 1 to `size`. Fewer than asked is no end: the reader
 * asks again when it needs more. Returns 0 at the end of the input and PFH_READ_FAILED when the
 * read failed; after either the reader does not call it again. Any other value above `size`
 * counts as a failure too; the errno it leaves with PFH_READ_FAILED is the error record's
 * error_number. `context` is the one given to pfh_directory_open_reader. */
typedef size_t (*pfh_read_fn)(void* context, uint8_t* buffer, size_t size);

/* A reader of the bytes that `read` gives, as pfh_directory_open reads a stream: offsets count
 * from the first byte `read` gives, and a failed read gives PFH_RECORD_ERROR with PFH_ERR_READ
 * once the records of the bytes before it are handed out. `read` is called only from
 * pfh_directory_next, on this thread. NULL when memory runs out or `read` is NULL. */
PFH_EXPORT pfh_directory* pfh_directory_open_reader(pfh_read_fn read, void* context,
                                                    pfh_resume resume, size_t buffer_size);

/* The next record. After PFH_RECORD_END or PFH_RECORD_ERROR every further call gives the same
 * record again. Returns the record's kind; a NULL reader gives PFH_RECORD_ERROR with
 * PFH_ERR_ARGUMENT. A run of junk longer than a size_t can tell is told in more than one record. */
PFH_EXPORT pfh_record_kind pfh_directory_next(pfh_directory* reader, pfh_record* out);

/* Releases the reader; the stream stays open, positioned after what the reader read (a read
 * callback's context is left alone). */
PFH_EXPORT void pfh_directory_close(pfh_directory* reader);

#ifdef __cplusplus
}
#endif

#endif /* PFH_DIRECTORY_H */
