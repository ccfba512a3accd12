#include "render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "text.h"

namespace {

void append_u_escape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digit(cp >> shift);
}

void append_number(std::string& out, std::uint32_t n) {
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    out += hex_digit(b >> 4);
    out += hex_digit(b);
  }
}

// {"id":N,"data":"hex"}
void append_id_and_data(std::string& out, const pfh_item& item) {
  out += "{\"id\":";
  append_number(out, item.id);
  out += ",\"data\":\"";
  append_hex(out, pfh::data(item));
  out += "\"}";
}

// Each field's key as written, with its quotes and colon ("\"file_name\":"), by id: fields have
// ids below 64.
const std::string& field_key(pfh_item_id id) {
  static const auto keys = [] {
    std::array<std::string, 64> k;
    for (pfh_item_id i = 0; i < k.size(); ++i)
      if (const char* name = pfh_field_name(i)) k[i] = std::string("\"") + name + "\":";
    return k;
  }();
  return keys[id % keys.size()];
}

std::string_view view(const pfh_value& v) {
  return std::string_view(reinterpret_cast<const char*>(v.bytes), v.length);
}

// Calls `f` with a 4- or 2-byte item of `id` holding `value`.
template <class F>
auto with_number_item(pfh_item_id id, std::uint32_t value, std::uint8_t width, F&& f) {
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
  return rendered_number(PFH_ITEM_UPLOAD_TIME, seconds, 4);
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
  const pfh_value v = pfh::item_value(item);
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      append_number(out, v.number);
      return;
    case PFH_VALUE_UNSET_TIME:
      out += "null";
      return;
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      append_json_string(out, view(v));
      return;
    case PFH_VALUE_TIME:
    case PFH_VALUE_BYTES:
      break;
  }
  // Times and hexadecimal pairs are plain ASCII.
  char text[PFH_RENDER_BUFFER_SIZE];
  const std::size_t n = pfh_render_value(&item, text, sizeof text);
  out += '"';
  out.append(text, n);
  out += '"';
}

std::string json_value(const pfh_item& item) {
  std::string out;
  append_json_value(out, item);
  return out;
}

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
  std::string out;
  append_hex(out, bytes);
  return out;
}

void append_json_fields(std::string& out, std::span<const std::uint8_t> header) {
  out += "\"fields\":{";
  bool first = true;
  std::size_t others = 0;
  pfh::each_field_item(header, [&](const pfh_item& item, bool is_field) {
    if (!is_field) {
      ++others;
      return;
    }
    if (!first) out += ',';
    first = false;
    out += field_key(item.id);
    append_json_value(out, item);
  });
  out += '}';
  if (others == 0) return;
  out += ",\"other_items\":[";
  first = true;
  pfh::each_field_item(header, [&](const pfh_item& item, bool is_field) {
    if (is_field) return;
    if (!first) out += ',';
    first = false;
    append_id_and_data(out, item);
  });
  out += ']';
}

void append_json_items(std::string& out, std::span<const std::uint8_t> header) {
  out += "\"items\":[";
  bool first = true;
  pfh::each_item(header, [&](const pfh_item& item) {
    if (!first) out += ',';
    first = false;
    append_id_and_data(out, item);
  });
  out += ']';
}

void append_json_string(std::string& out, std::string_view s) {
  // Most texts are printable ASCII, copied as they are.
  const std::size_t plain = plain_run(s, 0, true);
  if (plain == s.size()) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  std::uint32_t cp = 0;
  // Bytes that are not UTF-8 are given whole, so that no two byte strings print alike.
  for (std::size_t i = plain, n = 0; i < s.size(); i += n) {
    if ((n = utf8_sequence(s.substr(i), cp)) == 0) {
      out += "{\"bytes\":\"";
      out += base64(s);
      out += "\"}";
      return;
    }
  }
  out += '"';
  out.append(s.substr(0, plain));
  for (std::size_t i = plain; i < s.size();) {
    const std::size_t n = utf8_sequence(s.substr(i), cp);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (hidden_code_point(cp)) {
      append_u_escape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}
