/*
 * Turns header items into typed values and text, and parses written times back into seconds. One
 * conversion from item and kind to value serves both the single-item call and the batch cursor
 * call, and rendering formats its result. The render functions return the full text length even
 * when the output buffer cuts the text short. A field cursor must be initialised before use,
 * because its mask of ids already taken decides which later items count as fields. Time parsing
 * works in 64 bits first and is then narrowed to the 32-bit range.
 */
#include "pfh/values.h"

#include <cstring>

#include "calendar.h"
#include "catalogue_rows.h"
#include "hex.h"
#include "le.h"
#include "pfh/catalogue.h"
#include "walk.h"

using namespace pfh_internal;

namespace {

// Writes `value`'s last `width` decimal digits at `out`, with leading zeros.
char* put_digits(char* out, std::uint32_t value, int width) {
  // Fills from the right: 42 at width 4 gives "0042", while a value with more digits than `width`
  // loses its leading ones.
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

// Writes `value` (below 100) as two digits.
char* put_two(char* out, std::uint32_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The pair for a value starts at twice that value: 37 copies the characters at 74 and 75. A
  // value of 100 or more would read past the table.
  std::memcpy(out, kPairs + 2 * value, 2);
  return out + 2;
}

// Writes "YYYY-MM-DDTHH:MM:SSZ" (20 characters: the years end in 2106) and returns its length.
std::size_t put_time(char* text, std::uint32_t seconds) {
  // Whole days give the date and the remainder the time of day: 90061 seconds is day 1 plus 3661
  // seconds, which prints as 01:01:01.
  const civil_date date = civil_from_days(seconds / 86400);
  const std::uint32_t in_day = seconds % 86400;
  // The year is written as two pairs, 2106 as "21" and "06", since put_two takes only values below
  // 100.
  char* p = put_two(text, date.year / 100);
  p = put_two(p, date.year % 100);
  *p++ = '-';
  p = put_two(p, date.month);
  *p++ = '-';
  p = put_two(p, date.day);
  *p++ = 'T';
  p = put_two(p, in_day / 3600);
  *p++ = ':';
  p = put_two(p, in_day / 60 % 60);
  *p++ = ':';
  p = put_two(p, in_day % 60);
  *p++ = 'Z';
  return static_cast<std::size_t>(p - text);
}
constexpr std::size_t kTimeLength = 20;
// Strictly greater, so that a render buffer also has room for the terminating NUL after a time.
static_assert(PFH_RENDER_BUFFER_SIZE > kTimeLength);

// A checksum as "0x" and at least four hexadecimal digits, any other number in decimal.
std::size_t put_number(char (&text)[PFH_RENDER_BUFFER_SIZE], std::uint32_t number,
                       bool is_checksum) {
  if (!is_checksum) {
    // Written here rather than by std::to_chars, whose table of digit pairs a shared library
    // would export.
    int digits = 1;
    // Counts the digits beforehand because put_digits needs the exact width; zero still gets one
    // digit.
    for (std::uint32_t rest = number / 10; rest != 0; rest /= 10) ++digits;
    return static_cast<std::size_t>(put_digits(text, number, digits) - text);
  }
  text[0] = '0';
  text[1] = 'x';
  char* p = text + 2;
  // Adds one place for each hexadecimal digit above the low 16 bits: 0x12345 leaves 1 after the
  // shift, so five digits are written.
  for (std::uint32_t rest = number >> 16; rest != 0; rest >>= 4) ++p;  // digits beyond four
  p += 4;
  char* const end = p;
  // Digits go in backwards from the end, and once `rest` runs out the places left become zeros:
  // 0xAB gives "0x00ab".
  for (std::uint32_t rest = number; p > text + 2; rest >>= 4) *--p = hex_digit(rest);
  return static_cast<std::size_t>(end - text);
}

// Copies the `n` bytes of `text` as snprintf would, returning `n`.
std::size_t put(const void* text, std::size_t n, char* out, std::size_t out_size) {
  // With no room at all `out` is not touched, so it may be null then; otherwise the text is cut to
  // leave space for the NUL. A result of `out_size` or more tells the caller that it was cut.
  if (out_size > 0) {
    const std::size_t copied = n < out_size - 1 ? n : out_size - 1;
    if (copied > 0) std::memcpy(out, text, copied);
    out[copied] = '\0';
  }
  return n;
}

// The number written with exactly `count` decimal digits at `s[at]`, which `at` then passes.
bool take_digits(const char* s, std::size_t size, std::size_t& at, std::size_t count,
                 std::uint32_t& out) {
  // `at` must not exceed `size`, or this difference would wrap and let the loop read past the
  // text.
  if (size - at < count) return false;
  out = 0;
  for (const std::size_t end = at + count; at < end; ++at) {
    if (s[at] < '0' || s[at] > '9') return false;
    out = out * 10 + static_cast<std::uint32_t>(s[at] - '0');
  }
  return true;
}

// A mismatch leaves `at` where it was, so a caller can try another character at the same place.
bool take(const char* s, std::size_t size, std::size_t& at, char c) {
  if (at >= size || s[at] != c) return false;
  ++at;
  return true;
}

bool same_text(const char* a, std::size_t a_size, const char* b) {
  // The length is compared first, which keeps memcmp within both texts and rejects mere prefixes.
  return std::strlen(b) == a_size && std::memcmp(a, b, a_size) == 0;
}

// The value of `item`, whose id's kind is `k`.
inline void value_of(const pfh_item& item, const id_kind& k, pfh_value* out) {
  *out = {PFH_VALUE_BYTES, 0, item.data, item.length, 0};
  // An item whose length does not suit its kind keeps the raw bytes value set above, so the number
  // reads below do not run past its data.
  if (!fits(k, item.length)) return;
  switch (k.kind) {
    case PFH_KIND_TEXT: {
      // Text ends at the first zero byte, or at the item's end without one, and then loses
      // trailing blanks and tabs: "ab", a space and a zero byte give length 2. Text of nothing but
      // blanks becomes empty.
      const void* zero = item.length > 0 ? std::memchr(item.data, 0, item.length) : nullptr;
      std::size_t n =
          zero != nullptr
              ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - item.data)
              : item.length;
      while (n > 0 && (item.data[n - 1] == ' ' || item.data[n - 1] == '\t')) --n;
      out->type = PFH_VALUE_TEXT;
      out->length = n;
      break;
    }
    case PFH_KIND_CHAR:
      *out = {PFH_VALUE_CHARACTER, item.data[0], item.data, 1, 0};
      break;
    case PFH_KIND_HEX8:
    case PFH_KIND_DEC8:
      out->type = PFH_VALUE_NUMBER;
      out->number = item.data[0];
      break;
    case PFH_KIND_TIME:
      out->number = get_le32(item.data);
      // Zero is kept apart as an unset time, so it is not shown as the first second of 1970.
      out->type = out->number == 0 ? PFH_VALUE_UNSET_TIME : PFH_VALUE_TIME;
      break;
    default:  // the 4- and 2-byte numbers, whose length the kind has just accepted
      out->type = PFH_VALUE_NUMBER;
      out->number = get_le(item.data, item.length);
      out->is_checksum = k.kind == PFH_KIND_HEX16;
      break;
  }
}

// Whether `item`, whose id's kind is `k`, is its id's field, noting it in the cursor.
inline bool take_field(pfh_field_cursor* cursor, const pfh_item& item, const id_kind& k) {
  // No catalogue id is a multiple of 64, so bit 0 is free to tell that an id-0 item was met.
  static_assert(PFH_ITEM_END == 0);
  if (item.id == PFH_ITEM_END) {
    cursor->taken |= 1;
    return false;
  }
  // An id uses the bit of its remainder by 64, so id 65 uses bit 1 and the shift stays in range.
  const std::uint64_t bit = std::uint64_t{1} << (item.id % 64);
  // Only the first fitting item of an id counts, and none after an id-0 item. An item of the wrong
  // length leaves the bit clear, so a later one that fits can still be the field.
  const bool is_field = fits(k, item.length) && (cursor->taken & (bit | 1)) == 0;
  if (is_field) cursor->taken |= bit;
  return is_field;
}

}  // namespace

