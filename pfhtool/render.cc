#include "render.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text.h"

namespace {

// The JSON writers put their text at `p`, which the caller has made room for by the bounds
// below, and return where it ends: a header's JSON is written into one buffer sized for its
// worst case and appended at once, instead of a few bytes at a time.

char* put(char* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an item without data has no pointer
  return p + s.size();
}

char* put_number(char* p, std::uint32_t n) {
  return std::to_chars(p, p + 10, n).ptr;
}

char* put_hex(char* p, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    *p++ = hex_digit(b >> 4);
    *p++ = hex_digit(b);
  }
  return p;
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::size_t base64_length(std::size_t n) {
  return (n + 2) / 3 * 4;
}

char* put_base64(char* p, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      *p++ = k <= n ? kBase64Digits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return p;
}

// The most a JSON string of `n` bytes takes: a control byte becomes \u00XX, six characters, and
// bytes that are not UTF-8 {"bytes":"BASE64"}.
std::size_t json_string_bound(std::size_t n) {
  return std::max(6 * n + 2, 12 + base64_length(n));
}

char* put_json_string(char* p, std::string_view s) {
  char* const start = p;
  *p++ = '"';
  for (std::size_t i = 0;;) {
    // Most texts are printable ASCII, copied as they are, run by run.
    const std::size_t plain = plain_run(s, i, true);
    p = put(p, s.substr(i, plain));
    if ((i += plain) == s.size()) break;
    std::uint32_t cp = 0;
    const std::size_t n = utf8_sequence(s.substr(i), cp);
    if (n == 0) {
      // Bytes that are not UTF-8 are given whole, so that no two byte strings print alike.
      p = put(start, "{\"bytes\":\"");
      p = put_base64(p, s);
      return put(p, "\"}");
    }
    if (cp == '"' || cp == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(cp);
    } else if (cp == '\n') {
      p = put(p, "\\n");
    } else if (cp == '\t') {
      p = put(p, "\\t");
    } else if (cp == '\r') {
      p = put(p, "\\r");
    } else if (hidden_code_point(cp)) {
      p = put(p, "\\u");
      for (int shift = 12; shift >= 0; shift -= 4) *p++ = hex_digit(cp >> shift);
    } else {
      p = put(p, s.substr(i, n));
    }
    i += n;
  }
  *p++ = '"';
  return p;
}

// Borrows the value's bytes without copying them: use the view only while they live.
std::string_view view(const pfh_value& v) {
  return std::string_view(reinterpret_cast<const char*>(v.bytes), v.length);
}

// The most the JSON value of an item of `n` data bytes takes: a string, a time (22 characters)
// or the hexadecimal pairs of its bytes in quotes.
std::size_t json_value_bound(std::size_t n) {
  return std::max<std::size_t>({json_string_bound(n), 22, 3 * n + 2});
}

[[gnu::always_inline]] inline char* put_json_value(char* p, const pfh_item& item,
                                                   const pfh_value& v) {
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      return put_number(p, v.number);
    case PFH_VALUE_UNSET_TIME:
      return put(p, "null");
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return put_json_string(p, view(v));
    case PFH_VALUE_TIME:
    case PFH_VALUE_BYTES:
      break;
  }
  // Times and hexadecimal pairs are plain ASCII: 20 characters, or three a byte less one, and the
  // zero the library adds, which the closing quote then covers.
  *p++ = '"';
  if (v.type == PFH_VALUE_TIME)
    p += pfh_render_time(v.number, p, 21);
  else
    p += pfh_render_value(&item, p, 3 * item.length + 1);
  *p++ = '"';
  return p;
}

// {"id":N,"data":"hex"}: 22 characters and two a byte at most.
char* put_id_and_data(char* p, const pfh_item& item) {
  p = put(p, "{\"id\":");
  p = put_number(p, item.id);
  p = put(p, ",\"data\":\"");
  p = put_hex(p, pfh::data(item));
  return put(p, "\"}");
}

// Each field's key as written, with its quotes and colon ("\"file_name\":"), by id: fields have
// ids below 64.
constexpr std::size_t kLongestKey = 32;
struct field_keys {
  std::array<std::array<char, kLongestKey>, 64> text{};
  std::array<std::uint8_t, 64> length{};

  field_keys() {
    for (pfh_item_id i = 0; i < text.size(); ++i)
      if (const char* name = pfh_field_name(i)) {
        const std::size_t n = std::strlen(name);
        if (n + 3 > kLongestKey) std::abort();  // the bounds below would not hold
        text[i][0] = '"';
        std::memcpy(&text[i][1], name, n);
        text[i][n + 1] = '"';
        text[i][n + 2] = ':';
        length[i] = static_cast<std::uint8_t>(n + 3);
      }
  }
};

const field_keys& the_field_keys() {
  static const field_keys keys;
  return keys;
}

char* put_field_key(char* p, const field_keys& keys, pfh_item_id id) {
  const std::size_t i = id % 64;
  std::memcpy(p, keys.text[i].data(), kLongestKey);  // the whole row, the unused bytes overwritten
  return p + keys.length[i];
}

// What "fields":{...},"other_items":[...] takes at most for a header of `length` bytes. An item
// of n data bytes has 3 more in the header and takes at most a comma, a key's row and its value
// (6n + 55) as a field, or a comma, its id and its data (2n + 23) as another item.
}  // namespace

std::size_t json_fields_bound(std::size_t length) {
  return 32 + 19 * length;
}
static_assert(1 + kLongestKey + 22 <= 19 * 3, "a field of up to three data bytes");

