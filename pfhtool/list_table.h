// The views of pfh list that show its headers as a table of chosen columns: text columns, CSV and
// a page for a browser. pfh list reads the files and hands each of them what it finds, in order.
#ifndef PFHTOOL_LIST_TABLE_H
#define PFHTOOL_LIST_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "list.h"
#include "order.h"

enum class list_format { text, json, csv, html };

// The format that --format names for pfh list; nullopt with `error` set for any other value.
std::optional<list_format> parse_list_format(const cli::arguments& args, std::string& error);

// A column of the table: a field by its id, or one of the other columns.
struct table_column {
  enum kind { field, offset, length, name_ext, file, piece };
  kind what;
  pfh_item_id id = 0;  // of a field
  std::string name;    // as --columns names it
};

// The columns that --columns names, in its order, or without it the default of CSV and the page
// (led by the file's with several files), and none for the text and JSON views; nullopt with
// `error` set, naming the accepted names, for an unknown name, and for --columns where the view
// has no columns.
std::optional<std::vector<table_column>> parse_columns(const cli::arguments& args, list_format f,
                                                       bool several_files, std::string& error);

// The columns of a view without --columns: the text view's (its one-line-per-header view), for
// CSV the same led by the file's with several files, for the page its own.
std::vector<table_column> default_columns(list_format f, bool several_files);

// One table view over all the files of a listing. Every call but failure() returns false once
// standard output has failed.
class table_output {
 public:
  virtual ~table_output() = default;
  virtual bool begin_file(const std::string& path) = 0;
  // A header, in the order of the listing; `number` counts them in file order from 1.
  virtual bool header(std::size_t number, std::uint64_t offset,
                      std::span<const std::uint8_t> h) = 0;
  // The piece header_splitter copies the header at `offset` into (0 for KW__0000.PFH), or
  // nullopt when it would not copy it. Told of every header of the current file in file order,
  // before its summary, once the splitter's reading has passed it; may come before header() in
  // a sorted listing.
  virtual bool placed(std::uint64_t offset, std::optional<unsigned> piece) = 0;
  // A run of bytes that is no header: `type` "skipped", or "body" after the one header of a file
  // that it describes.
  virtual bool bytes(const char* type, std::uint64_t offset, std::uint64_t count) = 0;
  // The end of a directory file: its count, the pieces the splitter would make, and the text
  // view's summary of it.
  virtual bool summary(const directory_count& count, unsigned pieces, const std::string& text) = 0;
  // The file could not be listed in full; already reported on standard error.
  virtual void failure(const std::string& why) = 0;
  // After the last file.
  virtual bool finish() = 0;
};

// Text columns, CSV (skipped bytes and summaries on standard error) and the page.
std::unique_ptr<table_output> make_text_table(std::vector<table_column> columns,
                                              bool several_files);
std::unique_ptr<table_output> make_csv_table(std::vector<table_column> columns, bool several_files);
std::unique_ptr<table_output> make_html_page(std::vector<table_column> columns, sort_key sort,
                                             bool reverse);

#endif  // PFHTOOL_LIST_TABLE_H
