#include "render.h"

#include <cstdio>

#include "text.h"

namespace {

void append_u_escape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digit(cp >> shift);
}

std::string_view view(const pfh_value& v) {
  return std::string_view(reinterpret_cast<const char*>(v.bytes), v.length);
}

// A 4- or 2-byte item of `id` holding `value`, rendered as the library renders it.
std::string rendered_number(pfh_item_id id, std::uint32_t value, std::uint8_t width) {
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return pfh::render_value({id, width, data});
}

}  // namespace

std::string render_time(std::uint32_t seconds) {
  return rendered_number(PFH_ITEM_UPLOAD_TIME, seconds, 4);
}

std::string render_checksum(std::uint16_t sum) {
  return rendered_number(PFH_ITEM_BODY_CHECKSUM, sum, 2);
}

std::string render_value(const pfh_item& item) {
  // Only texts and characters hold bytes that are not plain ASCII; the rest pass unchanged.
  return escaped(pfh::render_value(item));
}

std::string json_value(const pfh_item& item) {
  const pfh_value v = pfh::item_value(item);
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      return std::to_string(v.number);
    case PFH_VALUE_UNSET_TIME:
      return "null";
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return json_string(view(v));
    case PFH_VALUE_TIME:
    case PFH_VALUE_BYTES:
      break;
  }
  return json_string(pfh::render_value(item));
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += hex_digit(b >> 4);
    out += hex_digit(b);
  }
  return out;
}

std::string json_name(pfh_item_id id) {
  const char* label = pfh_item_name(id);
  return label != nullptr ? json_string(label) : "null";
}

std::string item_label(pfh_item_id id) {
  const char* label = pfh_item_name(id);
  if (label != nullptr) return label;
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", unsigned{id});
  return text;
}

std::string counted(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t n = utf8_sequence(s.substr(i), cp);
    if (n == 0) {
      // A byte that is not text keeps its value as the code point of the same number.
      n = 1;
      cp = c;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (hidden_code_point(cp) || (n == 1 && c >= 0x80)) {
      append_u_escape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}
