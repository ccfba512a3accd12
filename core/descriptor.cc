/*
 * Keeps one static table with a row for each field a header can be built from, and the parsers
 * that turn option text into values for it. A row pairs an item id and a value kind with a
 * captureless function that stores the value into the descriptor. Text goes through value_refusal
 * first, which picks the parser and range by the row's kind, and then the row's apply stores the
 * result. That order matters, because apply casts to the member's type without checking the range.
 */
#include "descriptor.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// A width's digits in a help text.
#define TEXT_OF(x) #x
// Two steps, so that a macro argument is expanded before # quotes it; TEXT_OF used directly on
// PFH_FILE_NAME_WIDTH would give that name instead of its digits.
#define DIGITS(x) TEXT_OF(x)

// Only the pointer is assigned, so the caller's text must stay alive and unchanged until the
// header is written.
#define TEXT_FIELD(member, id, option, help)                                                      \
  descriptor_field {                                                                              \
    id, value_kind::text, option, help,                                                           \
        [](pfh_descriptor& d, held_values&, std::uint32_t, const char* t) { d.member = t; }, true \
  }
// The value sits in the descriptor itself, which has no null to mean "absent", hence not
// omittable. The cast drops high bits silently: 300 stored into an 8-bit member would become 44.
#define NUMBER_FIELD(member, id, kind, option, help)                        \
  descriptor_field {                                                        \
    id, kind, option, help,                                                 \
        [](pfh_descriptor& d, held_values&, std::uint32_t n, const char*) { \
          d.member = static_cast<decltype(d.member)>(n);                    \
        },                                                                  \
        false                                                               \
  }
// The descriptor member is a pointer, null meaning no item, so a given 0 still differs from
// nothing given. The number is copied into held_values because the parameter dies when the
// function returns; that struct must outlive the descriptor's use.
#define HELD_FIELD(member, held, id, kind, option, help)                      \
  descriptor_field {                                                          \
    id, kind, option, help,                                                   \
        [](pfh_descriptor& d, held_values& h, std::uint32_t n, const char*) { \
          h.held = static_cast<decltype(h.held)>(n);                          \
          d.member = &h.held;                                                 \
        },                                                                    \
        true                                                                  \
  }

const descriptor_field kFields[] = {
    NUMBER_FIELD(file_number, PFH_ITEM_FILE_NUMBER, value_kind::number32, "file-number",
                 "0 to 4294967295, decimal or 0x hexadecimal"),
    TEXT_FIELD(file_name, PFH_ITEM_FILE_NAME, "name",
               "at most " DIGITS(PFH_FILE_NAME_WIDTH) " bytes (default: BODY's name, cut to fit)"),
    TEXT_FIELD(file_extension, PFH_ITEM_FILE_EXTENSION, "extension",
               "at most " DIGITS(PFH_FILE_EXTENSION_WIDTH) " bytes (default: BODY's, cut to fit)"),
    NUMBER_FIELD(file_type, PFH_ITEM_FILE_TYPE, value_kind::number8, "type", "0 to 255"),
    NUMBER_FIELD(create_time, PFH_ITEM_CREATE_TIME, value_kind::time, "create-time",
                 "now unless given"),
    NUMBER_FIELD(upload_time, PFH_ITEM_UPLOAD_TIME, value_kind::time, "upload-time",
                 "now unless given"),
    TEXT_FIELD(source, PFH_ITEM_SOURCE, "source", ""),
    TEXT_FIELD(destination, PFH_ITEM_DESTINATION, "destination", ""),
    HELD_FIELD(expiry_time, expiry_time, PFH_ITEM_EXPIRY_TIME, value_kind::time, "expiry-time", ""),
    HELD_FIELD(priority, priority, PFH_ITEM_PRIORITY, value_kind::number8, "priority", "0 to 255"),
    HELD_FIELD(compression_type, compression_type, PFH_ITEM_COMPRESSION_TYPE, value_kind::number8,
               "compression-type", "0 to 255"),
    {PFH_ITEM_MBL_MESSAGE_TYPE, value_kind::character, "message-type", "one character",
     [](pfh_descriptor& d, held_values& h, std::uint32_t, const char* t) {
       // Takes the first byte alone; value_refusal has already required exactly one. The copy
       // frees the descriptor from the lifetime of the text.
       h.message_type = t[0];
       d.mbl_message_type = &h.message_type;
     },
     true},
    TEXT_FIELD(bid, PFH_ITEM_BID, "bid", "the bulletin id"),
    TEXT_FIELD(title, PFH_ITEM_TITLE, "title", ""),
    TEXT_FIELD(keywords, PFH_ITEM_KEYWORDS, "keywords", ""),
    TEXT_FIELD(body_description, PFH_ITEM_BODY_DESCRIPTION, "body-description",
               "a description of the body"),
    TEXT_FIELD(compression_info, PFH_ITEM_COMPRESSION_INFO, "compression-info",
               "compression details"),
    TEXT_FIELD(user_filename, PFH_ITEM_USER_FILENAME, "user-filename",
               "the file's name as the user knows it"),
    // What pfh new measures of the file it makes.
    NUMBER_FIELD(file_size, PFH_ITEM_FILE_SIZE, value_kind::number32, nullptr, nullptr),
    NUMBER_FIELD(last_modified_time, PFH_ITEM_LAST_MODIFIED, value_kind::time, nullptr, nullptr),
    NUMBER_FIELD(body_checksum, PFH_ITEM_BODY_CHECKSUM, value_kind::number16, nullptr, nullptr),
    NUMBER_FIELD(header_checksum, PFH_ITEM_HEADER_CHECKSUM, value_kind::number16, nullptr, nullptr),
    NUMBER_FIELD(body_offset, PFH_ITEM_BODY_OFFSET, value_kind::number16, nullptr, nullptr),
};

