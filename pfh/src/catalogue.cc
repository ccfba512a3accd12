#include "pfh/catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "catalogue_rows.h"
#include "hex.h"
#include "le.h"
#include "pfh/values.h"

#define PFH_CATALOGUE_INFO(label, id, kind, field) {label, id, kind},
constexpr pfh_item_info pfh_catalogue[PFH_CATALOGUE_ROWS] = {
    PFH_CATALOGUE_TABLE(PFH_CATALOGUE_INFO)};
#undef PFH_CATALOGUE_INFO

static_assert(pfh_catalogue[PFH_CATALOGUE_ROWS - 1].id == -1 &&
                  pfh_catalogue[PFH_CATALOGUE_ROWS - 1].label[0] == '\0',
              "the catalogue ends with the sentinel");

namespace {

// The field name of each row's id, in a table of its own, whose constant ids the compiler turns
// into a quick search.
struct field_row {
  pfh_item_id id;
  const char* field;
};
#define PFH_CATALOGUE_FIELD(label, id, kind, field) {static_cast<pfh_item_id>(id), field},
constexpr field_row kFieldRows[PFH_CATALOGUE_ROWS] = {PFH_CATALOGUE_TABLE(PFH_CATALOGUE_FIELD)};
#undef PFH_CATALOGUE_FIELD

// pfh_field_cursor keeps one bit for each id with a field, and bit 0 for an id-0 item met.
constexpr bool field_ids_from_1_to_63() {
  for (const field_row& r : kFieldRows)
    if (r.field != nullptr && (r.id < 1 || r.id >= 64)) return false;
  return true;
}
static_assert(field_ids_from_1_to_63());

// An unknown item is listed at three characters per byte plus one closing zero: 85 * 3 + 1 = 256.
constexpr std::size_t kListedBytes = (PFH_FORMAT_BUFFER_SIZE - 1) / 3;  // 85
static_assert(kListedBytes * 3 + 1 <= PFH_FORMAT_BUFFER_SIZE);
static_assert(PFH_MAX_ITEM_DATA + 1 <= PFH_FORMAT_BUFFER_SIZE);

using pfh_internal::civil_date;
using pfh_internal::civil_from_days;
using pfh_internal::find_row;
using pfh_internal::get_le16;
using pfh_internal::get_le32;
using pfh_internal::hex_digit;
using pfh_internal::length_fits;
using pfh_internal::row_place;

void put(char* out, const char* text) {
  std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%s", text);
}

// Breaks the seconds down on the library's calendar, so the text depends neither on the time zone
// and locale nor on the width of the platform's time type.
void put_time(char* out, std::uint32_t seconds) {
  // For 1000000000 seconds, days is 11574 and in_day 6400; (11574 + 4) % 7 is 0, a Sunday, and the
  // text reads "Sun Sep 09 01:46:40 2001".
  const std::uint32_t days = seconds / 86400;
  const std::uint32_t in_day = seconds % 86400;
  const std::uint32_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  const civil_date date = civil_from_days(days);

  static const char kWeekdays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Names are cut from the packed strings by position, and %.3s stops after three letters. Months
  // count from 1, so September starts at 3 * (9 - 1) = 24.
  std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%.3s %.3s %02u %02u:%02u:%02u %u",
                kWeekdays + 3 * weekday, kMonths + 3 * (date.month - 1), unsigned{date.day},
                unsigned{in_day / 3600}, unsigned{in_day / 60 % 60}, unsigned{in_day % 60},
                unsigned{date.year});
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const pfh_item_info* pfh_item_info_of(pfh_item_id id) {
  return find_row(id);
}

int pfh_kind_accepts(int kind, std::size_t length) {
  return length_fits(kind, length) ? 1 : 0;
}

const char* pfh_item_name(pfh_item_id id) {
  const pfh_item_info* row = find_row(id);
  return row != nullptr ? row->label : nullptr;
}

void pfh_format_item(pfh_item_id id, std::uint8_t length, const std::uint8_t* data, char* out) {
  const pfh_item_info* row = find_row(id);
  if (row == nullptr) {
    // Bytes after the 85th are left out without a mark. The bytes 1f a0 give "1f a0 " with the
    // trailing space, and length 0 gives an empty string.
    const std::size_t listed = length < kListedBytes ? length : kListedBytes;
    char* p = out;
    for (std::size_t i = 0; i < listed; ++i) {  // "%02x " per byte
      *p++ = hex_digit(data[i] >> 4u);
      *p++ = hex_digit(data[i]);
      *p++ = ' ';
    }
    *p = '\0';
    return;
  }

  const int kind = row->kind;
  // Relies on HEX32 being the lowest kind value and DEC8 the highest. It has to precede the length
  // test, which would otherwise report a length error for an unknown kind.
  if (kind < PFH_KIND_HEX32 || kind > PFH_KIND_DEC8) return;  // no row has one; out stays as is
  // Past this test the fixed-width cases below can read their four, two or one bytes without
  // checking again.
  if (!length_fits(kind, length)) {
    put(out, "data length error.");
    return;
  }

  switch (kind) {
    case PFH_KIND_HEX32:
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "0x%lx",
                    static_cast<unsigned long>(get_le32(data)));
      break;
    case PFH_KIND_TEXT: {
      std::size_t n = 0;  // data may be null when the length is 0
      while (n < length && data[n] != 0) ++n;
      if (n > 0) std::memcpy(out, data, n);
      out[n] = '\0';
      break;
    }
    case PFH_KIND_DEC32:
      // The step through int32_t keeps the sign where long has 64 bits: ff ff ff ff prints -1, and
      // a size of 0x80000000 prints -2147483648.
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%ld",
                    static_cast<long>(static_cast<std::int32_t>(get_le32(data))));
      break;
    case PFH_KIND_TIME: {
      const std::uint32_t seconds = get_le32(data);
      // Zero stands for an unset time, so the first second of 1970 is not printed as a date.
      if (seconds == 0) {
        put(out, "uninitialized");
      } else {
        put_time(out, seconds);
      }
      break;
    }
    case PFH_KIND_HEX8:
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "0x%02x", unsigned{data[0]});
      break;
    case PFH_KIND_HEX16:
      // Unlike the one-byte form this has no padding: 05 00 gives 0x5, while a single 05 gives
      // 0x05.
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "0x%x", unsigned{get_le16(data)});
      break;
    case PFH_KIND_DEC16:
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%d",
                    int{static_cast<std::int16_t>(get_le16(data))});
      break;
    case PFH_KIND_CHAR:
      // A zero byte ends the string at once, so the text is then empty.
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%c", data[0]);
      break;
    case PFH_KIND_DEC8:
      std::snprintf(out, PFH_FORMAT_BUFFER_SIZE, "%03d", int{data[0]});
      break;
  }
}

