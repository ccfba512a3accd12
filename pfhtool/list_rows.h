// The rows of pfh list's text view, one renderer for its default columns and for those that
// --columns chooses: cells padded to their column's width, values as render_value shows them.
#ifndef PFHTOOL_LIST_ROWS_H
#define PFHTOOL_LIST_ROWS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "list_cells.h"
#include "list_table.h"

class text_rows {
 public:
  explicit text_rows(std::vector<table_column> columns);

  // The columns of the text view without --columns: offset, length, number, name.ext, size,
  // upload time and title.
  static text_rows& default_view();

  // The line of the column titles, with its line feed.
  std::string heading();

  // The row of the header `h` at `offset`, with its line feed, written into a buffer of the
  // renderer's own that the next call reuses. `file` is the file column's cell as shown
  // (escaped), `piece` the piece header_splitter copies the header into.
  std::string_view row(std::uint64_t offset, std::span<const std::uint8_t> h, std::string_view file,
                       std::optional<unsigned> piece);

  // The same row written at `out`, which has room for room_for(file) bytes; returns its end.
  char* put_row(char* out, std::uint64_t offset, std::span<const std::uint8_t> h,
                std::string_view file, std::optional<unsigned> piece);
  std::size_t room_for(std::string_view file) const;

 private:
  // Room for a line of `most` bytes.
  char* line(std::size_t most);

  std::vector<table_column> columns_;
  std::vector<column_look> looks_;
  std::uint64_t wanted_ = 0;      // bit `id`: a column shows the item of that id
  std::size_t most_ = 0;          // the longest row, but for its file columns
  std::size_t file_columns_ = 0;  // how many times a row shows the file
  std::unique_ptr<char[]> line_;
  std::size_t room_ = 0;
};

#endif  // PFHTOOL_LIST_ROWS_H
