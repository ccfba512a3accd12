// pfh list: every header of directory files, one line each or item by item, as text or JSON
// lines, and what header_splitter would make of the same bytes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "arena.h"
#include "commands.h"
#include "follow.h"
#include "held_records.h"
#include "list.h"
#include "list_rows.h"
#include "list_table.h"
#include "order.h"
#include "platform.h"
#include "render.h"
#include "shared_input.h"

namespace {

const cli::option_spec kOptions[] = {
    {"items", nullptr, "show each header item by item instead of as one line"},
    {"sort", "KEY", kSortWords},
    {"reverse", nullptr, "reverse the order of the headers"},
    {"format", "FORMAT", "'text' (the default), 'json' (JSON Lines), 'csv' or 'html' (a page)"},
    {"columns", "NAMES", "the columns of the text, csv and html views, comma-separated"},
    {"follow", nullptr, "list each header appended to FILE as it is complete, until interrupted"},
};

// Large reads: a directory file is read whole.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

struct settings {
  bool items = false;
  bool json = false;
  sort_key sort = sort_key::file_order;
  bool reverse = false;
  bool with_names = false;  // more than one file: each listing starts with its name
  bool quiet = false;       // only counted, for another subcommand: nothing is printed
  // The view of chosen columns, when one is shown; the page sorts the headers itself.
  table_output* table = nullptr;
  bool page = false;
  // No terminal waits for each line: the text view's rows may be handed on in large writes.
  bool gather_rows = false;

  // Sorted or reversed listings keep the headers until the whole file is read.
  bool keeps_headers() const { return !page && (sort != sort_key::file_order || reverse); }
};

// A header kept for a sorted or reversed listing; its bytes are in the arena.
struct entry {
  std::uint64_t offset;
  std::size_t number;  // 1 for the first header of the file, in file order
  const std::uint8_t* bytes;
  std::uint16_t length;
  std::uint32_t key;  // for --sort upload or number
};

// Rendered in sorted order, each kept header is read from memory that left the cache long ago:
// asking for the bytes of one a few places ahead hides most of that wait.
constexpr std::size_t kPrefetchAhead = 8;

void prefetch(const entry& e) {
#if defined(__GNUC__)
  for (std::size_t at = 0; at < e.length; at += 64) __builtin_prefetch(e.bytes + at);
#else
  (void)e;
#endif
}

struct run {
  std::uint64_t offset;
  std::uint64_t count;
};

// The output of one file's listing, in the form the settings ask for. Every call returns false
// once standard output has failed, so that a long listing stops early; main() names the failure.
class listing {
 public:
  listing(const settings& s, const std::string& path)
      : s_(s),
        path_(path),
        shown_(escaped(input_name(path))),
        file_(json_string(path)),
        clean_in_(clean_operand(path)) {}
  listing(const listing&) = delete;
  listing& operator=(const listing&) = delete;
  // Rows still gathered go out before anything that follows.
  ~listing() { flush_rows(); }

  const std::string& shown_name() const { return shown_; }

  // Gathers the text view's rows and the JSON lines into large writes, when the settings allow it
  // and the input is one that nobody waits on, a regular file.
  void gather_rows(bool regular_input) { gather_ = s_.gather_rows && regular_input; }

  // Why the listing failed, when it is quiet.
  const std::string& failed_why() const { return failed_why_; }

  bool start(bool first_file) {
    if (!flush_rows()) return false;
    if (s_.table) return s_.table->begin_file(path_);
    if (s_.quiet || s_.json || !s_.with_names) return true;
    return print(std::string(first_file ? "" : "\n") + shown_ + ":\n");
  }

  bool header(std::size_t number, std::uint64_t offset, std::span<const std::uint8_t> h) {
    if (s_.quiet) return true;
    if (s_.table) return s_.table->header(number, offset, h);
    if (s_.json) {
      if (!gather_) return print(json_header(offset, h));
      char* const at = gathered_room(json_bound(h.size()));
      return at != nullptr && gathered_up_to(put_json_header(at, offset, h));
    }
    if (s_.items) return print(items_view(number, offset, h));
    text_rows& rows = text_rows::default_view();
    if (!columns_shown_) {
      columns_shown_ = true;
      if (!print(rows.heading())) return false;
    }
    if (!gather_) return print(rows.row(offset, h, "", std::nullopt));
    char* const at = gathered_room(rows.room_for(""));
    return at != nullptr && gathered_up_to(rows.put_row(at, offset, h, "", std::nullopt));
  }