// Returns the length of the uncut text, so a result of `out_size` or more means it was cut. Six
// characters into a buffer of 4 store three and a closing zero, and return 6.
std::size_t pfh_format_item_n(pfh_item_id id, std::uint8_t length, const std::uint8_t* data,
                              char* out, std::size_t out_size) {
  // The whole text always fits a buffer of PFH_FORMAT_BUFFER_SIZE; it is cut only on the way out.
  // An unknown kind leaves the text empty, as no row has one.
  char text[PFH_FORMAT_BUFFER_SIZE] = "";
  pfh_format_item(id, length, data, text);
  const std::size_t n = std::strlen(text);
  // With size 0, `out` is not touched, and out_size - 1 would wrap to a huge count.
  if (out_size > 0) {
    const std::size_t copied = n < out_size - 1 ? n : out_size - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
  }
  return n;
}

const char* pfh_field_name(pfh_item_id id) {
  const std::size_t place = row_place(id);
  return place != 0 ? kFieldRows[place - 1].field : nullptr;
}

pfh_status pfh_field_id(const char* name, pfh_item_id* out) {
  if (name == nullptr || out == nullptr) return PFH_ERR_ARGUMENT;
  for (const field_row& r : kFieldRows) {
    const char* field = r.field;
    if (field == nullptr) continue;
    // Stops at the first difference, so that no more of `name` is read than the field's name.
    std::size_t i = 0;
    while (field[i] != '\0' && name[i] == field[i]) ++i;
    if (field[i] == '\0' && name[i] == '\0') {
      *out = r.id;
      return PFH_OK;
    }
  }
  return PFH_ERR_NO_ITEM;
}
