// The catalogue's rows and the lookups over them that the library makes for every item it reads,
// inline, so that a lookup costs a load or two instead of a call into another file.
#ifndef PFH_SRC_CATALOGUE_ROWS_H
#define PFH_SRC_CATALOGUE_ROWS_H

#include <cstddef>
#include <cstdint>

#include "pfh/catalogue.h"

// The catalogue, a row an item: its label, id and kind, and the field name by which programs
// key its value (none for the end item and the sentinel).
#define PFH_CATALOGUE_TABLE(ROW)                                   \
  ROW("file number", 0x01, PFH_KIND_HEX32, "file_number")          \
  ROW("file name", 0x02, PFH_KIND_TEXT, "file_name")               \
  ROW("file extension", 0x03, PFH_KIND_TEXT, "file_extension")     \
  ROW("file size", 0x04, PFH_KIND_DEC32, "file_size")              \
  ROW("create date", 0x05, PFH_KIND_TIME, "create_time")           \
  ROW("last modified", 0x06, PFH_KIND_TIME, "last_modified_time")  \
  ROW("seu flag", 0x07, PFH_KIND_HEX8, "seu_flag")                 \
  ROW("file type", 0x08, PFH_KIND_HEX8, "file_type")               \
  ROW("body checksum", 0x09, PFH_KIND_HEX16, "body_checksum")      \
  ROW("header checksum", 0x0A, PFH_KIND_HEX16, "header_checksum")  \
  ROW("body offset", 0x0B, PFH_KIND_DEC16, "body_offset")          \
  ROW("download count", 0x13, PFH_KIND_DEC8, "download_count")     \
  ROW("source", 0x10, PFH_KIND_TEXT, "source")                     \
  ROW("ax25 uploader", 0x11, PFH_KIND_TEXT, "ax25_uploader")       \
  ROW("upload time", 0x12, PFH_KIND_TIME, "upload_time")           \
  ROW("destination", 0x14, PFH_KIND_TEXT, "destination")           \
  ROW("ax25 downloader", 0x15, PFH_KIND_TEXT, "ax25_downloader")   \
  ROW("download time", 0x16, PFH_KIND_TIME, "download_time")       \
  ROW("expiry time", 0x17, PFH_KIND_TIME, "expiry_time")           \
  ROW("priority", 0x18, PFH_KIND_DEC8, "priority")                 \
  ROW("compression type", 0x19, PFH_KIND_HEX8, "compression_type") \
  ROW("mbl message type", 0x20, PFH_KIND_CHAR, "mbl_message_type") \
  ROW("bid", 0x21, PFH_KIND_TEXT, "bid")                           \
  ROW("title", 0x22, PFH_KIND_TEXT, "title")                       \
  ROW("keywords", 0x23, PFH_KIND_TEXT, "keywords")                 \
  ROW("body description", 0x24, PFH_KIND_TEXT, "body_description") \
  ROW("compression info", 0x25, PFH_KIND_TEXT, "compression_info") \
  ROW("user filename", 0x26, PFH_KIND_TEXT, "user_filename")       \
  ROW("end", 0x00, PFH_KIND_HEX8, nullptr)                         \
  ROW("", -1, PFH_KIND_HEX8, nullptr)