  // A run of bytes that is no header: "skipped 8 bytes at offset 0",
  // {"type":"skipped",...,"length":8}, and the like.
  bool bytes_line(const char* type, const char* lead, std::uint64_t offset, std::uint64_t count) {
    if (s_.quiet) return true;
    if (!flush_rows()) return false;
    if (s_.table) return s_.table->bytes(type, offset, count);
    if (s_.json)
      return print(std::string("{\"type\":\"") + type + "\",\"file\":" + file_ + ",\"offset\":" +
                   std::to_string(offset) + ",\"length\":" + std::to_string(count) + "}\n");
    return print(lead + counted(count, "byte") + " at offset " + std::to_string(offset) + "\n");
  }

  bool skipped(std::uint64_t offset, std::uint64_t count) {
    return bytes_line("skipped", "skipped ", offset, count);
  }

  bool body(std::uint64_t offset, std::uint64_t count) {
    return bytes_line("body", "body of ", offset, count);
  }

  // The piece header_splitter puts the header at `offset` in, for the table's piece column.
  bool placed(std::uint64_t offset, std::optional<unsigned> piece) {
    return !s_.table || s_.table->placed(offset, piece);
  }

  bool summary(std::size_t headers, std::size_t long_headers, std::uint64_t skipped_bytes,
               const splitter_view& splitter) {
    if (!flush_rows()) return false;
    if (s_.json) {
      const auto or_null = [&](std::size_t n) {
        return splitter.known ? std::to_string(n) : std::string("null");
      };
      return print("{\"type\":\"summary\",\"file\":" + file_ + ",\"headers\":" +
                   std::to_string(headers) + ",\"skipped_bytes\":" + std::to_string(skipped_bytes) +
                   ",\"splitter_headers\":" + or_null(splitter.copied) +
                   ",\"splitter_other_blocks\":" + or_null(splitter.others) + "}\n");
    }
    directory_count count;
    count.headers = headers;
    count.long_headers = long_headers;
    count.skipped_bytes = skipped_bytes;
    count.splitter = splitter;
    if (s_.table)
      return s_.table->summary(count, splitter.pieces, directory_summary(count, clean_in_));
    return print(directory_summary(count, clean_in_));
  }

  // Names the failure on standard error and, in JSON, in the file's last object.
  void failure(const std::string& why) {
    flush_rows();
    if (s_.quiet) {
      failed_why_ = why;
      return;
    }
    report_error("list", shown_ + ": " + why);
    if (s_.table) s_.table->failure(why);
    if (s_.json) print(json_error(path_, why));
  }

 private:
  static constexpr char kJsonStart[] = "{\"type\":\"header\",\"file\":";

  // Where a row or line of at most `size` bytes is written straight after those gathered, which
  // go out first once the block lacks the room; null when they could not.
  char* gathered_room(std::size_t size) {
    if (gathered_to_ + size > gathered_size_ && !flush_rows()) return nullptr;
    if (!gathered_ || size > gathered_size_) {
      gathered_size_ = std::max(gathered_size_, size);
      gathered_ = std::make_unique<char[]>(gathered_size_);
    }
    return gathered_.get() + gathered_to_;
  }

  // The gathered bytes now end at `end`, within the room asked for.
  bool gathered_up_to(const char* end) {
    gathered_to_ = static_cast<std::size_t>(end - gathered_.get());
    return output_error() == 0;
  }

  bool flush_rows() {
    if (gathered_to_ == 0) return output_error() == 0;
    const bool written = print_block(std::string_view(gathered_.get(), gathered_to_));
    gathered_to_ = 0;
    return written;
  }

  // The most a header's line may take, for a header of `length` bytes.
  std::size_t json_bound(std::size_t length) const {
    // The offset and the length: each a key and at most 20 digits.
    constexpr std::size_t kNumbers = std::string_view(",\"offset\":,\"length\":").size() + 2 * 20;
    return std::string_view(kJsonStart).size() + file_.size() + kNumbers +
           json_fields_bound(length) + (s_.items ? 1 + json_items_bound(length) : 0) + 3;
  }

