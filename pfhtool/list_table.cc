// pfh list's views of chosen columns as text and as CSV, and what they share with the page.
#include "list_table.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "list_cells.h"
#include "list_rows.h"
#include "render.h"

namespace {

// Ties a column name to its kind, for the columns that do not show a single field of the header.
struct named_column {
  const char* name;
  table_column::kind what;
};

const named_column kOtherColumns[] = {
    {"offset", table_column::offset},     {"length", table_column::length},
    {"name_ext", table_column::name_ext}, {"file", table_column::file},
    {"piece", table_column::piece},
};

// Looks a name up among the columns above first, then among the library's field names, and gives
// null when neither knows it. The id counts only for a column of kind field; the others carry 0,
// so "offset" becomes {offset, 0, "offset"}.
std::optional<table_column> column_named(const std::string& name) {
  for (const named_column& c : kOtherColumns)
    if (name == c.name) return table_column{c.what, 0, name};
  pfh_item_id id = 0;
  if (pfh_field_id(name.c_str(), &id) == PFH_OK) return table_column{table_column::field, id, name};
  return std::nullopt;
}

// The names column_named takes, for error messages: the catalogue's fields in its order, without
// the rows that have no positive id or no field name, then kOtherColumns.
std::string accepted_names() {
  std::string out;
  for (const pfh_item_info& row : pfh_catalogue) {
    if (row.id <= 0) continue;
    const char* name = pfh_field_name(static_cast<pfh_item_id>(row.id));
    if (name == nullptr) continue;
    out += out.empty() ? "" : ", ";
    out += name;
  }
  // The comma goes before each of these names without a test, as the field names have already
  // begun the list.
  for (const named_column& c : kOtherColumns) out += std::string(", ") + c.name;
  return out;
}

// Each name must be one that column_named knows, since its result is dereferenced unchecked: meant
// for names fixed in the code, not for what a user typed.
std::vector<table_column> columns_of(std::initializer_list<const char*> names) {
  std::vector<table_column> out;
  for (const char* name : names) out.push_back(*column_named(name));
  return out;
}

// A view that shows a row per header once the piece of each is known, in the listing's order:
// rows wait only while the splitter's reading lags behind the listing's, or for a sorted listing
// not at all, its pieces being all told before its first header. A waiting row keeps its header's
// bytes, and is rendered once it is shown.
class row_table : public table_output {
 public:
  row_table(std::vector<table_column> columns, bool several_files)
      : columns_(std::move(columns)), several_(several_files) {
    for (const table_column& c : columns_)
      if (c.what == table_column::piece) has_piece_ = true;
  }

  bool begin_file(const std::string& path) override {
    // Rows still waiting belong to the previous file and are shown before path_ changes, because
    // the views read path() or what start() made of it.
    if (!flush_all()) return false;
    path_ = path;
    // Offsets are only unique within one file, so a piece told early for the last file must not
    // match a header of this one.
    early_.clear();
    const bool first = files_++ == 0;
    return start(first);
  }

  // Takes a header from the listing, while placed() takes its piece from the splitter's reading;
  // either may come first, and the offset joins them. Without a piece column there is nothing to
  // wait for and the row goes out at once.
  bool header(std::size_t, std::uint64_t offset, std::span<const std::uint8_t> h) override {
    if (!has_piece_) return emit(offset, h, std::nullopt);
    pending p{offset, std::vector<std::uint8_t>(h.begin(), h.end()), std::nullopt, false};
    if (const auto early = early_.find(offset); early != early_.end()) {
      p.piece = early->second;
      p.placed = true;
      early_.erase(early);
    }
    pending_.push_back(std::move(p));
    // Shows this row only if no earlier one still waits; otherwise it stays queued even when its
    // own piece is known.
    return flush(false);
  }

  // Gives the piece to the waiting row at `offset`, or keeps it in early_ until header() brings
  // that offset. A null piece is an answer too: it marks the row as placed, in no piece.
  bool placed(std::uint64_t offset, std::optional<unsigned> piece) override {
    if (!has_piece_) return true;
    for (pending& p : pending_)
      if (!p.placed && p.offset == offset) {
        p.piece = piece;
        p.placed = true;
        return flush(false);
      }
    early_[offset] = piece;
    return true;
  }

  bool finish() override { return flush_all(); }

 protected:
  // Called once for each file, after path() is set and before any of its rows; false stops the
  // listing.
  virtual bool start(bool first_file) = 0;
  // The row of the header `h` at `offset`, `piece` the piece header_splitter copies it into.
  virtual bool emit(std::uint64_t offset, std::span<const std::uint8_t> h,
                    std::optional<unsigned> piece) = 0;

  // The rows of the file shown before what follows them: those whose piece is still untold,
  // as after the one header of a file it describes, have none.
  bool flush_all() { return flush(true); }