#undef TEXT_FIELD
#undef NUMBER_FIELD
#undef HELD_FIELD
#undef DIGITS
#undef TEXT_OF

// Why a time of `seconds` since 1970 cannot be stored; empty when it can.
std::string time_out_of_range(std::int64_t seconds) {
  if (seconds < 0) return "it is before 1970-01-01T00:00:00Z, the first time a header holds";
  // Compared in 64 bits, so 4294967295 passes and 4294967296 is refused rather than wrapping to 0.
  if (seconds > std::int64_t{UINT32_MAX})
    return "it is after 2106-02-07T06:28:15Z, the last time a header holds";
  return "";
}

}  // namespace

const char kTimeForms[] =
    "'now', seconds since 1970, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space may stand for the T)"
    " in UTC, optionally ending in Z or +00:00";

std::span<const descriptor_field> descriptor_fields() {
  return kFields;
}

// The name compared is the library's field name, not the row's option, and the two can differ. The
// result points into the static table, so it stays valid and is not to be freed.
const descriptor_field* descriptor_field_named(std::string_view name) {
  const auto it = std::find_if(std::begin(kFields), std::end(kFields),
                               [&](const auto& f) { return name == pfh_field_name(f.id); });
  return it != std::end(kFields) ? &*it : nullptr;
}

std::uint32_t largest_number(value_kind kind) {
  switch (kind) {
    case value_kind::number8:
      return UINT8_MAX;
    case value_kind::number16:
      return UINT16_MAX;
    default:
      return UINT32_MAX;
  }
}

std::size_t longest_text(pfh_item_id id) {
  if (id == PFH_ITEM_FILE_NAME) return PFH_FILE_NAME_WIDTH;
  if (id == PFH_ITEM_FILE_EXTENSION) return PFH_FILE_EXTENSION_WIDTH;
  if (id == PFH_ITEM_MBL_MESSAGE_TYPE) return 1;
  return PFH_MAX_ITEM_DATA;
}

std::optional<std::uint64_t> parse_number(const std::string& s) {
  // "0x" with nothing after it does not count as hexadecimal; it is then read as decimal and
  // refused for its x.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  // Checked up front because strtoull would skip leading spaces, accept a sign and stop quietly at
  // the first bad character: " 5", "-1" and "12a" are all refused here.
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return std::nullopt;
  // The explicit base makes "010" ten. Too large a value saturates, so the callers' range checks
  // still refuse it.
  return std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
}

std::string parse_time(const std::string& text, std::uint32_t now, std::uint32_t& out) {
  if (text == "now") {
    out = now;
    return "";
  }
  std::int64_t seconds = 0;
  // A hyphen selects the date parser; without one the text is a count, so "20240101" means that
  // many seconds, not a day.
  if (text.find('-') == std::string::npos) {
    const auto number = parse_number(text);
    if (!number) return std::string("a time is ") + kTimeForms;
    // Capped before the signed conversion: otherwise a huge number could turn negative and be
    // reported as before 1970 instead of after 2106.
    seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(*number, INT64_MAX));
  } else if (pfh_parse_time64(text.data(), text.size(), &seconds) != PFH_OK) {
    return std::string("a time is ") + kTimeForms;
  }
  std::string why = time_out_of_range(seconds);
  // `out` is written only on success; after a refusal it keeps its old value.
  if (why.empty()) out = static_cast<std::uint32_t>(seconds);
  return why;
}

std::string value_refusal(const descriptor_field& f, const std::string& text, std::uint32_t now,
                          std::uint32_t& number) {
  switch (f.kind) {
    case value_kind::number32:
    case value_kind::number16:
    case value_kind::number8: {
      const std::uint32_t largest = largest_number(f.kind);
      const auto value = parse_number(text);
      // The range is tested on the 64-bit value before narrowing, so 256 for a number8 field is
      // refused instead of being stored as 0.
      if (!value || *value > largest)
        return "0 to " + std::to_string(largest) + ", decimal or 0x hexadecimal";
      number = static_cast<std::uint32_t>(*value);
      return "";
    }
    case value_kind::time:
      return parse_time(text, now, number);
    case value_kind::character:
      // Bytes are counted, so a character that takes two bytes in UTF-8 is refused. `number` is
      // left untouched here and for texts.
      return text.size() == 1 ? "" : "one character (one byte)";
    case value_kind::text:
      if (text.size() > longest_text(f.id))
        return "at most " + std::to_string(longest_text(f.id)) + " bytes, not " +
               std::to_string(text.size());
      return "";
  }
  return "";
}
