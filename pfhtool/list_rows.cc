#include "list_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "render.h"

namespace {

// Ids below this are looked up in the row's one walk over the header (pfh_find_items); the
// catalogue's all are.
constexpr pfh_item_id kWalkedIds = 64;

// The most a value takes: a text of 255 bytes escaped, or any rendering with its zero.
constexpr std::size_t kValueMost =
    std::max<std::size_t>(kEscapedMost * 255, PFH_RENDER_BUFFER_SIZE);
// The most a number takes in decimal.
constexpr std::size_t kNumberMost = 20;

// The items a row shows, each the first of its id, as pfh::find_item finds them, in one walk.
class row_items {
 public:
  row_items(std::span<const std::uint8_t> h, std::uint64_t wanted)
      : header_(h), has_(pfh_find_items(h.data(), h.size(), wanted, found_)) {}

  const pfh_item* get(pfh_item_id id) {
    if (id < kWalkedIds) return (has_ >> id & 1) != 0 ? &found_[id] : nullptr;
    other_ = pfh::find_item(header_, id);
    return other_ ? &*other_ : nullptr;
  }

 private:
  std::span<const std::uint8_t> header_;
  pfh_item found_[kWalkedIds];
  std::uint64_t has_;
  std::optional<pfh_item> other_;
};

// The line has this much room past its longest row, so that a short cell is padded by moves of
// a fixed size, which need no call.
constexpr std::size_t kStep = 32;

// Pads the cell written from `start` to `end` to its column's width: a number stands to the right,
// anything else to the left; the last column is not padded on the right, and blanks that end the
// line are cut once it is whole. Returns the cell's new end.
char* pad(char* start, char* end, column_look look, bool last) {
  const auto n = static_cast<std::size_t>(end - start);
  if (n >= look.width) return end;
  const std::size_t blanks = look.width - n;
  if (look.right && look.width <= kStep) {
    char cell[kStep];
    std::memcpy(cell, start, kStep);
    std::memset(start, ' ', kStep);
    std::memcpy(start + blanks, cell, kStep);
  } else if (look.right) {
    std::memmove(start + blanks, start, n);
    std::memset(start, ' ', blanks);
  } else if (last) {
    return end;
  } else if (look.width <= kStep) {
    std::memset(end, ' ', kStep);
  } else {
    std::memset(end, ' ', blanks);
  }
  return end + blanks;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The item's value as render_value shows it, written at `out` (room for kValueMost bytes). Texts
// and characters are escaped straight from the header, and numbers written here as the library
// writes them; the rest the library renders.
char* put_value(char* out, const pfh_item& item) {
  const pfh_value v = pfh::item_value(item);
  if (v.type == PFH_VALUE_TEXT || v.type == PFH_VALUE_CHARACTER)
    return put_escaped(out, std::string_view(reinterpret_cast<const char*>(v.bytes), v.length));
  if (v.type == PFH_VALUE_NUMBER && v.is_checksum == 0)
    return std::to_chars(out, out + kNumberMost, v.number).ptr;
  if (v.type == PFH_VALUE_TIME || v.type == PFH_VALUE_UNSET_TIME)  // an unset time's number is 0
    return out + pfh_render_time(v.number, out, PFH_RENDER_BUFFER_SIZE);
  return out + pfh_render_value(&item, out, PFH_RENDER_BUFFER_SIZE);
}

// The most a cell of the column takes with its padding and the blank before it, but the file's.
std::size_t cell_most(const table_column& c, column_look look) {
  std::size_t most = 0;
  switch (c.what) {
    case table_column::offset:
    case table_column::length:
      most = kNumberMost;
      break;
    case table_column::field:
      most = kValueMost;
      break;
    case table_column::name_ext:
      most = 2 * kValueMost + 1;
      break;
    case table_column::file:
      break;
    case table_column::piece:
      most = piece_name(PFH_SPLITTER_LAST_PIECE).size();
      break;
  }
  return std::max(most, column_title(c).size()) + look.width + 1;
}

}  // namespace

text_rows::text_rows(std::vector<table_column> columns) : columns_(std::move(columns)) {
  most_ = 1;  // the line feed
  for (const table_column& c : columns_) {
    looks_.push_back(look_of(c));
    most_ += cell_most(c, looks_.back());
    if (c.what == table_column::field && c.id < kWalkedIds) wanted_ |= std::uint64_t{1} << c.id;
    if (c.what == table_column::name_ext)
      wanted_ |= std::uint64_t{1} << PFH_ITEM_FILE_NAME | std::uint64_t{1}
                                                              << PFH_ITEM_FILE_EXTENSION;
    if (c.what == table_column::file) ++file_columns_;
  }
}

text_rows& text_rows::default_view() {
  static text_rows rows(default_columns(list_format::text, false));
  return rows;
}

char* text_rows::line(std::size_t most) {
  if (most > room_) {
    // Zeroed once, so that the fixed moves past a cell's end never read unwritten bytes.
    line_ = std::make_unique<char[]>(most + 2 * kStep);
    room_ = most;
  }
  return line_.get();
}

std::string text_rows::heading() {
  char* const start = line(most_);
  char* p = start;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) *p++ = ' ';
    char* const cell = p;
    p = pad(cell, put(p, column_title(columns_[i])), looks_[i], i + 1 == columns_.size());
  }
  while (p > start && p[-1] == ' ') --p;
  *p++ = '\n';
  return std::string(start, p);
}

std::size_t text_rows::room_for(std::string_view file) const {
  return most_ + file_columns_ * file.size() + 2 * kStep;
}

std::string_view text_rows::row(std::uint64_t offset, std::span<const std::uint8_t> h,
                                std::string_view file, std::optional<unsigned> piece) {
  char* const start = line(most_ + file_columns_ * file.size());
  return {start, static_cast<std::size_t>(put_row(start, offset, h, file, piece) - start)};
}

char* text_rows::put_row(char* start, std::uint64_t offset, std::span<const std::uint8_t> h,
                         std::string_view file, std::optional<unsigned> piece) {
  row_items items(h, wanted_);
  // Held here, since every byte written might, for all the compiler knows, change the members.
  const table_column* const columns = columns_.data();
  const column_look* const looks = looks_.data();
  const std::size_t count = columns_.size();
  char* p = start;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) *p++ = ' ';
    const table_column& c = columns[i];
    char* const cell = p;
    switch (c.what) {
      case table_column::offset:
        p = std::to_chars(p, p + kNumberMost, offset).ptr;
        break;
      case table_column::length:
        p = std::to_chars(p, p + kNumberMost, h.size()).ptr;
        break;
      case table_column::field:
        if (const pfh_item* item = items.get(c.id)) {
          p = put_value(p, *item);
        } else {
          *p++ = '-';
        }
        break;
      case table_column::name_ext:
        // "NAME.EXT", the dot only before an extension that shows as something; "-" for neither.
        if (const pfh_item* name = items.get(PFH_ITEM_FILE_NAME)) p = put_value(p, *name);
        if (const pfh_item* extension = items.get(PFH_ITEM_FILE_EXTENSION)) {
          char* const dot = p;
          *p++ = '.';
          p = put_value(p, *extension);
          if (p == dot + 1) p = dot;
        }
        if (p == cell) *p++ = '-';
        break;
      case table_column::file:
        p = put(p, file);
        break;
      case table_column::piece:
        p = piece ? put(p, piece_name(*piece)) : put(p, "-");
        break;
    }
    p = pad(cell, p, looks[i], i + 1 == count);
  }
  while (p > start && p[-1] == ' ') --p;
  *p++ = '\n';
  return p;
}
