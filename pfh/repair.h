// Header repair: bringing the header at the start of a file into agreement with the file. The
// values it stores are computed by the smaller functions below, which a check of a file's header
// can use without writing anything.
#ifndef PFH_REPAIR_H
#define PFH_REPAIR_H

#include <cstdint>
#include <cstdio>
#include <span>

#include "pfh/format.h"

// The work buffer of a repair, and the chunk in which a body is read into it.
inline constexpr std::size_t PFH_REPAIR_BUFFER_SIZE = 1024;
inline constexpr std::size_t PFH_BODY_CHUNK = 1008;

// The body offset is stored as a 16-bit signed number, so a header must end before this offset.
inline constexpr std::size_t PFH_MAX_BODY_OFFSET = 32767;

// The items a repair stores into, in the order it first updates them, with the number of data
// bytes each must hold. A header lacking one, or with one shorter, cannot be repaired.
struct pfh_repair_item {
  pfh_item_id id;
  std::uint8_t width;
};
inline constexpr pfh_repair_item PFH_REPAIR_ITEMS[] = {
    {PFH_ITEM_FILE_SIZE, 4},     {PFH_ITEM_LAST_MODIFIED, 4},   {PFH_ITEM_BODY_OFFSET, 2},
    {PFH_ITEM_BODY_CHECKSUM, 2}, {PFH_ITEM_HEADER_CHECKSUM, 2},
};

// What the items of a file's header should say about the file.
struct pfh_file_values {
  std::uint32_t file_size;      // the whole file, header and body (32 bits of the position)
  std::uint16_t body_offset;    // where the body starts
  std::uint16_t body_checksum;  // 16-bit sum of the body's bytes
};

// The 16-bit sum of `count` bytes, each added as unsigned, wrapping modulo 65536.
std::uint16_t pfh_checksum(const std::uint8_t* bytes, std::size_t count);

// Where the body starts: just after the length byte of the first item of id 0, counted from the
// magic. For the terminator that is the header's length; an id-0 item with data before it ends
// the header early, and the rest of the header then counts as body.
std::size_t pfh_body_offset(const std::uint8_t* header);

// The header checksum: the 16-bit sum of the header's first `body_offset` bytes with the two
// bytes the checksum itself occupies (the first two data bytes of item 0x0A, when it has that
// many) counted as zero.
std::uint16_t pfh_header_checksum(const std::uint8_t* header, std::size_t body_offset);

// Seeks to `body_offset` and sums every byte up to the end of the file, reading chunks of at most
// PFH_BODY_CHUNK bytes into `work`; at least one read happens. Returns 0 with the stream at end of
// file, or -1 when `work` is empty or a read fails before the end is reached (the sum output is
// then unchanged).
std::int16_t pfh_body_checksum(std::FILE* stream, long body_offset, std::span<std::uint8_t> work,
                               std::uint16_t& sum_out);

// Measures the file that `header` (read from its start) belongs to: seeks to the end for the file
// size, finds the body offset and sums the body, using `work` as with pfh_body_checksum. Returns 0
// with the stream at end of file; -1 when the body offset exceeds PFH_MAX_BODY_OFFSET (the stream
// is then at end of file, the body unread) or the body cannot be read. Writes nothing.
std::int16_t pfh_measure_file(std::FILE* stream, const std::uint8_t* header,
                              std::span<std::uint8_t> work, pfh_file_values& out);

// The system clock as seconds since 1970-01-01 00:00:00 UTC, cut to 32 bits.
std::uint32_t pfh_now();

// Repairs the header at the start of a file opened for reading and writing as a byte stream:
// stores the file size (0x04), `now` as the last-modified time (0x06), the body offset (0x0B), the
// body checksum (0x09) and the header checksum (0x0A) into the existing items, and writes the
// header up to the body offset back in place. Returns:
//  - 0 when all six item updates (0x0A is zeroed, then set) succeeded and the header was handed
//    to the stream; the stream then stands just after the written header; it is neither flushed
//    nor closed, so a write that the stream's buffer defers shows in the caller's fflush/fclose;
//  - the sum of the failed updates' statuses (-1 for an absent item, -2 for one too short), the
//    file unchanged and the stream at end of file;
//  - -1 with nothing written when no work buffer can be had, the file does not start with a
//    readable header, the header ends past PFH_MAX_BODY_OFFSET, or a body read fails;
//  - -1 when the write-back fails: its seek fails, or the write is short or leaves the stream's
//    error indicator set. The header may then be partly written; the body is never touched.
std::int16_t pfh_fix_header_at(std::FILE* stream, std::uint32_t now);

// pfh_fix_header_at with the current time of pfh_now().
std::int16_t pfh_fix_header(std::FILE* stream);

#endif  // PFH_REPAIR_H