  // The header's line, in line_.
  std::string_view json_header(std::uint64_t offset, std::span<const std::uint8_t> h) {
    const std::size_t bound = json_bound(h.size());
    if (line_.size() < bound) line_.resize(bound);
    const char* const end = put_json_header(line_.data(), offset, h);
    return std::string_view(line_.data(), static_cast<std::size_t>(end - line_.data()));
  }

  // Writes the header's line at `p`, which has room for json_bound(h.size()) bytes; returns its
  // end.
  char* put_json_header(char* p, std::uint64_t offset, std::span<const std::uint8_t> h) const {
    const auto put = [&p](std::string_view text) {
      std::copy(text.begin(), text.end(), p);
      p += text.size();
    };
    put(kJsonStart);
    put(file_);
    put(",\"offset\":");
    p = std::to_chars(p, p + 20, offset).ptr;
    put(",\"length\":");
    p = std::to_chars(p, p + 20, h.size()).ptr;
    *p++ = ',';
    p = put_json_fields(p, h);
    if (s_.items) {
      *p++ = ',';
      p = put_json_items(p, h);
    }
    put("}\n");
    return p;
  }

  static std::string items_view(std::size_t number, std::uint64_t offset,
                                std::span<const std::uint8_t> h) {
    std::string out = "header " + std::to_string(number) + " at offset " + std::to_string(offset) +
                      ", " + counted(h.size(), "byte") + "\n";
    pfh::each_item(h, [&](const pfh_item& item) {
      const std::string value = render_value(item);
      out += "  " + item_label(item.id) + ":" + (value.empty() ? "" : " " + value) + "\n";
    });
    return out;
  }

  const settings& s_;
  std::string path_;
  std::string shown_;
  std::string file_;
  std::string clean_in_;  // the file as 'pfh clean' would be given it
  std::string failed_why_;
  bool columns_shown_ = false;
  std::string line_;  // the buffer each line is built in
  bool gather_ = false;
  // The rows or JSON lines not yet handed on, which go out in writes of about kReadBuffer bytes,
  // passing stdio's buffer of as much by.
  std::unique_ptr<char[]> gathered_;
  std::size_t gathered_size_ = kReadBuffer;
  std::size_t gathered_to_ = 0;
};

// The size that a leading header gives for the whole file, when that is more than the header:
// how long a pipe must turn out to be for its first header to describe it.
std::optional<std::uint64_t> stated_file_size(const pfh_record& first) {
  if (first.kind != PFH_RECORD_HEADER || first.offset != 0) return std::nullopt;
  const auto size_item = pfh::find_item(pfh::bytes(first), PFH_ITEM_FILE_SIZE);
  if (!size_item) return std::nullopt;
  const auto stated = pfh::number(*size_item);
  if (!stated || *stated <= first.length) return std::nullopt;
  return *stated;
}

// What the listing pass found, and for a sorted or reversed listing what it keeps to show.
struct findings {
  std::size_t headers = 0;
  std::size_t long_headers = 0;  // longer than the splitter copies wherever they lie
  std::uint64_t skipped_bytes = 0;
  std::uint64_t input_length = 0;
  std::vector<entry> kept_headers;
  arena kept;
  std::vector<run> runs;
};

enum class outcome { listed, done, failed };

// Shows a file that is one header and its body, of `size` bytes in all.
outcome header_and_body(listing& out, std::span<const std::uint8_t> h, std::uint64_t size) {
  return out.header(1, 0, h) && out.body(h.size(), size - h.size()) ? outcome::done
                                                                    : outcome::failed;
}

// Shows one record of the listing in file order, or keeps it for a sorted listing.
bool take_record(const settings& s, listing& out, const pfh_record& r, findings& f) {
  if (r.kind == PFH_RECORD_SKIPPED) {
    f.skipped_bytes += r.length;
    if (!s.keeps_headers()) return out.skipped(r.offset, r.length);
    f.runs.push_back({r.offset, r.length});
    return true;
  }
  const std::span<const std::uint8_t> h = pfh::bytes(r);
  ++f.headers;
  if (h.size() > PFH_SPLITTER_LONGEST) ++f.long_headers;
  if (!s.keeps_headers()) return out.header(f.headers, r.offset, h);
  const bool numbered = s.sort == sort_key::upload || s.sort == sort_key::number;
  const std::uint32_t key = numbered ? key_of(h, s.sort) : 0;
  f.kept_headers.push_back(
      {r.offset, f.headers, f.kept.keep(h), static_cast<std::uint16_t>(r.length), key});
  return true;
}

// A pipe whose leading header gives a size larger than itself is one header with its body when
// the input ends at that size, else a directory file. That header reads the same either way and
// is shown at once; the records after it wait, in bounded memory, until the input ends or goes
// past the size.
struct undecided {
  undecided(std::uint64_t size, std::vector<std::uint8_t> header)
      : stated_size(size), first(std::move(header)) {}

