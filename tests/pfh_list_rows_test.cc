// The text view's rows, default and chosen columns alike, against a literal model: every cell as
// its own string (render_value of the first item of its id, "-" for none), padded and joined.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command_prelude.h"
#include "list_cells.h"
#include "list_rows.h"
#include "list_table.h"
#include "render.h"

namespace {

// A name is either one of five listing columns, found by position in two parallel arrays, or a
// field name that pfh::field_id knows. That lookup is dereferenced unchecked, so a misspelt name
// in a test's column set must not reach it.
std::vector<table_column> columns_named(const std::vector<std::string>& names) {
  std::vector<table_column> out;
  // kOthers and kKinds pair up by index, and the loop below counts to 5, so a new kind needs an
  // entry at the same place in both and a larger bound.
  const std::string kOthers[] = {"offset", "length", "name_ext", "file", "piece"};
  const table_column::kind kKinds[] = {table_column::offset, table_column::length,
                                       table_column::name_ext, table_column::file,
                                       table_column::piece};
  for (const std::string& name : names) {
    bool other = false;
    for (std::size_t i = 0; i < 5; ++i)
      if (name == kOthers[i]) {
        out.push_back({kKinds[i], 0, name});
        other = true;
      }
    if (!other) out.push_back({table_column::field, *pfh::field_id(name), name});
  }
  return out;
}

// Works out one cell without any padding, so that model_line alone decides the layout. The file
// name comes in raw and is escaped here, whereas rows.row is handed a name already escaped.
std::string model_cell(const table_column& c, std::uint64_t offset, std::span<const std::uint8_t> h,
                       const std::string& file, std::optional<unsigned> piece) {
  switch (c.what) {
    case table_column::offset:
      return std::to_string(offset);
    case table_column::length:
      return std::to_string(h.size());
    case table_column::field: {
      const auto found = pfh::find_item(h, c.id);
      return found ? render_value(*found) : "-";
    }
    case table_column::name_ext: {
      // The name is escaped first and tested for emptiness after, so a header with neither name
      // nor extension gives "-" like any absent field.
      const std::string s = escaped(header_cells(h).name_ext());
      return s.empty() ? "-" : s;
    }
    case table_column::file:
      return escaped(file);
    case table_column::piece:
      return piece ? piece_name(*piece) : "-";
  }
  return "";
}

// Lays out headings and rows by the same rule, which is why the test can use it for both. Columns
// and cells must run in parallel, one look_of per cell.
std::string model_line(const std::vector<table_column>& columns,
                       const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const column_look look = look_of(columns[i]);
    const std::string& s = cells[i];
    // Widths count bytes, not characters shown: the two bytes of an accented letter take two
    // places. A cell as wide as its column or wider gets no padding and pushes the rest of the
    // line right.
    const std::size_t pad = s.size() < look.width ? look.width - s.size() : 0;
    if (i > 0) out += ' ';
    if (look.right) out.append(pad, ' ');
    out += s;
    if (!look.right && i + 1 < cells.size()) out.append(pad, ' ');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Blanks at the end are gone by now, even those that belong to the last cell's own text and not
  // to padding.
  return out + "\n";
}

std::string model_row(const std::vector<table_column>& columns, std::uint64_t offset,
                      std::span<const std::uint8_t> h, const std::string& file,
                      std::optional<unsigned> piece) {
  std::vector<std::string> cells;
  for (const table_column& c : columns) cells.push_back(model_cell(c, offset, h, file, piece));
  return model_line(columns, cells);
}

// The headers are built on the first call and live until the program ends, so the references the
// tests take into the vector stay valid.
const std::vector<bytes>& tricky_headers() {
  // The cases cover absent, repeated and wrongly sized items, items before and behind one of id 0,
  // control bytes and broken UTF-8. The text with a zero byte inside is given its length, 10,
  // since a plain literal would stop after "up to".
  static const std::vector<bytes> headers = {
      fixtures::sample_entry(3),
      header({}),
      header({item(0x22, text("only a title"))}),
      header({item(0x02, text("NAME")), item(0x03, text("   "))}),  // an extension of blanks
      header({item(0x03, text("EXT"))}),                            // no name
      header({item(0x02, text("a\tb\\c\x1b[2J")), item(0x03, text("\xff\xc3"))}),
      header({item(0x02, text("caf\xc3\xa9")), item(0x03, text("\xe2\x80\xae"))}),
      header({item(0x01, le16(7)), item(0x04, {1, 2, 3, 4, 5}), item(0x05, {9})}),  // lengths off
      header({item(0x01, le32(0)), item(0x04, le32(0xFFFFFFFF)), item(0x05, le32(0)),
              item(0x09, le16(0xBEEF)), item(0x20, text("P"))}),
      header({item(0x01, le32(12345678)), item(0x01, le32(9)), item(0x22, text("first")),
              item(0x22, text("second"))}),  // repeated ids
      header({item(0x0000, {1, 2}), item(0x01, le32(5)), item(0x22, text("after id 0"))}),
      header({item(0x01, le32(5)), item(0x0000, {1}), item(0x22, text("hidden"))}),
      header({item(0x22, text(std::string(255, 'x'))), item(0x23, text(std::string(255, '\x01')))}),
      header({item(0x22, text(std::string("up to\0here", 10))), item(0x20, {0})}),
      header({item(0x99, {1, 2}), item(0x1234, {}), item(0x22, text("trailing \t "))}),
      header({item(0x12, le32(0x80000000u)), item(0x17, le32(1)), item(0x13, {200, 1})}),
  };
  return headers;
}

TEST(ListRows, RenderAsTheLiteralModelDoes) {
  const std::vector<std::vector<std::string>> column_sets = {
      {"offset", "length", "file_number", "name_ext", "file_size", "upload_time", "title"},
      {"title", "file_number", "upload_time", "piece"},
      {"file_size", "body_checksum", "mbl_message_type", "keywords", "file", "name_ext"},
      {"name_ext", "expiry_time", "seu_flag", "compression_type", "length"},
      {"file", "offset"},
      {"piece"},
  };
  // Pieces and files are both picked by i % 3, so they vary as pairs: "d.pfh" goes with no piece,
  // "-" with piece 9999.
  const std::optional<unsigned> pieces[] = {std::nullopt, 0u, 9999u};
  const std::string files[] = {"d.pfh", "a b\tc \xff", "-"};
  for (const auto& names : column_sets) {
    const std::vector<table_column> columns = columns_named(names);
    text_rows rows(columns);
    const std::string heading = rows.heading();
    std::vector<std::string> titles;
    for (const table_column& c : columns) titles.push_back(column_title(c));
    EXPECT_EQ(heading, model_line(columns, titles));
    for (std::size_t i = 0; i < tricky_headers().size(); ++i) {
      const bytes& h = tricky_headers()[i];
      // 1 << 40 is 1099511627776: thirteen digits, and more than 32 bits hold, so a narrowed
      // offset or a cell wider than its column would show.
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
        const std::string& file = files[i % 3];
        const std::optional<unsigned> piece = pieces[i % 3];
        EXPECT_EQ(rows.row(offset, h, escaped(file), piece),
                  model_row(columns, offset, h, file, piece))
            << names.front() << " header " << i;
      }
    }
  }
}

