// The rows of pfh list's text view, one renderer for its default columns and for those that
// --columns chooses: cells padded to their column's width, values as render_value shows them.
#ifndef PFHTOOL_LIST_ROWS_H
#define PFHTOOL_LIST_ROWS_H

#include <cstdint>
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
  static const text_rows& default_view();

  // Appends the line of the column titles.
  void heading(std::string& out) const;

  // Appends the row of the header `h` at `offset`, with its line feed. `file` is the file
  // column's cell as shown (escaped), `piece` the piece header_splitter copies it into.
  void row(std::string& out, std::uint64_t offset, std::span<const std::uint8_t> h,
           std::string_view file, std::optional<unsigned> piece) const;

  bool has_piece() const { return has_piece_; }

 private:
  std::vector<table_column> columns_;
  std::vector<column_look> looks_;
  std::uint64_t wanted_ = 0;  // bit `id`: a column shows the item of that id
  bool has_piece_ = false;
};

#endif  // PFHTOOL_LIST_ROWS_H
