// The item catalogue: labels of the item ids the library knows, and the rendering of item values
// as one line of text for listings.
#ifndef PFH_CATALOGUE_H
#define PFH_CATALOGUE_H

#include <cstddef>
#include <cstdint>

#include "pfh/format.h"

// How a value is rendered, and which data lengths it accepts.
enum pfh_value_kind : std::int16_t {
  PFH_KIND_HEX32 = 0,  // exactly 4 bytes, "0x%lx"
  PFH_KIND_TEXT = 1,   // any length, the bytes as text up to the first zero byte
  PFH_KIND_DEC32 = 2,  // exactly 4 bytes, "%ld", signed
  PFH_KIND_TIME = 3,   // exactly 4 bytes, "uninitialized" for 0, else Www Mmm dd hh:mm:ss yyyy UTC
  PFH_KIND_HEX8 = 4,   // 1 byte or more, "0x%02x" of the first byte
  PFH_KIND_HEX16 = 5,  // exactly 2 bytes, "0x%x", unsigned
  PFH_KIND_DEC16 = 6,  // exactly 2 bytes, "%d", signed
  PFH_KIND_CHAR = 7,   // 1 byte or more, "%c" of the first byte
  PFH_KIND_DEC8 = 8,   // 1 byte or more, "%03d" of the first byte, unsigned
};

// One catalogue row. The id is signed so that the sentinel can hold -1.
struct pfh_item_info {
  const char* label;
  std::int16_t id;
  pfh_value_kind kind;
};

// The rows for the known ids, in the order they are searched, followed by the sentinel row
// (label "", id -1, kind PFH_KIND_HEX8), which no search ever answers with.
inline constexpr std::size_t PFH_CATALOGUE_ROWS = 30;  // including the sentinel
extern const pfh_item_info pfh_catalogue[PFH_CATALOGUE_ROWS];

// The size of the caller's buffer that pfh_format_item needs: the longest texts are 255 data
// characters, or the listing of 85 bytes at 3 characters each, plus the terminating zero. No
// length byte makes pfh_format_item write more.
inline constexpr std::size_t PFH_FORMAT_BUFFER_SIZE = 256;

// The label of the id's row, or nullptr when the id has none (0xFFFF included). Id 0 is "end".
const char* pfh_item_name(pfh_item_id id);

// Writes the text of an item's value, zero-terminated, into `out`, which holds at least
// PFH_FORMAT_BUFFER_SIZE characters. `length` is the item's length byte and `data` its data
// bytes (may be null when `length` is 0). A known id whose length its kind does not accept gives
// "data length error."; an unknown id lists its first 85 bytes at most as "%02x " groups.
void pfh_format_item(pfh_item_id id, std::uint8_t length, const std::uint8_t* data, char* out);

#endif  // PFH_CATALOGUE_H
