/*
 * Turns the library's status codes into fixed English texts and reports its version. The texts are
 * string literals, so callers must neither free nor change them. Codes with a case of their own
 * are matched first, and the rest are tested as a repair's total, so every int gets a text and
 * never null.
 */
#include "pfh/status.h"

#include "pfh/version.h"

const char* pfh_status_text(int status) {
  switch (status) {
    case PFH_OK:
      return "success";
    case PFH_END:
      return "no more items";
    case PFH_ERR_NO_ITEM:
      return "no such item";
    case PFH_ERR_ITEM_TOO_SHORT:
      return "item too short for the value";
    case PFH_ERR_NO_UPLOAD_TIME:
      return "no upload time item";
    case PFH_ERR_NO_FILE_NUMBER:
      return "no file number item";
    case PFH_ERR_NOT_A_HEADER:
      return "not a PFH header (no magic)";
    case PFH_ERR_INCOMPLETE:
      return "incomplete header: more bytes needed";
    case PFH_ERR_TOO_LONG:
      return "header too long";
    case PFH_ERR_BAD_ITEM:
      return "an item runs past the end of the header";
    case PFH_ERR_BUFFER_TOO_SMALL:
      return "buffer too small";
    case PFH_ERR_NO_MEMORY:
      return "not enough memory";
    case PFH_ERR_READ:
      return "read error";
    case PFH_ERR_WRITE:
      return "write error";
    case PFH_ERR_NOT_SEEKABLE:
      return "the stream's position cannot be told or set (not a regular file)";
    case PFH_ERR_ARGUMENT:
      return "invalid argument";
    case PFH_ERR_ITEMS:
      return "items missing or too short";
    case PFH_ERR_ITEM_TOO_LONG:
      return "item too long for a number";
    case PFH_ERR_FILE_TOO_LARGE:
      return "larger than a PFH header can describe";
    default:
      // One item missing (-1) and another too short (-2) total -3, where the range below begins. A
      // total of -1 or -2 equals a single item's code and is answered by the cases above.
      break;
  }
  // A repair's sum of failed item updates: six updates of -1 or -2 each.
  if (status <= -3 && status >= -12) return "items missing or too short";
  return "unknown status";
}

unsigned pfh_version(void) {
  return PFH_VERSION_NUMBER;
}

const char* pfh_version_string(void) {
  return PFH_VERSION_STRING;
}
