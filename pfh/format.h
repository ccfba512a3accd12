// The PFH header layout: magic, items (16-bit id, 8-bit length, data) and a terminator of three
// zero bytes. Multi-byte numbers are little-endian; times are seconds since 1970-01-01 UTC.
#ifndef PFH_FORMAT_H
#define PFH_FORMAT_H

#include <cstdint>
#include <memory>

// One complete header, from the magic up to and including the terminator, owned by whoever
// received it. Its length travels beside it; an empty pointer means "none".
using pfh_header = std::unique_ptr<std::uint8_t[]>;

using pfh_item_id = std::uint16_t;

inline constexpr std::uint8_t PFH_MAGIC_0 = 0xAA;
inline constexpr std::uint8_t PFH_MAGIC_1 = 0x55;
inline constexpr std::size_t PFH_MAGIC_SIZE = 2;
inline constexpr std::size_t PFH_ITEM_HEAD_SIZE = 3;  // id (2) and length (1)
inline constexpr std::size_t PFH_TERMINATOR_SIZE = 3;
inline constexpr std::size_t PFH_MIN_HEADER_SIZE = PFH_MAGIC_SIZE + PFH_TERMINATOR_SIZE;
inline constexpr std::size_t PFH_MAX_ITEM_DATA = 255;

// The sequential reader starts with this many bytes and grows by the step until the terminator
// lies within what it read; a read of PFH_READ_LIMIT bytes or more is rejected.
inline constexpr std::size_t PFH_READ_INITIAL = 256;
inline constexpr std::size_t PFH_READ_STEP = 256;
inline constexpr std::size_t PFH_READ_LIMIT = 32768;
inline constexpr std::size_t PFH_LEADING_INITIAL = 500;

// Item ids the library knows.
inline constexpr pfh_item_id PFH_ITEM_END = 0x00;
inline constexpr pfh_item_id PFH_ITEM_FILE_NUMBER = 0x01;
inline constexpr pfh_item_id PFH_ITEM_FILE_NAME = 0x02;
inline constexpr pfh_item_id PFH_ITEM_FILE_EXTENSION = 0x03;
inline constexpr pfh_item_id PFH_ITEM_FILE_SIZE = 0x04;
inline constexpr pfh_item_id PFH_ITEM_CREATE_TIME = 0x05;
inline constexpr pfh_item_id PFH_ITEM_LAST_MODIFIED = 0x06;
inline constexpr pfh_item_id PFH_ITEM_SEU_FLAG = 0x07;
inline constexpr pfh_item_id PFH_ITEM_FILE_TYPE = 0x08;
inline constexpr pfh_item_id PFH_ITEM_BODY_CHECKSUM = 0x09;
inline constexpr pfh_item_id PFH_ITEM_HEADER_CHECKSUM = 0x0A;
inline constexpr pfh_item_id PFH_ITEM_BODY_OFFSET = 0x0B;
inline constexpr pfh_item_id PFH_ITEM_SOURCE = 0x10;
inline constexpr pfh_item_id PFH_ITEM_AX25_UPLOADER = 0x11;
inline constexpr pfh_item_id PFH_ITEM_UPLOAD_TIME = 0x12;
inline constexpr pfh_item_id PFH_ITEM_DOWNLOAD_COUNT = 0x13;
inline constexpr pfh_item_id PFH_ITEM_DESTINATION = 0x14;
inline constexpr pfh_item_id PFH_ITEM_AX25_DOWNLOADER = 0x15;
inline constexpr pfh_item_id PFH_ITEM_DOWNLOAD_TIME = 0x16;
inline constexpr pfh_item_id PFH_ITEM_EXPIRY_TIME = 0x17;
inline constexpr pfh_item_id PFH_ITEM_PRIORITY = 0x18;
inline constexpr pfh_item_id PFH_ITEM_COMPRESSION_TYPE = 0x19;
inline constexpr pfh_item_id PFH_ITEM_MBL_MESSAGE_TYPE = 0x20;
inline constexpr pfh_item_id PFH_ITEM_BID = 0x21;
inline constexpr pfh_item_id PFH_ITEM_TITLE = 0x22;
inline constexpr pfh_item_id PFH_ITEM_KEYWORDS = 0x23;
inline constexpr pfh_item_id PFH_ITEM_BODY_DESCRIPTION = 0x24;
inline constexpr pfh_item_id PFH_ITEM_COMPRESSION_INFO = 0x25;
inline constexpr pfh_item_id PFH_ITEM_USER_FILENAME = 0x26;

#endif  // PFH_FORMAT_H