  std::uint64_t stated_size;
  std::vector<std::uint8_t> first;  // the leading header
  held_records held;
};

// Reads the input once, listing its headers as they are found (or keeping them for a sorted
// listing) and telling the splitter's count beside. `done` for a file that is one header and its
// body, shown in full.
outcome list_records(const settings& s, listing& out, const streamed_input& in, findings& f,
                     splitter_view& splitter, const input_tap& tap = nullptr) {
  out.gather_rows(in.regular);
  shared_input input(in.stream, in.regular, in.size, tap, flush_output);
  const pfh::directory reader =
      pfh::open_directory(shared_input::read_listing, &input, PFH_RESUME_SEARCHING, kReadBuffer);
  if (!reader) throw std::bad_alloc();
  splitter_count count(input);
  if (s.table)
    count.on_placed([&out](std::uint64_t offset, std::optional<unsigned> piece) {
      return out.placed(offset, piece);
    });
  // Only a listing that shows records as they are found holds any back.
  const bool shown_as_found = !s.quiet && !s.keeps_headers();
  std::optional<undecided> pipe;
  std::string why_not_held;
  bool take_failed = false;  // standard output failed, or what was held could not be read
  // The input went past the stated size: a directory file, whose held records are shown now.
  const auto directory_told = [&] {
    if (!pipe) return true;
    const bool all = pipe->held.release(
        [&](const pfh_record& r) { return take_record(s, out, r, f); }, why_not_held);
    pipe.reset();
    take_failed = !all;
    return all;
  };
  input.after_each_read([&] {
    if (pipe && input.read_up_to() > pipe->stated_size) directory_told();
  });
  const auto failed = [&] {
    if (!why_not_held.empty()) out.failure(why_not_held);
    return outcome::failed;
  };
  pfh_record r;
  for (bool first = true;; first = false) {
    const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
    if (take_failed || !why_not_held.empty()) return failed();
    if (kind == PFH_RECORD_HEADER) count.listed(r.offset, r.length);
    if (kind == PFH_RECORD_ERROR ||
        !count.catch_up(kind == PFH_RECORD_END ? UINT64_MAX : r.offset + r.length)) {
      out.failure("cannot read it: " + last_error());
      return outcome::failed;
    }
    if (first && in.regular && kind == PFH_RECORD_HEADER && r.offset == 0 &&
        pfh_describes_file(r.header, r.length, in.size))
      return header_and_body(out, pfh::bytes(r), in.size);
    if (first && !in.regular)
      if (const auto stated = stated_file_size(r)) {
        if (input.read_up_to() <= *stated)
          pipe.emplace(*stated, std::vector<std::uint8_t>(r.header, r.header + r.length));
        if (!take_record(s, out, r, f)) return outcome::failed;
        continue;
      }
    if (pipe && kind == PFH_RECORD_END &&
        pfh_describes_file(pipe->first.data(), pipe->first.size(), r.offset)) {
      if (!shown_as_found) return header_and_body(out, pipe->first, r.offset);
      return out.body(pipe->first.size(), r.offset - pipe->first.size()) ? outcome::done
                                                                         : outcome::failed;
    }
    if (pipe && (kind == PFH_RECORD_END || r.offset + r.length > pipe->stated_size) &&
        !directory_told())
      return failed();
    if (kind == PFH_RECORD_END) {
      f.input_length = r.offset;
      if (!count.settle()) return outcome::failed;
      splitter = count.view();
      return outcome::listed;
    }
    if (pipe && shown_as_found) {
      if (std::string why = pipe->held.hold(r); !why.empty()) {
        out.failure(why);
        return outcome::failed;
      }
      continue;
    }
    if (!take_record(s, out, r, f)) return outcome::failed;
  }
}

// A sorted or reversed listing, once the whole file was read: the headers, then the skipped runs.
bool show_kept(const settings& s, listing& out, findings& f) {
  std::vector<entry>& headers = f.kept_headers;
  sort_headers(
      headers, s.sort,
      [](const entry& e) { return std::span<const std::uint8_t>(e.bytes, e.length); },
      [](const entry& e) { return e.key; });
  if (s.reverse) std::reverse(headers.begin(), headers.end());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i + kPrefetchAhead < headers.size()) prefetch(headers[i + kPrefetchAhead]);
    const entry& e = headers[i];
    if (!out.header(e.number, e.offset, {e.bytes, e.length})) return false;
  }
  for (const run& r : f.runs)
    if (!out.skipped(r.offset, r.count)) return false;
  return true;
}