// The default view's rows are those of its columns named.
TEST(ListRows, DefaultViewIsItsColumns) {
  text_rows named(default_columns(list_format::text, false));
  EXPECT_EQ(text_rows::default_view().heading(), named.heading());
  for (const bytes& h : tricky_headers()) {
    // Copied into a string of its own before the second row is built, so the comparison does not
    // depend on how long a returned row stays valid.
    const std::string row(text_rows::default_view().row(7, h, "", std::nullopt));
    EXPECT_EQ(row, named.row(7, h, "", std::nullopt));
  }
}

// pfh_find_items finds each id as pfh_find_item_in does, in headers cut anywhere.
TEST(ListRows, OneWalkFindsWhatEachLookupFinds) {
  std::mt19937 rng(11);
  for (const bytes& whole : tricky_headers()) {
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      // Random bits choose the ids asked for, with the title's bit, 0x22, set in every mask. The
      // fixed seed makes a failure repeatable.
      const std::uint64_t wanted = std::uint64_t{rng()} << 32 | rng() | std::uint64_t{1} << 0x22;
      pfh_item found[64];
      const std::uint64_t has = pfh_find_items(whole.data(), cut, wanted, found);
      for (pfh_item_id id = 0; id < 64; ++id) {
        pfh_item one;
        const bool alone = pfh_find_item_in(whole.data(), cut, id, &one) == PFH_OK;
        const bool asked = (wanted >> id & 1) != 0;
        // The bit must be set exactly when the id was asked for and the single lookup succeeds: an
        // item present but not asked for must stay unreported.
        EXPECT_EQ((has >> id & 1) != 0, asked && alone) << id << " cut " << cut;
        // found starts uninitialised, so an entry is read only where its bit is expected to be
        // set.
        if (asked && alone) {
          EXPECT_EQ(found[id].data, one.data) << id;
          EXPECT_EQ(found[id].length, one.length) << id;
          EXPECT_EQ(found[id].id, id);
        }
      }
    }
  }
}

}  // namespace
