// One way of showing each value, the same in every subcommand and view of pfh: the library's
// rendering (pfh_render_value: sizes and numbers in unsigned decimal, checksums as four
// hexadecimal digits, times in ISO 8601 UTC ending in Z, texts without trailing blanks), with
// control bytes escaped for the terminal, and the same values in JSON.
#ifndef PFHTOOL_RENDER_H
#define PFHTOOL_RENDER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pfh/pfh.hpp>
#include "text.h"

// "YYYY-MM-DDTHH:MM:SSZ" for a time value; "unset" for 0.
std::string render_time(std::uint32_t seconds);

// "0x" and four lowercase hexadecimal digits.
std::string render_checksum(std::uint16_t sum);

// How the item's value is shown. Unknown ids and data lengths that the kind does not accept are
// shown as their bytes, in hexadecimal pairs separated by spaces ("01 ab").
std::string render_value(const pfh_item& item);
void append_rendered_value(std::string& out, const pfh_item& item);

// The item's value as a JSON value: a number for numeric kinds (checksums too), a string for a
// text or a character, an ISO 8601 string ending in Z for a time, null for an unset time, and for
// bytes their rendering, hexadecimal pairs. Texts and characters as json_string gives them.
std::string json_value(const pfh_item& item);
void append_json_value(std::string& out, const pfh_item& item);

// The JSON value of an item of `id` holding `value` in `width` bytes (4 or 2), as
// append_json_value gives it: a time as a time, a size or checksum as a number.
std::string json_number_as(pfh_item_id id, std::uint32_t value, std::uint8_t width);

// {"type":"error","file":F,"error":"why"} and a line feed: a file the command could not handle.
std::string json_error(std::string_view file, std::string_view why);

// The data bytes as lowercase hexadecimal pairs without separators ("01ab"), for JSON.
std::string hex_digits(std::span<const std::uint8_t> bytes);

// Appends "fields":{...} for the header's fields (pfh_next_field_item) by their field names with
// their typed values, then ,"other_items":[{"id":N,"data":"hex"},...] for its other items in
// header order when it has any. Object members, without the braces around them.
void append_json_fields(std::string& out, std::span<const std::uint8_t> header);

// Appends "items":[{"id":N,"data":"hex"},...]: every item of the header in order, the terminator
// left out, from which the header is built again byte for byte.
void append_json_items(std::string& out, std::span<const std::uint8_t> header);

// The same two written at `p`, which has room for at least json_fields_bound(header.size()) or
// json_items_bound(header.size()) characters; they return where they end. For a listing that
// writes each header's line into one buffer.
std::size_t json_fields_bound(std::size_t header_length);
char* put_json_fields(char* p, std::span<const std::uint8_t> header);
std::size_t json_items_bound(std::size_t header_length);
char* put_json_items(char* p, std::span<const std::uint8_t> header);

// The bytes as a JSON value that tells them apart from any other bytes: a JSON string when they
// are valid UTF-8, else {"bytes":"BASE64"}. In a string, control characters (C1 included), the
// line and paragraph separators and the marks that reorder text are escaped as \uXXXX, so that a
// line of JSON shown on a terminal cannot drive it either.
std::string json_string(std::string_view bytes);
void append_json_string(std::string& out, std::string_view bytes);

// The bytes in base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

#endif  // PFHTOOL_RENDER_H