namespace pfh_internal {

#define PFH_CATALOGUE_ID(label, id, kind, field) id,
inline constexpr int kCatalogueIds[PFH_CATALOGUE_ROWS] = {PFH_CATALOGUE_TABLE(PFH_CATALOGUE_ID)};
#undef PFH_CATALOGUE_ID

// Each id below kIndexedIds gives its row's place plus one (0: no row), so that a lookup costs one
// load instead of a scan. The sentinel has no place in it, so 0xFFFF finds nothing.
inline constexpr std::size_t kIndexedIds = 64;
struct row_index {
  std::uint8_t place[kIndexedIds] = {};
};
constexpr bool ids_indexed() {
  for (std::size_t i = 0; i + 1 < PFH_CATALOGUE_ROWS; ++i)
    if (kCatalogueIds[i] < 0 || kCatalogueIds[i] >= static_cast<int>(kIndexedIds)) return false;
  return true;
}
static_assert(ids_indexed(), "every row's id has its place in the index");

constexpr row_index make_row_index() {
  row_index index;
  for (std::size_t i = PFH_CATALOGUE_ROWS - 1; i-- > 0;)  // the first row of an id wins
    index.place[kCatalogueIds[i]] = static_cast<std::uint8_t>(i + 1);
  return index;
}
inline constexpr row_index kRowIndex = make_row_index();

// The place of the id's row plus one, 0 when it has none.
inline std::size_t row_place(pfh_item_id id) {
  return id < kIndexedIds ? kRowIndex.place[id] : 0;
}

inline const pfh_item_info* find_row(pfh_item_id id) {
  const std::size_t place = row_place(id);
  return place != 0 ? &pfh_catalogue[place - 1] : nullptr;
}

// The data lengths each kind takes, from `least` to `most`, looked up rather than switched on:
// the kinds of a header's items follow no pattern a jump could be predicted by.
struct length_range {
  std::size_t least, most;
};
inline constexpr length_range kLengths[] = {
    {4, 4},         // PFH_KIND_HEX32
    {0, SIZE_MAX},  // PFH_KIND_TEXT
    {4, 4},         // PFH_KIND_DEC32
    {4, 4},         // PFH_KIND_TIME
    {1, SIZE_MAX},  // PFH_KIND_HEX8
    {2, 2},         // PFH_KIND_HEX16
    {2, 2},         // PFH_KIND_DEC16
    {1, SIZE_MAX},  // PFH_KIND_CHAR
    {1, SIZE_MAX},  // PFH_KIND_DEC8
};
static_assert(PFH_KIND_HEX32 == 0 && PFH_KIND_TEXT == 1 && PFH_KIND_DEC32 == 2 &&
              PFH_KIND_TIME == 3 && PFH_KIND_HEX8 == 4 && PFH_KIND_HEX16 == 5 &&
              PFH_KIND_DEC16 == 6 && PFH_KIND_CHAR == 7 && PFH_KIND_DEC8 == 8 &&
              sizeof kLengths / sizeof kLengths[0] == PFH_KIND_DEC8 + 1);

inline bool length_fits(int kind, std::size_t length) {
  if (static_cast<unsigned>(kind) > PFH_KIND_DEC8) return false;
  const length_range& r = kLengths[kind];
  return length - r.least <= r.most - r.least;  // below `least`, the difference wraps past it
}

// For the walks that look at every item: each id's kind and whether a data length fits it, in
// one load from the library's own table (the catalogue is reached through the symbol table).
struct id_kind {
  int kind = -1;  // -1: no row
  std::uint8_t least = 1, most = 0;
};
#define PFH_CATALOGUE_KIND(label, id, kind, field) kind,
inline constexpr int kCatalogueKinds[PFH_CATALOGUE_ROWS] = {
    PFH_CATALOGUE_TABLE(PFH_CATALOGUE_KIND)};
#undef PFH_CATALOGUE_KIND
struct id_kinds {
  id_kind of[kIndexedIds];
};
constexpr id_kinds make_id_kinds() {
  id_kinds kinds;
  for (std::size_t id = 0; id < kIndexedIds; ++id) {
    const std::size_t place = kRowIndex.place[id];
    if (place == 0) continue;
    const int kind = kCatalogueKinds[place - 1];
    const length_range& r = kLengths[kind];
    kinds.of[id] = {kind, static_cast<std::uint8_t>(r.least),
                    static_cast<std::uint8_t>(r.most < 255 ? r.most : 255)};
  }
  return kinds;
}
inline constexpr id_kinds kIdKinds = make_id_kinds();

inline const id_kind& kind_of(pfh_item_id id) {
  static constexpr id_kind kNone;
  return id < kIndexedIds ? kIdKinds.of[id] : kNone;
}

// Whether the id has a row and an item of `length` data bytes (at most 255) fits its kind, as
// length_fits tells.
inline bool fits(const id_kind& k, std::size_t length) {
  return k.kind >= 0 && length - k.least <= static_cast<std::size_t>(k.most - k.least);
}

}  // namespace pfh_internal

#endif  // PFH_SRC_CATALOGUE_ROWS_H