// Lists one operand into `out`. False when it could not be listed in full, or holds no header at
// all.
bool list_file(const settings& s, const std::string& path, bool first_file, listing& out) {
  if (!out.start(first_file)) return false;
  streamed_input in;
  if (const std::string why = open_streamed(path, "listed", in); !why.empty()) {
    out.failure(why);
    return false;
  }
  findings f;
  splitter_view splitter;
  switch (list_records(s, out, in, f, splitter)) {
    case outcome::done:
      return true;
    case outcome::failed:
      return false;
    case outcome::listed:
      break;
  }
  if (s.keeps_headers() && !show_kept(s, out, f)) return false;
  if (!out.summary(f.headers, f.long_headers, f.skipped_bytes, splitter)) return false;
  if (f.headers == 0 && f.input_length > 0) {
    out.failure("no PFH header found");
    return false;
  }
  return true;
}

// Lists one operand; when memory runs out, says so as the listing's last line.
bool list_one(const settings& s, const std::string& path, bool first_file) {
  std::optional<listing> out;
  return unless_out_of_memory([&] { return list_file(s, path, first_file, out.emplace(s, path)); },
                              [&] {
                                if (out)
                                  out->failure(kNoMemory);
                                else
                                  report_no_memory("list", escaped(input_name(path)));
                                return false;
                              });
}

// A FILE of --follow, shown in the listing's views as it grows.
class followed final : public followed_listing {
 public:
  followed(const settings& s, const std::string& path) : s_(s), path_(path) {
    out_.emplace(s, path);
  }

  bool record(const pfh_record& r) override { return take_record(s_, *out_, r, f_); }

  void restart() override {
    f_ = findings{};
    out_.emplace(s_, path_);
  }

  // header_splitter's reading, which decides on bytes far ahead, is made once more over the
  // whole file, and told when it saw the same file as the listing.
  bool summary(bool whole) override {
    splitter_view splitter;
    streamed_input in;
    directory_count count;
    if (!whole)
      splitter.why_unknown = "the listing stopped before the end of the file";
    else if (const std::string why = open_streamed(path_, "listed", in); !why.empty())
      splitter.why_unknown = "cannot read it again: " + why;
    else if (const std::string failed = count_directory(in, count); !failed.empty())
      splitter.why_unknown = "cannot read it again: " + failed;
    else if (count.one_file || count.headers != f_.headers ||
             count.skipped_bytes != f_.skipped_bytes)
      splitter.why_unknown = "the file changed while it was read again";
    else
      splitter = count.splitter;
    return out_->summary(f_.headers, f_.long_headers, f_.skipped_bytes, splitter);
  }

  bool banner(bool first) override {
    if (s_.json) return true;
    return print(std::string(first ? "" : "\n") + "==> " + out_->shown_name() + " <==\n");
  }

  void failure(const std::string& why) override { out_->failure(why); }

 private:
  const settings& s_;
  std::string path_;
  std::optional<listing> out_;
  findings f_;
};

int follow_list(const settings& s, std::span<const std::string> operands) {
  std::vector<std::unique_ptr<followed>> owned;
  std::vector<followed_listing*> listings;
  for (const std::string& path : operands) {
    owned.push_back(std::make_unique<followed>(s, path));
    listings.push_back(owned.back().get());
  }
  return follow_files(operands, listings);
}

