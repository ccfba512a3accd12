// One way of showing each value, the same in every subcommand and view of pfh: sizes and numbers
// in unsigned decimal, checksums as four hexadecimal digits, times in ISO 8601 UTC ending in Z,
// texts without trailing blanks and with control bytes escaped. The library's value text (with
// its exact bytes) stays for the library's callers; this is the command's.
#ifndef PFHTOOL_RENDER_H
#define PFHTOOL_RENDER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pfh/pfh.hpp>

// "YYYY-MM-DDTHH:MM:SSZ" for a time value; "unset" for 0.
std::string render_time(std::uint32_t seconds);

// "0x" and four lowercase hexadecimal digits.
std::string render_checksum(std::uint16_t sum);

// The bytes of a text item up to its first zero byte, trailing blanks dropped, escaped.
std::string render_text(std::span<const std::uint8_t> bytes);

// The data bytes as lowercase hexadecimal pairs separated by spaces ("01 ab").
std::string render_hex(std::span<const std::uint8_t> bytes);

// The kind of an item's value for showing it: what its catalogue row says, and whether its data
// length fits that kind.
enum class value_form { number, checksum, time, text, character, bytes };

// How the item's value is shown, and the form it was taken in. Unknown ids and data lengths that
// the kind does not accept are shown as their bytes ("bytes" form).
value_form form_of(const pfh_item& item);
std::string render_value(const pfh_item& item);

// The item's value as a JSON value: a number for numeric kinds, a string for texts and bytes, an
// ISO 8601 string for a time, null for an unset time.
std::string json_value(const pfh_item& item);

// The data bytes as lowercase hexadecimal pairs without separators ("01ab"), for JSON.
std::string hex_digits(std::span<const std::uint8_t> bytes);

// The item's catalogue label as a JSON string, or null for an id the catalogue does not know.
std::string json_name(pfh_item_id id);

// The label shown for an item: the catalogue's, or "0xNNNN" for an id it does not know.
std::string item_label(pfh_item_id id);

// "1 header", "2 headers".
std::string counted(std::size_t n, std::string_view noun);

// A JSON string literal of the bytes, valid JSON whatever they are: valid UTF-8 is kept, every
// other byte appears as \u00XX of its value, and control characters (C1 included), the line and
// paragraph separators and the marks that reorder text are escaped as \uXXXX, so that a line of
// JSON shown on a terminal cannot drive it either.
std::string json_string(std::string_view bytes);

#endif  // PFHTOOL_RENDER_H
