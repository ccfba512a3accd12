// pfh list --format html: one page that holds the listing as JSON and shows it with its own
// script, written as the files are read. The page asks for nothing from the network, and every
// text from a file reaches it only as JSON inside a data block, which no browser runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "list_cells.h"
#include "list_page.h"
#include "list_table.h"
#include "render.h"

namespace {

// JSON made safe inside <script type="application/json">: no '<' can end the block or open a
// comment, and no '>' or '&' is left either. They stand only inside strings, where \u escapes
// mean the same characters. The line and paragraph separators are already escaped.
void append_data(std::string& out, std::string_view json) {
  for (const char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
}

const char* sort_name(column_sort s) {
  switch (s) {
    case column_sort::number:
      return "number";
    case column_sort::time:
      return "time";
    case column_sort::text:
      break;
  }
  return "text";
}

// Records are written in blocks of about this many bytes, each one JSON array: the browser
// parses each as it comes, and none grows without end.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

class html_page final : public table_output {
 public:
  html_page(std::vector<table_column> columns, sort_key sort, bool reverse)
      : columns_(std::move(columns)), sort_(sort), reverse_(reverse) {}

  bool begin_file(const std::string& path) override {
    if (!started_ && !start()) return false;
    last_piece_.reset();
    std::string r = "{\"file\":";
    append_json_string(r, path);
    r += '}';
    return record(r);
  }

  bool header(std::size_t number, std::uint64_t offset, std::span<const std::uint8_t> h) override {
    std::string r;
    r.reserve(128 + 4 * h.size());
    r += "{\"n\":";
    r += std::to_string(number);
    r += ",\"offset\":";
    r += std::to_string(offset);
    r += ",\"length\":";
    r += std::to_string(h.size());
    if (sort_ == sort_key::name) {
      // The name's bytes in hexadecimal, which compare as the bytes do.
      r += ",\"k\":\"";
      for (const char c : name_key(h)) {
        r += hex_digit(static_cast<unsigned char>(c) >> 4);
        r += hex_digit(static_cast<unsigned char>(c));
      }
      r += '"';
    } else if (sort_ != sort_key::file_order) {
      r += ",\"k\":" + std::to_string(key_of(h, sort_));
    }
    r += ',';
    append_json_fields(r, h);
    // Which of the items, in the order --items gives them, are not fields, by their place: the
    // page shows a value beside each other one. An item is told by where its data lie; both
    // walks go in header order.
    fields_.clear();
    pfh::each_field_item(h, [&](const pfh_item& item, bool is_field) {
      if (is_field) fields_.push_back(item.data);
    });
    std::string others;
    std::size_t at = 0, field = 0;
    pfh::each_item(h, [&](const pfh_item& item) {
      if (field < fields_.size() && fields_[field] == item.data)
        ++field;
      else
        others += (others.empty() ? "" : ",") + std::to_string(at);
      ++at;
    });
    if (!others.empty()) r += ",\"x\":[" + others + "]";
    r += ",\"b\":\"";
    r += base64({reinterpret_cast<const char*>(h.data()), h.size()});
    r += "\"}";
    return record(r);
  }

  // Pieces as runs: a copied header is in the piece of the last run that starts at or before it.
  bool placed(std::uint64_t offset, std::optional<unsigned> piece) override {
    if (!piece) return record("{\"unplaced\":" + std::to_string(offset) + "}");
    if (last_piece_ == piece) return true;
    last_piece_ = piece;
    return record("{\"piece\":" + std::to_string(*piece) + ",\"from\":" + std::to_string(offset) +
                  "}");
  }

  bool bytes(const char* type, std::uint64_t offset, std::uint64_t count) override {
    return record(std::string("{\"type\":\"") + type + "\",\"offset\":" + std::to_string(offset) +
                  ",\"length\":" + std::to_string(count) + "}");
  }

  bool summary(const directory_count& count, unsigned pieces, const std::string& text) override {
    const auto or_null = [&](std::size_t n) {
      return count.splitter.known ? std::to_string(n) : std::string("null");
    };
    std::string r = "{\"summary\":";
    append_json_string(r, text);
    r += ",\"headers\":" + std::to_string(count.headers) +
         ",\"skipped_bytes\":" + std::to_string(count.skipped_bytes) +
         ",\"splitter_headers\":" + or_null(count.splitter.copied) +
         ",\"splitter_other_blocks\":" + or_null(count.splitter.others) +
         ",\"pieces\":" + or_null(pieces) + "}";
    return record(r);
  }

  void failure(const std::string& why) override {
    std::string r = "{\"error\":";
    append_json_string(r, why);
    record(r + "}");
  }

  bool finish() override {
    if (!started_ && !start()) return false;
    if (!end_block()) return false;
    return print(kPageEnd);
  }

 private:
  bool start() {
    started_ = true;
    std::string meta = "{\"columns\":[";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const table_column& c = columns_[i];
      if (i > 0) meta += ',';
      meta += "{\"name\":\"" + c.name + "\",\"title\":\"" + column_title(c) + "\",\"what\":\"";
      meta += c.what == table_column::field ? "field" : c.name;
      meta += "\",\"sort\":\"" + std::string(sort_name(sort_of(c))) + "\"}";
    }
    meta += "],\"sort\":";
    meta += sort_ == sort_key::upload   ? "\"upload_time\""
            : sort_ == sort_key::number ? "\"file_number\""
            : sort_ == sort_key::name   ? "\"name_ext\""
                                        : "null";
    meta += reverse_ ? ",\"reverse\":true" : ",\"reverse\":false";
    meta += ",\"items\":{";
    bool first = true;
    for (const pfh_item_info& row : pfh_catalogue) {
      if (row.id < 0) continue;
      const auto id = static_cast<pfh_item_id>(row.id);
      const char* field = pfh_field_name(id);
      meta += first ? "\"" : ",\"";
      first = false;
      meta += std::to_string(id) + "\":[";
      append_json_string(meta, row.label);
      meta += ",";
      meta += field ? json_string(field) : "null";
      meta += "]";
    }
    meta += "}}";
    std::string out(kPageStart);
    out += "<script type=\"application/json\" id=\"pfh-meta\">";
    append_data(out, meta);
    out += "</script>\n";
    return print(out);
  }

  bool record(const std::string& json) {
    block_ += block_.empty() ? "<script type=\"application/json\" class=\"pfh-rows\">[" : ",\n";
    append_data(block_, json);
    return block_.size() < kBlockBytes || end_block();
  }

  bool end_block() {
    if (block_.empty()) return true;
    block_ += "]</script>\n";
    const bool ok = print(block_);
    block_.clear();
    return ok;
  }

  std::vector<table_column> columns_;
  sort_key sort_;
  bool reverse_;
  bool started_ = false;
  std::string block_;
  std::optional<unsigned> last_piece_;
  std::vector<const std::uint8_t*> fields_;  // of the header being written, kept for its room
};

}  // namespace

std::unique_ptr<table_output> make_html_page(std::vector<table_column> columns, sort_key sort,
                                             bool reverse) {
  return std::make_unique<html_page>(std::move(columns), sort, reverse);
}
