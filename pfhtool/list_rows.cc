#include "list_rows.h"

#include <charconv>
#include <utility>

#include "render.h"

namespace {

// Ids below this are looked up in the row's one walk over the header (pfh_find_items); the
// catalogue's all are.
constexpr pfh_item_id kWalkedIds = 64;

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

// A cell's text with the padding its column gives it; the last column is not padded on the
// right, and blanks that end the line are cut once it is whole.
void put_cell(std::string& out, std::string_view text, column_look look, bool last) {
  const std::size_t pad = text.size() < look.width ? look.width - text.size() : 0;
  if (look.right) out.append(pad, ' ');
  out.append(text);
  if (!look.right && !last) out.append(pad, ' ');
}

// Pads the cell that was written straight into `out` from `start` on, as put_cell does.
void pad_cell(std::string& out, std::size_t start, column_look look, bool last) {
  const std::size_t n = out.size() - start;
  if (n >= look.width) return;
  if (look.right) {
    out.insert(start, look.width - n, ' ');
  } else if (!last) {
    out.append(look.width - n, ' ');
  }
}

std::string_view decimal(char (&digits)[20], std::uint64_t n) {
  return {digits, static_cast<std::size_t>(std::to_chars(digits, digits + 20, n).ptr - digits)};
}

// Appends the item's value as render_value shows it. Texts and characters are escaped straight
// from the header, and numbers written here as the library writes them; the rest the library
// renders.
void append_value(std::string& out, const pfh_item& item) {
  const pfh_value v = pfh::item_value(item);
  if (v.type == PFH_VALUE_TEXT || v.type == PFH_VALUE_CHARACTER) {
    append_escaped(out, std::string_view(reinterpret_cast<const char*>(v.bytes), v.length));
  } else if (v.type == PFH_VALUE_NUMBER && v.is_checksum == 0) {
    char digits[20];
    out.append(decimal(digits, v.number));
  } else {
    char text[PFH_RENDER_BUFFER_SIZE];
    out.append(text, pfh_render_value(&item, text, sizeof text));
  }
}

}  // namespace

text_rows::text_rows(std::vector<table_column> columns) : columns_(std::move(columns)) {
  for (const table_column& c : columns_) {
    looks_.push_back(look_of(c));
    if (c.what == table_column::field && c.id < kWalkedIds) wanted_ |= std::uint64_t{1} << c.id;
    if (c.what == table_column::name_ext)
      wanted_ |= std::uint64_t{1} << PFH_ITEM_FILE_NAME | std::uint64_t{1}
                                                              << PFH_ITEM_FILE_EXTENSION;
    if (c.what == table_column::piece) has_piece_ = true;
  }
}

const text_rows& text_rows::default_view() {
  static const text_rows rows(default_columns(list_format::text, false));
  return rows;
}

void text_rows::heading(std::string& out) const {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out += ' ';
    put_cell(out, column_title(columns_[i]), looks_[i], i + 1 == columns_.size());
  }
  while (out.size() > start && out.back() == ' ') out.pop_back();
  out += '\n';
}

void text_rows::row(std::string& out, std::uint64_t offset, std::span<const std::uint8_t> h,
                    std::string_view file, std::optional<unsigned> piece) const {
  row_items items(h, wanted_);
  const std::size_t line = out.size();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out += ' ';
    const table_column& c = columns_[i];
    const column_look look = looks_[i];
    const bool last = i + 1 == columns_.size();
    char digits[20];
    const std::size_t start = out.size();
    switch (c.what) {
      case table_column::offset:
        put_cell(out, decimal(digits, offset), look, last);
        break;
      case table_column::length:
        put_cell(out, decimal(digits, h.size()), look, last);
        break;
      case table_column::field:
        if (const pfh_item* item = items.get(c.id)) {
          append_value(out, *item);
          pad_cell(out, start, look, last);
        } else {
          put_cell(out, "-", look, last);
        }
        break;
      case table_column::name_ext:
        // "NAME.EXT", the dot only before an extension that shows as something; "-" for neither.
        if (const pfh_item* name = items.get(PFH_ITEM_FILE_NAME)) append_value(out, *name);
        if (const pfh_item* extension = items.get(PFH_ITEM_FILE_EXTENSION)) {
          const std::size_t dot = out.size();
          out += '.';
          append_value(out, *extension);
          if (out.size() == dot + 1) out.pop_back();
        }
        if (out.size() == start) out += '-';
        pad_cell(out, start, look, last);
        break;
      case table_column::file:
        put_cell(out, file, look, last);
        break;
      case table_column::piece:
        put_cell(out, piece ? piece_name(*piece) : "-", look, last);
        break;
    }
  }
  while (out.size() > line && out.back() == ' ') out.pop_back();
  out += '\n';
}
