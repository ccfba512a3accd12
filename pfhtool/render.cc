#include "render.h"

#include <cstdio>

#include "text.h"

namespace {

// The number a numeric item shows: one-byte kinds take their first byte, as the catalogue does.
std::uint32_t number_of(const pfh_item& item) {
  const pfh_item_info* row = pfh_item_info_of(item.id);
  if (row != nullptr && (row->kind == PFH_KIND_HEX8 || row->kind == PFH_KIND_DEC8))
    return item.data[0];
  return pfh::number(item).value_or(0);
}

void append_u_escape(std::string& out, std::uint32_t cp) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[cp >> shift & 0x0F];
}

// The bytes of a text item that are shown: up to the first zero byte, trailing blanks dropped.
std::string_view shown_text(std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\t')) --n;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), n);
}

}  // namespace

std::string render_time(std::uint32_t seconds) {
  if (seconds == 0) return "unset";
  // Days since 1970 to the proleptic Gregorian calendar, in eras of 400 years from March 1st.
  const std::uint32_t days = seconds / 86400;
  const std::uint32_t in_day = seconds % 86400;
  const std::uint32_t z = days + 719468;
  const std::uint32_t era = z / 146097;
  const std::uint32_t doe = z - era * 146097;
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy + 2) / 153;
  const std::uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint32_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{year},
                unsigned{month}, unsigned{day}, unsigned{in_day / 3600}, unsigned{in_day / 60 % 60},
                unsigned{in_day % 60});
  return text;
}

std::string render_checksum(std::uint16_t sum) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", unsigned{sum});
  return text;
}

std::string render_text(std::span<const std::uint8_t> bytes) {
  return escaped(shown_text(bytes));
}

std::string render_hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

value_form form_of(const pfh_item& item) {
  const pfh_item_info* row = pfh_item_info_of(item.id);
  if (row == nullptr || !pfh_kind_accepts(row->kind, item.length)) return value_form::bytes;
  switch (row->kind) {
    case PFH_KIND_TEXT:
      return value_form::text;
    case PFH_KIND_TIME:
      return value_form::time;
    case PFH_KIND_HEX16:
      return value_form::checksum;
    case PFH_KIND_CHAR:
      return value_form::character;
    default:
      return value_form::number;
  }
}

std::string render_value(const pfh_item& item) {
  const auto data = pfh::data(item);
  switch (form_of(item)) {
    case value_form::number:
      return std::to_string(number_of(item));
    case value_form::checksum:
      return render_checksum(static_cast<std::uint16_t>(number_of(item)));
    case value_form::time:
      return render_time(number_of(item));
    case value_form::text:
      return render_text(data);
    case value_form::character:
      return escaped(std::string_view(reinterpret_cast<const char*>(item.data), 1));
    case value_form::bytes:
      break;
  }
  return render_hex(data);
}

std::string json_value(const pfh_item& item) {
  const auto data = pfh::data(item);
  switch (form_of(item)) {
    case value_form::number:
    case value_form::checksum:
      return std::to_string(number_of(item));
    case value_form::time: {
      const std::uint32_t t = number_of(item);
      return t == 0 ? "null" : json_string(render_time(t));
    }
    case value_form::text:
      return json_string(shown_text(data));
    case value_form::character:
      return json_string(std::string_view(reinterpret_cast<const char*>(item.data), 1));
    case value_form::bytes:
      break;
  }
  return json_string(render_hex(data));
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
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