  const std::vector<table_column>& columns() const { return columns_; }
  const std::string& path() const { return path_; }
  bool several_files() const { return several_; }

 private:
  // A row not shown yet. `placed` is apart from `piece` because a null piece may mean either that
  // none was told yet or that the header goes into none.
  struct pending {
    std::uint64_t offset;
    std::vector<std::uint8_t> header;
    std::optional<unsigned> piece;
    bool placed;
  };

  // Shows rows from the front only, which keeps the listing's order. With rows at 0, 1024 and 2048
  // and pieces told for 0 and 2048, the first is shown and the third waits until 1024 is told.
  // With `all` set, untold rows go out too, without a piece.
  bool flush(bool all) {
    while (!pending_.empty() && (all || pending_.front().placed)) {
      const pending& p = pending_.front();
      if (!emit(p.offset, p.header, p.piece)) return false;
      // Only now may the row go: `p` refers into the queue, and the header's bytes given to emit
      // are the row's own.
      pending_.pop_front();
    }
    return true;
  }

  std::vector<table_column> columns_;
  // Whether a column shows the piece; if not, pending_ and early_ stay empty.
  bool has_piece_ = false;
  bool several_;
  std::string path_;
  std::size_t files_ = 0;
  std::deque<pending> pending_;
  // Pieces told before their header came, by offset; header() takes each entry out as it uses it.
  std::unordered_map<std::uint64_t, std::optional<unsigned>> early_;
};

// Columns of fixed widths, as the default text view shows them, by the same renderer.
class text_table final : public row_table {
 public:
  // The base is built first and so gets a copy of the columns; moving them there would leave rows_
  // with none.
  text_table(std::vector<table_column> columns, bool several_files)
      : row_table(columns, several_files), rows_(std::move(columns)) {}

  // Waiting rows are shown first, so that this line stands after the headers read before it; a row
  // whose piece is still untold then shows "-". Only the first letter of `type` is looked at: 'b'
  // is a body, anything else skipped bytes.
  bool bytes(const char* type, std::uint64_t offset, std::uint64_t count) override {
    if (!flush_all()) return false;
    return print(std::string(type[0] == 'b' ? "body of " : "skipped ") + counted(count, "byte") +
                 " at offset " + std::to_string(offset) + "\n");
  }

  bool summary(const directory_count&, unsigned, const std::string& text) override {
    return flush_all() && print(text);
  }

  // Shows the rows read before the failure; the reason itself is not printed here.
  void failure(const std::string&) override { flush_all(); }

 private:
  // Each file gets its own heading, held back until its first row, so a file without rows has
  // none. The file's name, and a blank line between files, appear only when there are several.
  bool start(bool first_file) override {
    columns_shown_ = false;
    file_ = escaped(path());
    if (!several_files()) return true;
    return print(std::string(first_file ? "" : "\n") + escaped(input_name(path())) + ":\n");
  }

  bool emit(std::uint64_t offset, std::span<const std::uint8_t> h,
            std::optional<unsigned> piece) override {
    if (!columns_shown_) {
      columns_shown_ = true;
      if (!print(rows_.heading())) return false;
    }
    return print(rows_.row(offset, h, file_, piece));
  }

  text_rows rows_;
  std::string file_;  // the file column's cell
  bool columns_shown_ = false;
};

// RFC 4180: CRLF line ends, a field quoted when it holds a comma, a quote, CR or LF.
class csv_table final : public row_table {
 public:
  using row_table::row_table;

  // Goes to stderr to keep the CSV records free of other lines. Waiting rows need not be flushed,
  // unlike in the text table, as the two streams share no order.
  bool bytes(const char* type, std::uint64_t offset, std::uint64_t count) override {
    return to_stderr(std::string(type[0] == 'b' ? "body of " : "skipped ") +
                     counted(count, "byte") + " at offset " + std::to_string(offset) + "\n");
  }

  bool summary(const directory_count&, unsigned, const std::string& text) override {
    return flush_all() && to_stderr(text);
  }

  void failure(const std::string&) override { flush_all(); }

  // Flushes first, since a waiting row may still write the line of names.
  bool finish() override {
    if (!row_table::finish()) return false;
    // A listing of no file at all still names its columns.
    return names_shown_ || emit_names();
  }

 private:
  // Prints nothing: the names of the columns are written once for the whole output, not for each
  // file.
  bool start(bool) override {
    shown_ = escaped(input_name(path()));
    return true;
  }

  // Skipped bytes and summaries, named after their file when there are several.
  bool to_stderr(const std::string& text) {
    // Built line by line so that each line of a longer text carries the name: with several files,
    // "a\nb\n" from x.pfh becomes "x.pfh: a\nx.pfh: b\n". A last line without a line feed is taken
    // up to the end of the text.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      out += several_files() ? shown_ + ": " : "";
      out.append(text, at, end - at);
      at = end;
    }
    std::fputs(out.c_str(), stderr);
    // A failed write to stderr does not stop the listing.
    return true;
  }