int run_list(const cli::arguments& args) {
  settings s;
  const auto usage = [](const std::string& message) {
    report_error("list", message + "\nTry 'pfh list --help'.");
    return cli::kUsage;
  };
  if (const auto sort = args.value("sort")) {
    const auto key = parse_sort(*sort);
    if (!key) return usage(sort_refused(escaped(*sort)));
    s.sort = *key;
  }
  std::string format_error;
  const auto format = parse_list_format(args, format_error);
  if (!format) return usage(format_error);
  s.json = *format == list_format::json;
  s.items = args.has("items");
  s.reverse = args.has("reverse");
  const auto columns = parse_columns(args, *format, args.operands.size() > 1, format_error);
  if (!columns) return usage(format_error);
  std::unique_ptr<table_output> table;
  if (*format == list_format::csv)
    table = make_csv_table(*columns, args.operands.size() > 1);
  else if (*format == list_format::html)
    table = make_html_page(*columns, s.sort, s.reverse);
  else if (args.has("columns"))
    table = make_text_table(*columns, args.operands.size() > 1);
  s.table = table.get();
  s.page = *format == list_format::html;
  // CSV ends its lines in CR LF itself, and the page's bytes are UTF-8: neither may be converted.
  if ((*format == list_format::csv || s.page) && !platform_binary_mode(stdout)) {
    report_error("list", "standard output: cannot write bytes to it");
    return cli::kFailure;
  }
  // Without FILE, what is piped in; a terminal would only wait for what is typed.
  static const std::string kStandardInput[] = {"-"};
  std::span<const std::string> operands = args.operands;
  if (operands.empty()) {
    if (platform_is_terminal(stdin)) return usage("missing FILE (standard input is a terminal)");
    operands = kStandardInput;
  }
  if (args.has("follow")) {
    if (std::find(operands.begin(), operands.end(), "-") != operands.end())
      return usage("--follow cannot follow standard input: list a pipe without it");
    if (s.keeps_headers()) return usage("--follow lists in file order: no --sort or --reverse");
    // A table is finished, and a header's piece told, only once its file has been read whole.
    if (s.table) return usage("--follow lists in the text or json view: no --columns, csv or html");
    return follow_list(s, operands);
  }
  // A listing can run to hundreds of megabytes: a large buffer hands it on in few writes. A
  // terminal keeps its line buffering, which shows each line as it is found.
  // Taken from the heap, not the program's image, so that a low memory limit is told as such;
  // never freed, as standard output may be flushed at the very end. Without it, stdio's own.
  if (!platform_is_terminal(stdout)) {
    static char* const buffer = new (std::nothrow) char[kReadBuffer];
    if (buffer != nullptr) std::setvbuf(stdout, buffer, _IOFBF, kReadBuffer);
    s.gather_rows = true;
  }
  s.with_names = operands.size() > 1;
  bool all = true;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    all = list_one(s, operands[i], i == 0) && all;
    if (!print("")) return cli::kFailure;  // standard output failed: the rest would be lost
  }
  if (table && !table->finish()) return cli::kFailure;
  return all ? cli::kSuccess : cli::kFailure;
}

}  // namespace

std::string count_directory(const streamed_input& in, directory_count& out, const input_tap& tap) {
  settings s;
  s.quiet = true;
  listing quiet(s, "");
  findings f;
  switch (list_records(s, quiet, in, f, out.splitter, tap)) {
    case outcome::failed:
      return quiet.failed_why();
    case outcome::done:
      out.one_file = true;
      out.headers = 1;
      return "";
    case outcome::listed:
      break;
  }
  out.headers = f.headers;
  out.long_headers = f.long_headers;
  out.skipped_bytes = f.skipped_bytes;
  return "";
}

std::string clean_operand(const std::string& path) {
  const bool option_like = path.size() > 1 && path[0] == '-';
  return (option_like ? "-- " : "") + shell_word(path);
}

std::string directory_summary(const directory_count& count, const std::string& clean_in) {
  const std::size_t headers = count.headers;
  const splitter_view& splitter = count.splitter;
  std::string out =
      counted(headers, "header") + ", " + counted(count.skipped_bytes, "byte") + " skipped\n";
  if (!splitter.known) {
    out += "header_splitter's count cannot be told: " + splitter.why_unknown + "\n";
  } else {
    if (splitter.copied < headers)
      out += "header_splitter would copy " + std::to_string(splitter.copied) + " of " +
             (headers == 1 ? "this 1 header" : "these " + std::to_string(headers) + " headers") +
             "; 'pfh clean " + clean_in + " OUT' writes them " +
             (count.long_headers == 0
                  ? std::string("all back to back\n")
                  : "back to back, less those of the " + counted(count.long_headers, "header") +
                        " over " + std::to_string(PFH_SPLITTER_LONGEST) +
                        " bytes that the splitter would still not copy\n");
    if (splitter.others > 0)
      out += "header_splitter would also copy " + counted(splitter.others, "block") +
             " from inside the listed headers as separate headers\n";
  }
  return out;
}

