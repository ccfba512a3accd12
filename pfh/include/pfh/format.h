/* The PFH header layout: the magic 0xAA 0x55, items (16-bit little-endian id, 8-bit length,
 * data) and a terminator of three zero bytes. Multi-byte numbers are little-endian; times are
 * seconds since 1970-01-01 00:00:00 UTC, 0 meaning not set. */
#ifndef PFH_FORMAT_H
#define PFH_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "pfh/export.h"
#include "pfh/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One complete header in a heap buffer, from the magic up to and including the terminator,
 * owned by whoever received it from a reader and released with pfh_free_header. Its length
 * travels beside it; NULL means "none". */
typedef uint8_t* pfh_header;

typedef uint16_t pfh_item_id;

/* Releases a header that a reader returned; NULL is allowed. */
PFH_EXPORT void pfh_free_header(pfh_header header);

#define PFH_MAGIC_0 0xAA
#define PFH_MAGIC_1 0x55
#define PFH_MAGIC_SIZE 2
#define PFH_ITEM_HEAD_SIZE 3 /* id (2) and length (1) */
#define PFH_TERMINATOR_SIZE 3
#define PFH_MIN_HEADER_SIZE 5
#define PFH_MAX_ITEM_DATA 255
/* The longest header the sequential and the directory readers return, and the longest a bounded
 * measurement accepts. */
#define PFH_MAX_HEADER_SIZE 32767

/* Item ids the library knows. */
#define PFH_ITEM_END 0x00
#define PFH_ITEM_FILE_NUMBER 0x01
#define PFH_ITEM_FILE_NAME 0x02
#define PFH_ITEM_FILE_EXTENSION 0x03
#define PFH_ITEM_FILE_SIZE 0x04
#define PFH_ITEM_CREATE_TIME 0x05
#define PFH_ITEM_LAST_MODIFIED 0x06
#define PFH_ITEM_SEU_FLAG 0x07
#define PFH_ITEM_FILE_TYPE 0x08
#define PFH_ITEM_BODY_CHECKSUM 0x09
#define PFH_ITEM_HEADER_CHECKSUM 0x0A
#define PFH_ITEM_BODY_OFFSET 0x0B
#define PFH_ITEM_SOURCE 0x10
#define PFH_ITEM_AX25_UPLOADER 0x11
#define PFH_ITEM_UPLOAD_TIME 0x12
#define PFH_ITEM_DOWNLOAD_COUNT 0x13
#define PFH_ITEM_DESTINATION 0x14
#define PFH_ITEM_AX25_DOWNLOADER 0x15
#define PFH_ITEM_DOWNLOAD_TIME 0x16
#define PFH_ITEM_EXPIRY_TIME 0x17
#define PFH_ITEM_PRIORITY 0x18
#define PFH_ITEM_COMPRESSION_TYPE 0x19
#define PFH_ITEM_MBL_MESSAGE_TYPE 0x20
#define PFH_ITEM_BID 0x21
#define PFH_ITEM_TITLE 0x22
#define PFH_ITEM_KEYWORDS 0x23
#define PFH_ITEM_BODY_DESCRIPTION 0x24
#define PFH_ITEM_COMPRESSION_INFO 0x25
#define PFH_ITEM_USER_FILENAME 0x26

#ifdef __cplusplus
}
#endif

#endif /* PFH_FORMAT_H */
