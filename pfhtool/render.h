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

// "YYYY-MM-DDTHH:MM:SSZ" for a time value; "unset" for 0.
std::string render_time(std::uint32_t seconds);

// "0x" and four lowercase hexadecimal digits.
std::string render_checksum(std::uint16_t sum);

// How the item's value is shown. Unknown ids and data lengths that the kind does not accept are
// shown as their bytes, in hexadecimal pairs separated by spaces ("01 ab").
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
