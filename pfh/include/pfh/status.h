/* The library's one status vocabulary. Item access (pfh/items.h) returns 0, -1 and -2, and its
 * upload-time and file-number getters 130 and 140; pfh_fix_header_at returns the sum of its
 * failed item updates (-1 to -12), which is a status too. Every other call returns PFH_OK or one
 * of the values from PFH_END on. */
#ifndef PFH_STATUS_H
#define PFH_STATUS_H

#include "pfh/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pfh_status {
  PFH_OK = 0,
  PFH_ERR_NO_ITEM = -1,        /* no item with this id before the first id-0 item */
  PFH_ERR_ITEM_TOO_SHORT = -2, /* the item's length byte is below the requested length */
  PFH_ERR_NO_UPLOAD_TIME = 130,
  PFH_ERR_NO_FILE_NUMBER = 140,

  /* pfh_next_item at the terminator: no more items, not a failure. The directory reader's
   * records end with one of kind PFH_RECORD_END instead (its status PFH_OK). */
  PFH_END = 1,
  PFH_ERR_NOT_A_HEADER = 201,     /* the bytes do not start with the magic */
  PFH_ERR_INCOMPLETE = 202,       /* the header goes on past the bytes given */
  PFH_ERR_TOO_LONG = 203,         /* no terminator within PFH_MAX_HEADER_SIZE bytes */
  PFH_ERR_BAD_ITEM = 204,         /* an item runs past the header's end */
  PFH_ERR_BUFFER_TOO_SMALL = 205, /* the output does not fit; the needed size is told */
  PFH_ERR_NO_MEMORY = 206,
  PFH_ERR_READ = 207,          /* a read failed before the end of the input */
  PFH_ERR_WRITE = 208,         /* a write or seek for writing failed */
  PFH_ERR_NOT_SEEKABLE = 209,  /* the stream's position cannot be told or set (a pipe) */
  PFH_ERR_ARGUMENT = 210,      /* a required argument is missing or out of range */
  PFH_ERR_ITEMS = 211,         /* a repair's items are missing or too short; see its report */
  PFH_ERR_ITEM_TOO_LONG = 212, /* an item is wider than the number asked for */
  PFH_ERR_FILE_TOO_LARGE = 213 /* the file is larger than its size item can tell */
} pfh_status;

/* A short English text for any status the library returns, a repair's sum included; never NULL.
 * Unknown values give "unknown status". */
PFH_EXPORT const char* pfh_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif /* PFH_STATUS_H */