const cli::command_spec kListCommand{
    "list",
    "[FILE...]",
    "list the headers of directory files, or the header of any PFH file",
    "Reads each FILE ('-' for standard input; pipes and FIFOs too) as a directory file,\n"
    "headers back to back, and lists every complete header in it; without FILE, standard\n"
    "input unless it is a terminal (then the usage, status 2). Bytes that form no header,\n"
    "at the start, between headers or at the end, are reported as skipped, with their offset\n"
    "and count, and the search goes on at the next byte, so no header after them is lost.\n"
    "With more than one FILE, each file's listing starts with its name.\n"
    "\n"
    "Views: one line per header (offset, length, file number, name.ext, size, upload time\n"
    "and title, under a line of column names; '-' for an item the header lacks), or with\n"
    "--items the offset and length of each header and then one line per item. Sizes and\n"
    "numbers are decimal, checksums 0x and four hexadecimal digits, times ISO 8601 UTC\n"
    "('unset' for 0), texts without trailing blanks, escaped; an unknown item or one of a\n"
    "length its kind does not take shows its bytes in hexadecimal.\n"
    "\n"
    "Each file's listing ends with a summary, \"152 headers, 8 bytes skipped\". Every file is\n"
    "also read the way header_splitter reads PFHDIR.PFH, which after such bytes goes on only\n"
    "in steps of 256 bytes: when it would copy fewer of the headers, the summary says how\n"
    "many, before a split loses the rest ('pfh clean IN OUT' writes them back to back, all\n"
    "but headers over 32512 bytes the splitter would still not copy, which it then counts).\n"
    "Both readings are made in one pass, so a pipe's headers are shown as they arrive (of a\n"
    "regular file, the bytes from where the two readings part are read a second time); when\n"
    "memory for the second runs out, the summary says that the splitter's count cannot be\n"
    "told.\n"
    "\n"
    "A file whose leading header gives the file's own size (as 'pfh fix' stores it), and\n"
    "which is longer than that header, is listed as that header and \"body of N bytes at\n"
    "offset M\", without a summary. From a pipe that header is shown at once and what\n"
    "follows it once the pipe ends at that size or goes past it (held meanwhile in a\n"
    "temporary file beyond a few megabytes).\n"
    "\n"
    "Sorting: --sort upload or --sort number puts the largest upload time or file number\n"
    "first (a header without the item, or with one wider than 4 bytes, counts as 0; an\n"
    "id-0 item ends the search for it), --sort name orders by the header's name.ext in byte\n"
    "order, and --sort offset keeps file order; headers of equal keys stay in file order.\n"
    "--reverse turns the order around. A sorted or reversed listing shows the skipped bytes\n"
    "after the headers; the header numbers of --items stay those of file order.\n"
    "\n"
    "Following: --follow lists what each FILE holds, then waits and lists each header\n"
    "appended to it once the header is complete, as 'tail -F' follows a log; a partial header\n"
    "at the end waits for its rest. A file cut shorter is listed again from its start, and a\n"
    "new file renamed onto the name is followed from its start; standard error says so.\n"
    "SIGINT or SIGTERM (Ctrl+C) ends the listing with each file's summary, status 0, for\n"
    "which header_splitter's reading is made once more over the whole file (when the file\n"
    "changed meanwhile, or the listing had not reached its end, the summary says that its\n"
    "count cannot be told); standard output closed by its reader ends it at once, status 0.\n"
    "Each line is handed on as it is written.\n"
    "With several FILEs a line \"==> FILE <==\" comes before lines of another file than the\n"
    "last (in JSON the \"file\" member tells). FILE is read as a directory file; '-', --sort\n"
    "and --reverse are usage errors with --follow (a pipe is followed by listing it), and so\n"
    "are --columns and --format csv or html.\n"
    "\n"
    "--format json prints JSON Lines, one object a line, as the file is read, each with a\n"
    "\"type\" (F is the FILE as given):\n"
    "  {\"type\":\"header\",\"file\":F,\"offset\":N,\"length\":N,\"fields\":{...},\n"
    "   \"other_items\":[...]}\n"
    "      fields: the header's items by field name (file_number, title, upload_time, ...),\n"
    "      each the first of its id whose length its kind takes: numbers (checksums too)\n"
    "      as numbers, texts as strings without trailing blanks, times as ISO 8601 UTC\n"
    "      strings ending in Z, unset times as null, mbl_message_type a one-character\n"
    "      string. other_items: the other items ({\"id\":N,\"data\":\"hex of the data\"}: ids\n"
    "      the catalogue lacks, lengths the kind does not take, repeated ids, id-0 items\n"
    "      with data) in header order, absent when there are none. With --items, also\n"
    "      \"items\": every item in header order as {\"id\":N,\"data\":\"hex\"} (the terminator\n"
    "      left out), from which the header is rebuilt byte for byte.\n"
    "  {\"type\":\"skipped\",\"file\":F,\"offset\":N,\"length\":N}  bytes that form no header\n"
    "  {\"type\":\"body\",\"file\":F,\"offset\":N,\"length\":N}  the body, after the one header\n"
    "      of such a file\n"
    "  {\"type\":\"summary\",\"file\":F,\"headers\":N,\"skipped_bytes\":N,\"splitter_headers\":N,\n"
    "   \"splitter_other_blocks\":N}  at the end of a directory file; splitter_headers: how\n"
    "      many of the headers header_splitter would copy; splitter_other_blocks: blocks\n"
    "      it would copy as headers that start inside them; both null when not told\n"
    "  {\"type\":\"error\",\"file\":F,\"error\":\"reason\"}  last, when a file could not be\n"
    "      listed in full or holds no header\n"
    "A string whose bytes are not valid UTF-8 (a text, a file name) is {\"bytes\":\"BASE64\"}\n"
    "instead. jq -r 'select(.type==\"header\") | .fields.title' prints the titles.\n"
    "\n"
    "--columns NAMES (comma-separated) chooses the columns of the text, csv and html views:\n"
    "the field names of \"fields\" above, and offset, length, name_ext (name.ext as the text\n"
    "view shows it), file (the FILE) and piece (the piece header_splitter would copy the\n"
    "header into, KW__0000.PFH and on; empty or '-' for none). The default: the text view's\n"
    "columns, for csv led by file with several FILEs; for html number, name.ext, size,\n"
    "upload time, source, destination, title, keywords, offset, length and piece, led by\n"
    "file with several FILEs. An unknown name is a usage error, and so is --columns with\n"
    "--items or --format json.\n"
    "\n"
    "--format csv prints the table as CSV (RFC 4180): CRLF line ends, a field in quotes when\n"
    "it holds a comma, a quote, CR or LF, a quote as two; a first row of column names, then\n"
    "one row per header. Values as the JSON view gives them (numbers and checksums in decimal,\n"
    "times in ISO 8601 UTC, texts as their bytes, line ends too), bytes that are not valid\n"
    "UTF-8 as \\xNN; an item the header lacks or an unset time leaves the field empty. The\n"
    "skipped bytes and the summary go to standard error.\n"
    "\n"
    "--format html prints one page for a browser, written as the files are read: a summary per\n"
    "file and a table of the headers and skipped bytes, of which it draws only the rows in\n"
    "view. A click on a column sorts by it (numbers as numbers, times as times, texts in byte\n"
    "order, equal keys in file order; again to reverse), --sort and --reverse giving the first\n"
    "order; a box keeps the rows that contain what is typed in it, whatever its case; a click\n"
    "on a row, or Enter, shows each item's id, name, data and value and the header's bytes;\n"
    "the arrow keys, Page Up and Down, Home and End move between the rows, Escape closes the\n"
    "details.\n"
    "The page asks for nothing from the network (its policy allows no request), and shows every\n"
    "text from a file as text, never as markup.\n"
    "\n"
    "Exit status 0 when every file was listed. An empty file lists 0 headers with status 0;\n"
    "a file that holds bytes but no header at all lists them as skipped, and status 1 (\"no\n"
    "PFH header found\"). Status 1 too for a file that cannot be read, and for a folder or a\n"
    "device, which are refused before anything is read.\n",
    kOptions,
    0,
    SIZE_MAX,
    run_list,
};