char* put_json_fields(char* p, std::span<const std::uint8_t> header) {
  p = put(p, "\"fields\":{");
  bool first = true;
  std::size_t others = 0;
  // The items and their values taken a batch at a time, in one call of the library each.
  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, header.data(), header.size());
  pfh_field_value batch[32];
  const field_keys& keys = the_field_keys();
  for (pfh_status s = PFH_OK; s == PFH_OK;) {
    std::size_t n = 0;
    s = pfh_next_field_values(&cursor, batch, std::size(batch), &n);
    for (const pfh_field_value& f : std::span(batch, n)) {
      if (!f.is_field) {
        ++others;
        continue;
      }
      if (!first) *p++ = ',';
      first = false;
      p = put_field_key(p, keys, f.item.id);
      p = put_json_value(p, f.item, f.value);
    }
  }
  *p++ = '}';
  if (others == 0) return p;
  p = put(p, ",\"other_items\":[");
  first = true;
  pfh::each_field_item(header, [&](const pfh_item& item, bool is_field) {
    if (is_field) return;
    if (!first) *p++ = ',';
    first = false;
    p = put_id_and_data(p, item);
  });
  *p++ = ']';
  return p;
}

std::size_t json_items_bound(std::size_t length) {
  return 16 + 8 * length;
}

char* put_json_items(char* p, std::span<const std::uint8_t> header) {
  p = put(p, "\"items\":[");
  bool first = true;
  pfh::each_item(header, [&](const pfh_item& item) {
    if (!first) *p++ = ',';
    first = false;
    p = put_id_and_data(p, item);
  });
  *p++ = ']';
  return p;
}

namespace {

// Writes by `put` into a buffer of `bound` bytes, on the stack for a header of a few hundred
// bytes, and appends what it wrote to `out` at once.
template <class Put>
void append_written(std::string& out, std::size_t bound, Put&& put) {
  char local[8192];
  std::unique_ptr<char[]> large;
  char* start = local;
  if (bound > sizeof local) start = (large = std::make_unique_for_overwrite<char[]>(bound)).get();
  const auto written = static_cast<std::size_t>(put(start) - start);
  assert(written <= bound);  // else the writer went past the room made for it
  out.append(start, written);
}

// Calls `f` with a 4- or 2-byte item of `id` holding `value`.
template <class F>
auto with_number_item(pfh_item_id id, std::uint32_t value, std::uint8_t width, F&& f) {
  // Least significant byte first, so a width of 2 takes the low half: 0x1234 is stored as 34 12.
  // The array lives only for the call, so `f` must return nothing that points into it, and `width`
  // must not exceed 4.
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return f(pfh_item{id, width, data});
}

// Such an item rendered as the library renders it.
std::string rendered_number(pfh_item_id id, std::uint32_t value, std::uint8_t width) {
  return with_number_item(id, value, width,
                          [](const pfh_item& item) { return pfh::render_value(item); });
}

}  // namespace

std::string render_time(std::uint32_t seconds) {
  char text[21];
  return std::string(text, pfh_render_time(seconds, text, sizeof text));
}

std::string render_checksum(std::uint16_t sum) {
  return rendered_number(PFH_ITEM_BODY_CHECKSUM, sum, 2);
}

void append_rendered_value(std::string& out, const pfh_item& item) {
  // A text or a character renders as its value's bytes, which are escaped straight from the
  // header; numbers, times and hexadecimal pairs are plain ASCII, as in append_json_value.
  const pfh_value v = pfh::item_value(item);
  if (v.type == PFH_VALUE_TEXT || v.type == PFH_VALUE_CHARACTER) {
    append_escaped(out, view(v));
    return;
  }
  char text[PFH_RENDER_BUFFER_SIZE];
  out.append(text, pfh_render_value(&item, text, sizeof text));
}

std::string render_value(const pfh_item& item) {
  std::string out;
  append_rendered_value(out, item);
  return out;
}

void append_json_value(std::string& out, const pfh_item& item) {
  append_written(out, json_value_bound(item.length),
                 [&](char* p) { return put_json_value(p, item, pfh::item_value(item)); });
}

std::string json_value(const pfh_item& item) {
  std::string out;
  append_json_value(out, item);
  return out;
}

// The id decides the JSON type, not the number: 0 is null under a time's id but 0 under a size's.
std::string json_number_as(pfh_item_id id, std::uint32_t value, std::uint8_t width) {
  return with_number_item(id, value, width, [](const pfh_item& item) { return json_value(item); });
}

std::string json_error(std::string_view file, std::string_view why) {
  std::string out = "{\"type\":\"error\",\"file\":";
  append_json_string(out, file);
  out += ",\"error\":";
  append_json_string(out, why);
  out += "}\n";
  return out;
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
  std::string out(2 * bytes.size(), '\0');
  put_hex(out.data(), bytes);
  return out;
}

void append_json_fields(std::string& out, std::span<const std::uint8_t> header) {
  append_written(out, json_fields_bound(header.size()),
                 [&](char* p) { return put_json_fields(p, header); });
}

void append_json_items(std::string& out, std::span<const std::uint8_t> header) {
  append_written(out, json_items_bound(header.size()),
                 [&](char* p) { return put_json_items(p, header); });
}

void append_json_string(std::string& out, std::string_view s) {
  append_written(out, json_string_bound(s.size()), [&](char* p) { return put_json_string(p, s); });
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  put_base64(out.data(), bytes);
  return out;
}
