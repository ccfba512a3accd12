// The cells of pfh list's tables: each value taken from the one rendering the other views use.
#ifndef PFHTOOL_LIST_CELLS_H
#define PFHTOOL_LIST_CELLS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "list_table.h"

// A header's fields by id, as the JSON view's "fields" takes them (pfh_next_field_item).
class header_cells {
 public:
  explicit header_cells(std::span<const std::uint8_t> h);

  std::span<const std::uint8_t> header() const { return header_; }
  // The field of `id`, or null when the header has none.
  const pfh_item* field(pfh_item_id id) const;
  // The file name, and "." and the extension when there is one, unescaped; empty without both.
  std::string name_ext() const;

 private:
  std::span<const std::uint8_t> header_;
  std::vector<pfh_item> fields_;
};

// The value as JSON gives it, as plain text: numbers (checksums too) in decimal, times in ISO
// 8601 UTC, unset times empty, texts and characters as their bytes (utf8_or_hex), other bytes as
// hexadecimal pairs.
std::string plain_value(const pfh_item& item);

// The bytes as they are where they are valid UTF-8, each other byte as \xNN.
std::string utf8_or_hex(std::string_view bytes);

// "KW__0003.PFH" for piece 3.
std::string piece_name(unsigned piece);

// The title of a column in the text view and on the page: "NAME.EXT", "UPLOAD_TIME", ...
std::string column_title(const table_column& c);

// How a column's values compare and line up: as numbers, times or texts.
enum class column_sort { number, time, text };
column_sort sort_of(const table_column& c);

struct column_look {
  std::size_t width;
  bool right;  // numbers stand to the right
};
column_look look_of(const table_column& c);

// The cells as a CSV record ending in CRLF.
std::string csv_line(const std::vector<std::string>& cells);

#endif  // PFHTOOL_LIST_CELLS_H