pfh_status pfh_item_value(const pfh_item* item, pfh_value* out) {
  if (item == nullptr || out == nullptr) return PFH_ERR_ARGUMENT;
  value_of(*item, kind_of(item->id), out);
  return PFH_OK;
}

std::size_t pfh_render_value(const pfh_item* item, char* out, std::size_t out_size) {
  pfh_value v;
  // A null item renders as an empty string of length 0.
  if (pfh_item_value(item, &v) != PFH_OK) return put("", 0, out, out_size);
  char text[PFH_RENDER_BUFFER_SIZE];
  std::size_t n = 0;
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      n = put_number(text, v.number, v.is_checksum != 0);
      break;
    case PFH_VALUE_TIME:
      return pfh_render_time(v.number, out, out_size);
    case PFH_VALUE_UNSET_TIME:
      return put("unset", 5, out, out_size);
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return put(v.bytes, v.length, out, out_size);
    case PFH_VALUE_BYTES:
      // Pairs are separated by single spaces, so `n` bytes take 3n - 1 characters: 255 bytes need
      // 764, which `text` must hold.
      for (std::size_t i = 0; i < v.length; ++i) {
        if (i > 0) text[n++] = ' ';
        text[n++] = hex_digit(v.bytes[i] >> 4u);
        text[n++] = hex_digit(v.bytes[i]);
      }
      break;
  }
  return put(text, n, out, out_size);
}