  bool emit_names() {
    names_shown_ = true;
    std::vector<std::string> names;
    // The names as --columns takes them, not the titles of the text view.
    for (const table_column& c : columns()) names.push_back(c.name);
    return print(csv_line(names));
  }

  // Makes one cell for each column, in column order, so that records and names line up. A field
  // the header lacks, or a piece that is not known, gives an empty cell where the text view shows
  // "-".
  bool emit(std::uint64_t offset, std::span<const std::uint8_t> h,
            std::optional<unsigned> piece) override {
    if (!names_shown_ && !emit_names()) return false;
    const header_cells cells(h);
    std::vector<std::string> row;
    row.reserve(columns().size());
    for (const table_column& c : columns()) {
      switch (c.what) {
        case table_column::field: {
          const pfh_item* item = cells.field(c.id);
          row.push_back(item ? plain_value(*item) : "");
          break;
        }
        case table_column::offset:
          row.push_back(std::to_string(offset));
          break;
        case table_column::length:
          row.push_back(std::to_string(h.size()));
          break;
        case table_column::name_ext:
          row.push_back(utf8_or_hex(cells.name_ext()));
          break;
        case table_column::file:
          row.push_back(utf8_or_hex(path()));
          break;
        case table_column::piece:
          row.push_back(piece ? piece_name(*piece) : "");
          break;
      }
    }
    return print(csv_line(row));
  }

  std::string shown_;
  bool names_shown_ = false;
};

}  // namespace

std::optional<list_format> parse_list_format(const cli::arguments& args, std::string& error) {
  const auto format = args.value("format");
  if (!format || *format == "text") return list_format::text;
  if (*format == "json") return list_format::json;
  if (*format == "csv") return list_format::csv;
  if (*format == "html") return list_format::html;
  error = "--format takes 'text', 'json', 'csv' or 'html', not '" + escaped(*format) + "'";
  return std::nullopt;
}

// Null means an error, with `error` set; an empty vector means that no table was asked for, and
// the format's usual view applies. Conflicting options are refused before any default is chosen.
std::optional<std::vector<table_column>> parse_columns(const cli::arguments& args, list_format f,
                                                       bool several_files, std::string& error) {
  const auto given = args.value("columns");
  if (args.has("items") && (f == list_format::csv || f == list_format::html)) {
    error = "--items shows its own view: it cannot be given with --format csv or html";
    return std::nullopt;
  }
  if (given && (args.has("items") || f == list_format::json)) {
    error =
        "--columns chooses the columns of the text, csv and html views: it cannot be given "
        "with --items or --format json";
    return std::nullopt;
  }
  if (!given && (f == list_format::text || f == list_format::json))
    return std::vector<table_column>();  // no table
  if (!given) return default_columns(f, several_files);
  std::vector<table_column> out;
  for (std::size_t at = 0;;) {
    // The last name has no comma after it, so the end of the text stands in for one. For
    // "offset,title" the names end at 6 and at 12, the size, which ends the loop. "offset," leaves
    // an empty name at 7 and is refused.
    const std::size_t comma = std::min(given->find(',', at), given->size());
    const std::string name = given->substr(at, comma - at);
    const auto column = column_named(name);
    if (name.empty()) {
      error = "--columns: a name is missing in '" + escaped(*given) + "' (names are separated by " +
              "single commas); the columns are " + accepted_names();
      return std::nullopt;
    }
    if (!column) {
      error =
          "--columns: unknown column '" + escaped(name) + "'; the columns are " + accepted_names();
      return std::nullopt;
    }
    // A name given twice is kept twice, and the column is shown twice.
    out.push_back(*column);
    if (comma == given->size()) break;
    at = comma + 1;
  }
  return out;
}

std::vector<table_column> default_columns(list_format f, bool several_files) {
  std::vector<table_column> out =
      f == list_format::html
          ? columns_of({"file_number", "name_ext", "file_size", "upload_time", "source",
                        "destination", "title", "keywords", "offset", "length", "piece"})
          : columns_of({"offset", "length", "file_number", "name_ext", "file_size", "upload_time",
                        "title"});
  // The text view needs no file column by default, as text_table names the file above its rows.
  if (several_files && f != list_format::text) out.insert(out.begin(), *column_named("file"));
  return out;
}

std::unique_ptr<table_output> make_text_table(std::vector<table_column> columns,
                                              bool several_files) {
  return std::make_unique<text_table>(std::move(columns), several_files);
}

