/* Readers that take headers off a binary stream. pfh/directory.h has a reader that works over a
 * buffer of its own and tells why it returned no header. */
#ifndef PFH_READER_H
#define PFH_READER_H

#include <stdint.h>
#include <stdio.h>

#include "pfh/format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the header at the start of a file; the caller has put the stream at offset 0. On success
 * the stream is left where the reading stopped (not right after the header) and `length_out`,
 * when not NULL, receives the length. The returned buffer may be longer than the header. Returns
 * NULL for an empty file, a file that does not start with the magic, input that ends inside the
 * header, no memory, or a read error; and once the block read passes 65535 bytes without a
 * terminator, since no longer header could be returned: the stream is then left after those
 * bytes (at most 65780 read), so memory stays bounded whatever the file. */
PFH_EXPORT pfh_header pfh_read_leading(FILE* stream, uint16_t* length_out);

/* 1 when the file starts with the magic, else 0. Seeks to offset 0 and leaves the stream after
 * the bytes it read. */
PFH_EXPORT int pfh_is_pfh_file(FILE* stream);

/* ---- Calls with a better choice for new code ----
 * Supported in full, with the behaviour described here. New code does better with:
 *  - pfh_read_next: the directory reader of pfh/directory.h (pfh_directory_open,
 *    pfh_directory_next), which reads any stream, pipes included, either as pfh_read_next does
 *    (PFH_RESUME_AS_SPLITTER) or finding every header after bytes that form none
 *    (PFH_RESUME_SEARCHING), tells why it returned no header (a skipped run with its offset and
 *    length, the end, a failed read with its errno), and hands out views into its own buffer
 *    that need no release. */

/* Reads the header that starts at the stream's position and leaves the stream on the first byte
 * after it; `length_out` (required) receives its length. Returns NULL when:
 *  - the block read does not start with the magic, is shorter than 5 bytes, or no terminator was
 *    found before 32768 bytes: the bytes read stay consumed, so a caller that keeps reading goes
 *    on after them (no search for the magic is made inside them);
 *  - the input ends inside the header: the stream is left at its end with the end-of-file
 *    indicator set;
 *  - memory ran out: nothing is consumed, the stream stays where it was;
 *  - a read of this call fails: the error indicator stays set for the caller to see (one left set
 *    by earlier calls does not stop the reader);
 *  - the stream's position cannot be told (a pipe): nothing is consumed;
 *  - `stream` or `length_out` is NULL.
 * Headers are at most 32767 bytes; one longer than 32512 bytes is found only when the input ends
 * within 32768 bytes of its start. No other thread may use the stream during the call. Release
 * the header with pfh_free_header. */
PFH_EXPORT pfh_header pfh_read_next(FILE* stream, uint16_t* length_out);

#ifdef __cplusplus
}
#endif

#endif /* PFH_READER_H */