std::size_t pfh_render_time(std::uint32_t seconds, char* out, std::size_t out_size) {
  if (seconds == 0) return put("unset", 5, out, out_size);
  // The direct path needs 21 bytes, 20 for the time and one for the NUL, which put_time does not
  // write.
  if (out_size > kTimeLength) {  // straight into `out`, as a listing's writer gives room for
    out[kTimeLength] = '\0';
    return put_time(out, seconds);
  }
  // Holds no NUL: put goes by the returned length and adds its own.
  char text[kTimeLength];
  return put(text, put_time(text, seconds), out, out_size);
}

void pfh_field_cursor_init(pfh_field_cursor* cursor, const std::uint8_t* header,
                           std::size_t length) {
  pfh_item_cursor_init(&cursor->items, header, length);
  cursor->taken = 0;
}

pfh_status pfh_next_field_item(pfh_field_cursor* cursor, pfh_item* out, int* is_field) {
  const pfh_status s = step_item(&cursor->items, out);
  // When the step yields no item, `is_field` is not written and the cursor's mask stays unchanged.
  if (s != PFH_OK) return s;
  *is_field = take_field(cursor, *out, kind_of(out->id));
  return PFH_OK;
}

pfh_status pfh_next_field_values(pfh_field_cursor* cursor, pfh_field_value* out,
                                 std::size_t capacity, std::size_t* count) {
  if (cursor == nullptr || (out == nullptr && capacity > 0) || count == nullptr)
    return PFH_ERR_ARGUMENT;
  std::size_t n = 0;
  pfh_status s = PFH_OK;
  // PFH_OK means that `out` was filled, not that the items ended; the next call continues from the
  // cursor. Any other status ends the batch early, and `count` still tells how many entries before
  // it are complete.
  for (; n < capacity; ++n) {
    pfh_field_value& f = out[n];
    if ((s = step_item(&cursor->items, &f.item)) != PFH_OK) break;
    const id_kind& k = kind_of(f.item.id);
    f.is_field = take_field(cursor, f.item, k);
    value_of(f.item, k, &f.value);
  }
  *count = n;
  return s;
}

// Accepts a date alone or a date and time, with exact digit counts; `out` is written only on
// success.
pfh_status pfh_parse_time64(const char* text, std::size_t size, std::int64_t* out) {
  if (text == nullptr || out == nullptr) return PFH_ERR_ARGUMENT;
  std::size_t at = 0;
  std::uint32_t y, mo, d, h = 0, mi = 0, sec = 0;
  if (!take_digits(text, size, at, 4, y) || !take(text, size, at, '-') ||
      !take_digits(text, size, at, 2, mo) || !take(text, size, at, '-') ||
      !take_digits(text, size, at, 2, d))
    return PFH_ERR_ARGUMENT;
  // A date without a time stands for its midnight, as the hour, minute and second start at zero.
  if (at < size) {
    if (!(take(text, size, at, 'T') || take(text, size, at, ' ')) ||
        !take_digits(text, size, at, 2, h) || !take(text, size, at, ':') ||
        !take_digits(text, size, at, 2, mi) || !take(text, size, at, ':') ||
        !take_digits(text, size, at, 2, sec))
      return PFH_ERR_ARGUMENT;
    // A time with no zone is taken as UTC, just like "Z" and "+00:00"; other offsets and trailing
    // characters are refused.
    if (at < size && !same_text(text + at, size - at, "Z") &&
        !same_text(text + at, size - at, "+00:00"))
      return PFH_ERR_ARGUMENT;
  }
  static const std::uint32_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. February passes with 29 days here, and the
  // next check refuses that day outside leap years. A leap second, 60, is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59)
    return PFH_ERR_ARGUMENT;
  if (mo == 2 && d == 29 && !is_leap_year(y)) return PFH_ERR_ARGUMENT;
  *out = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  return PFH_OK;
}

pfh_status pfh_parse_time(const char* text, std::size_t size, std::uint32_t* out) {
  std::int64_t t = 0;
  // Times before 1970 or past 2106-02-07T06:28:15Z do not fit 32 bits and are refused rather than
  // wrapped.
  if (out == nullptr || pfh_parse_time64(text, size, &t) != PFH_OK || t < 0 ||
      t > INT64_C(0xFFFFFFFF))
    return PFH_ERR_ARGUMENT;
  *out = static_cast<std::uint32_t>(t);
  return PFH_OK;
}