std::unique_ptr<table_output> make_csv_table(std::vector<table_column> columns,
                                             bool several_files) {
  return std::make_unique<csv_table>(std::move(columns), several_files);
}

// Keeps a view of the header and not a copy, so the header's bytes must outlive this object.
header_cells::header_cells(std::span<const std::uint8_t> h) : header_(h) {
  pfh::each_field_item(h, [&](const pfh_item& item, bool is_field) {
    if (is_field) fields_.push_back(item);
  });
}

// The first field with the id wins. The pointer leads into fields_ and is good only as long as
// this object.
const pfh_item* header_cells::field(pfh_item_id id) const {
  for (const pfh_item& item : fields_)
    if (item.id == id) return &item;
  return nullptr;
}

// The dot depends on the extension alone: "A" and "TXT" give "A.TXT", "A" alone gives "A", and an
// extension without a name gives ".TXT".
std::string header_cells::name_ext() const {
  const auto text = [](const pfh_item* item) {
    if (item == nullptr) return std::string();
    const pfh_value v = pfh::item_value(*item);
    return std::string(reinterpret_cast<const char*>(v.bytes), v.length);
  };
  std::string out = text(field(PFH_ITEM_FILE_NAME));
  const std::string ext = text(field(PFH_ITEM_FILE_EXTENSION));
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::string plain_value(const pfh_item& item) {
  const pfh_value v = pfh::item_value(item);
  switch (v.type) {
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return utf8_or_hex(std::string_view(reinterpret_cast<const char*>(v.bytes), v.length));
    case PFH_VALUE_NUMBER:  // checksums too, as JSON's numbers
      return std::to_string(v.number);
    case PFH_VALUE_UNSET_TIME:
      return "";
    case PFH_VALUE_TIME:
    case PFH_VALUE_BYTES:
      break;
  }
  // What JSON's strings hold for them: the time in ISO 8601 UTC, the hexadecimal pairs.
  return pfh::render_value(item);
}

// A byte that begins no valid sequence is written as \xNN and the reading goes on at the very next
// byte, so one bad byte does not spoil the valid text after it: 41 FF 42 keeps its A and B around
// one escape.
std::string utf8_or_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    if (const std::size_t n = utf8_sequence(bytes.substr(i), cp); n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i++]);
    out += {'\\', 'x', hex_digit(c >> 4u), hex_digit(c)};
  }
  return out;
}

std::string piece_name(unsigned piece) {
  // Room for seven digits: 4 characters before them, 4 after and the final zero make 16. snprintf
  // would cut a longer name short.
  char name[16];
  std::snprintf(name, sizeof name, "KW__%04u.PFH", piece);
  return name;
}

std::string column_title(const table_column& c) {
  if (c.what == table_column::name_ext) return "NAME.EXT";
  // The default text view's titles.
  if (c.name == "file_number") return "NUMBER";
  if (c.name == "file_size") return "SIZE";
  if (c.name == "upload_time") return "UPLOAD";
  std::string out = c.name;
  // Only ASCII letters change, whatever the locale; underscores stay.
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Columns that are not fields have a fixed answer; a field's comes from its kind in the catalogue.
// An id unknown there sorts as text, and any kind other than text, character or time as a number.
column_sort sort_of(const table_column& c) {
  switch (c.what) {
    case table_column::offset:
    case table_column::length:
      return column_sort::number;
    case table_column::name_ext:
    case table_column::file:
    case table_column::piece:
      return column_sort::text;
    case table_column::field:
      break;
  }
  const pfh_item_info* info = pfh_item_info_of(c.id);
  if (info == nullptr) return column_sort::text;
  switch (info->kind) {
    case PFH_KIND_TEXT:
    case PFH_KIND_CHAR:
      return column_sort::text;
    case PFH_KIND_TIME:
      return column_sort::time;
    default:
      return column_sort::number;
  }
}

// The width is the least a cell takes, not a limit: pad() in the text rows leaves a longer value
// whole, and 0 means no padding at all.
column_look look_of(const table_column& c) {
  switch (c.what) {
    case table_column::offset:
      return {10, true};
    case table_column::length:
      return {6, true};
    case table_column::name_ext:
      return {12, false};
    case table_column::piece:
      // As long as a name with four digits, "KW__0003.PFH".
      return {12, false};
    case table_column::file:
      return {0, false};
    case table_column::field:
      break;
  }
  switch (sort_of(c)) {
    case column_sort::number:
      return {10, true};
    case column_sort::time:
      return {20, false};
    case column_sort::text:
      break;
  }
  return {0, false};
}

// Quotes only the cells that need it, doubling each quote inside: a"b becomes "a""b", while an
// empty cell stays empty between its commas.
std::string csv_line(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& s = cells[i];
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
      out += s;
      continue;
    }
    out += '"';
    for (const char ch : s) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out + "\r\n";
}
