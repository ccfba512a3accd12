/* Emits a complete header from a record of fields. */
#ifndef PFH_WRITER_H
#define PFH_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pfh/export.h"
#include "pfh/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The characters that the file name and extension items of a written header hold. */
#define PFH_FILE_NAME_WIDTH 8
#define PFH_FILE_EXTENSION_WIDTH 3

/* The fields of a header to write, in the order of the items they fill. Texts are
 * zero-terminated strings, NULL when absent; references point to values the caller holds, NULL
 * when absent. The record and everything it points to belong to the caller; the writer only
 * reads them. Sizes, checksums and the body offset are written as given (header repair computes
 * them). */
typedef struct pfh_descriptor {
  uint32_t file_number;        /* 0x01 */
  const char* file_name;       /* 0x02, cut or padded with spaces to PFH_FILE_NAME_WIDTH */
  const char* file_extension;  /* 0x03, cut or padded with spaces to PFH_FILE_EXTENSION_WIDTH */
  uint32_t file_size;          /* 0x04 */
  uint32_t create_time;        /* 0x05 */
  uint32_t last_modified_time; /* 0x06 */
  uint32_t upload_time;        /* 0x12 */
  uint8_t file_type;           /* 0x08 */
  uint16_t body_checksum;      /* 0x09 */
  uint16_t header_checksum;    /* 0x0A */
  uint16_t body_offset;        /* 0x0B */

  /* Extended fields. Setting any of these or of the optional fields brings in the whole extended
   * group (0x10 to 0x18), with the absent ones empty or zero. */
  const char* source;          /* 0x10 */
  const char* destination;     /* 0x14 */
  const uint32_t* expiry_time; /* 0x17 */
  const uint8_t* priority;     /* 0x18 */

  /* Optional fields: each is written only when set. */
  const uint8_t* compression_type; /* 0x19 */
  const char* mbl_message_type;    /* 0x20, one character: only the one pointed to is written */
  const char* bid;                 /* 0x21 */
  const char* title;               /* 0x22 */
  const char* keywords;            /* 0x23 */
  const char* body_description;    /* 0x24 */
  const char* compression_info;    /* 0x25 */
  const char* user_filename;       /* 0x26 */
} pfh_descriptor;

/* The most bytes a header built from any descriptor takes. */
#define PFH_MAX_WRITTEN_HEADER_SIZE 2192

/* Sets every number to 0 and every text and reference to absent. */
PFH_EXPORT void pfh_clear_descriptor(pfh_descriptor* descriptor);

/* Builds the header into `buffer` of `size` bytes. `*length_out` (required) always receives the
 * header's length; returns PFH_OK when it fitted, PFH_ERR_BUFFER_TOO_SMALL with nothing written
 * when not (`buffer` may be NULL when `size` is 0), PFH_ERR_ARGUMENT for a NULL descriptor or
 * length output. Texts longer than 255 characters are cut to their first 255 and not read past
 * them; a present but empty text gives an item of length 0. */
PFH_EXPORT pfh_status pfh_build_header(const pfh_descriptor* descriptor, uint8_t* buffer,
                                       size_t size, size_t* length_out);

/* Writes the header that pfh_build_header builds at the stream's current position, in one
 * write; the stream ends up just after it and is neither sought, flushed nor closed. Returns 0
 * when the stream accepted every byte of the header. Returns -1 when no stream or descriptor is
 * given (nothing is written) and when any part of the header could not be written (the stream
 * may then hold part of it), as the write's count or a newly set error indicator shows; the
 * caller's indicator is left alone. A failure that shows only when buffered bytes reach the file
 * is reported by the caller's fflush or fclose. */
PFH_EXPORT int pfh_write_header(const pfh_descriptor* descriptor, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif /* PFH_WRITER_H */
