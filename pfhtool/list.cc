// pfh list: every header of directory files, one line each or item by item, as text or JSON
// lines, and what header_splitter would make of the same bytes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "platform.h"
#include "render.h"

namespace {

const cli::option_spec kOptions[] = {
    {"items", nullptr, "show each header item by item instead of as one line"},
    {"sort", "KEY", "'upload' or 'number' (largest first), or 'offset'"},
    {"reverse", nullptr, "reverse the order of the headers"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object a line"},
};

// Large reads: a directory file is read whole, often twice.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

enum class sort_key { file_order, upload, number };

struct settings {
  bool items = false;
  bool json = false;
  sort_key sort = sort_key::file_order;
  bool reverse = false;
  bool with_names = false;  // more than one file: each listing starts with its name

  // Sorted or reversed listings keep the headers until the whole file is read.
  bool keeps_headers() const { return sort != sort_key::file_order || reverse; }
};

// A header kept for a sorted or reversed listing; its bytes are in the arena.
struct entry {
  std::uint64_t offset;
  std::size_t number;  // 1 for the first header of the file, in file order
  const std::uint8_t* bytes;
  std::uint16_t length;
  std::uint32_t key;
};

// The kept headers' bytes, in blocks that never move: one growing array would copy them all
// whenever it grew, and hold both copies meanwhile.
class arena {
 public:
  const std::uint8_t* keep(std::span<const std::uint8_t> h) {
    if (blocks_.empty() || kBlock - used_ < h.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
      used_ = 0;
    }
    std::uint8_t* at = blocks_.back().get() + used_;
    std::copy(h.begin(), h.end(), at);
    used_ += h.size();
    return at;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static_assert(kBlock >= PFH_MAX_HEADER_SIZE);
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t used_ = 0;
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

// Where the listed headers lie, in file order, for the comparison with the splitter's reading:
// each header's length, and the offset of each one that does not start where the one before it
// ended (after skipped bytes). Two bytes a header, so that an unsorted listing's memory hardly
// grows with the file.
class positions {
 public:
  void add(std::uint64_t offset, std::uint16_t length) {
    if (offset != end_) jumps_.push_back({lengths_.size(), offset});
    lengths_.push_back(length);
    end_ = offset + length;
  }
  std::size_t size() const { return lengths_.size(); }

  // Walks the headers in file order.
  class cursor {
   public:
    explicit cursor(const positions& p) : p_(p) { settle(); }
    bool done() const { return i_ >= p_.lengths_.size(); }
    std::uint64_t offset() const { return offset_; }
    std::uint16_t length() const { return p_.lengths_[i_]; }
    void next() {
      offset_ += p_.lengths_[i_++];
      settle();
    }

   private:
    void settle() {
      if (jump_ < p_.jumps_.size() && p_.jumps_[jump_].index == i_)
        offset_ = p_.jumps_[jump_++].offset;
    }
    const positions& p_;
    std::size_t i_ = 0;
    std::size_t jump_ = 0;
    std::uint64_t offset_ = 0;
  };

 private:
  struct jump {
    std::size_t index;
    std::uint64_t offset;
  };
  std::vector<std::uint16_t> lengths_;
  std::vector<jump> jumps_;
  std::uint64_t end_ = 0;
};

struct run {
  std::uint64_t offset;
  std::uint64_t count;
};

// How header_splitter would copy the same bytes: which of the listed headers it copies as they
// are, and how many blocks it would copy as headers that start inside them.
struct splitter_view {
  bool known = false;
  std::string why_unknown;
  std::size_t copied = 0;
  std::size_t others = 0;
};

std::uint32_t key_of(std::span<const std::uint8_t> header, sort_key key) {
  const pfh_item_id id = key == sort_key::upload ? PFH_ITEM_UPLOAD_TIME : PFH_ITEM_FILE_NUMBER;
  const auto item = pfh::find_item(header, id);
  return item ? pfh::number(*item).value_or(0) : 0;
}

std::string cell(std::span<const std::uint8_t> header, pfh_item_id id) {
  const auto item = pfh::find_item(header, id);
  return item ? render_value(*item) : "-";
}

std::string padded_left(const std::string& s, std::size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string padded_right(const std::string& s, std::size_t width) {
  return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

// Fixed widths, so that lines can be printed as the headers are found: a wider value moves the
// rest of its line instead.
std::string row(const std::string& offset, const std::string& length, const std::string& number,
                const std::string& name, const std::string& size, const std::string& upload,
                const std::string& title) {
  std::string line = padded_left(offset, 10) + " " + padded_left(length, 6) + " " +
                     padded_left(number, 10) + " " + padded_right(name, 12) + " " +
                     padded_left(size, 10) + " " + padded_right(upload, 20) + " " + title;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string name_and_extension(std::span<const std::uint8_t> header) {
  const auto name = pfh::find_item(header, PFH_ITEM_FILE_NAME);
  const auto extension = pfh::find_item(header, PFH_ITEM_FILE_EXTENSION);
  std::string out = name ? render_value(*name) : "";
  const std::string ext = extension ? render_value(*extension) : "";
  if (!ext.empty()) out += "." + ext;
  return out.empty() ? "-" : out;
}

// The output of one file's listing, in the form the settings ask for. Every call returns false
// once standard output has failed, so that a long listing stops early; main() names the failure.
class listing {
 public:
  listing(const settings& s, const std::string& path)
      : s_(s),
        shown_(escaped(input_name(path))),
        file_(json_string(path)),
        clean_in_(shell_word(path)) {}

  const std::string& shown_name() const { return shown_; }

  bool start(bool first_file) {
    if (s_.json || !s_.with_names) return true;
    return print(std::string(first_file ? "" : "\n") + shown_ + ":\n");
  }

  bool header(std::size_t number, std::uint64_t offset, std::span<const std::uint8_t> h) {
    if (s_.json) return print(json_header(offset, h));
    if (s_.items) return print(items_view(number, offset, h));
    if (!columns_shown_) {
      columns_shown_ = true;
      if (!print(row("OFFSET", "LENGTH", "NUMBER", "NAME.EXT", "SIZE", "UPLOAD", "TITLE")))
        return false;
    }
    return print(row(std::to_string(offset), std::to_string(h.size()),
                     cell(h, PFH_ITEM_FILE_NUMBER), name_and_extension(h),
                     cell(h, PFH_ITEM_FILE_SIZE), cell(h, PFH_ITEM_UPLOAD_TIME),
                     cell(h, PFH_ITEM_TITLE)));
  }

  // A run of bytes that is no header: "skipped 8 bytes at offset 0", {"skipped":8}, and the like.
  bool bytes_line(const char* key, const char* lead, std::uint64_t offset, std::uint64_t count) {
    if (s_.json)
      return print("{\"file\":" + file_ + ",\"offset\":" + std::to_string(offset) + ",\"" + key +
                   "\":" + std::to_string(count) + "}\n");
    return print(lead + counted(count, "byte") + " at offset " + std::to_string(offset) + "\n");
  }

  bool skipped(std::uint64_t offset, std::uint64_t count) {
    return bytes_line("skipped", "skipped ", offset, count);
  }

  bool body(std::uint64_t offset, std::uint64_t count) {
    return bytes_line("body", "body of ", offset, count);
  }

  bool summary(std::size_t headers, std::uint64_t skipped_bytes, const splitter_view& splitter) {
    if (s_.json) {
      const auto or_null = [&](std::size_t n) {
        return splitter.known ? std::to_string(n) : std::string("null");
      };
      return print("{\"file\":" + file_ + ",\"headers\":" + std::to_string(headers) +
                   ",\"skipped_bytes\":" + std::to_string(skipped_bytes) +
                   ",\"splitter_headers\":" + or_null(splitter.copied) +
                   ",\"splitter_other_blocks\":" + or_null(splitter.others) + "}\n");
    }
    std::string out =
        counted(headers, "header") + ", " + counted(skipped_bytes, "byte") + " skipped\n";
    if (!splitter.known) {
      out += "header_splitter's count cannot be told: " + splitter.why_unknown + "\n";
    } else {
      if (splitter.copied < headers)
        out += "header_splitter would copy " + std::to_string(splitter.copied) + " of " +
               (headers == 1 ? "this 1 header" : "these " + std::to_string(headers) + " headers") +
               "; 'pfh clean " + clean_in_ + " OUT' writes them all back to back\n";
      if (splitter.others > 0)
        out += "header_splitter would also copy " + counted(splitter.others, "block") +
               " from inside the listed headers as separate headers\n";
    }
    return print(out);
  }

  // Names the failure on standard error and, in JSON, in the file's last object.
  void failure(const std::string& why) {
    report_error("list", shown_ + ": " + why);
    if (s_.json) print("{\"file\":" + file_ + ",\"error\":" + json_string(why) + "}\n");
  }

 private:
  std::string json_header(std::uint64_t offset, std::span<const std::uint8_t> h) const {
    std::string out;
    out.reserve(64 + 4 * h.size());
    out += "{\"file\":" + file_ + ",\"offset\":" + std::to_string(offset) +
           ",\"length\":" + std::to_string(h.size()) + ",\"items\":[";
    bool first = true;
    pfh::each_item(h, [&](const pfh_item& item) {
      out += first ? "{\"id\":" : ",{\"id\":";
      out += std::to_string(item.id);
      out += ",\"name\":";
      out += json_name(item.id);
      out += ",\"data\":\"";
      out += hex_digits(pfh::data(item));
      out += "\",\"value\":";
      out += json_value(item);
      out += '}';
      first = false;
    });
    out += "]}\n";
    return out;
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
  std::string shown_;
  std::string file_;
  std::string clean_in_;  // the file as 'pfh clean' would be given it
  bool columns_shown_ = false;
};

// The input of one operand, read from its start: a regular file, or a copy of a pipe in a
// temporary file, which can be read twice; or the pipe itself when no copy could be made.
struct input {
  std::FILE* stream = nullptr;
  unique_file owned;
  bool seekable = false;
  bool size_known = false;
  std::uint64_t size = 0;
  std::string why_not_seekable;
};

// Copies the pipe into a temporary file. Empty on success, else the reason; `no_copy` tells that
// not even an empty copy could be had, so that the pipe can still be read as it is.
std::string copy_of_pipe(std::FILE* pipe, input& in, bool& no_copy) {
  unique_file copy(std::tmpfile());
  no_copy = !copy;
  if (!copy) return last_error();
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, copy.get()) != n)
      return "cannot keep a copy of it to read twice: " + last_error();
    total += n;
    if (n < buffer.size()) {
      if (std::ferror(pipe)) return "cannot read it: " + last_error();
      break;
    }
  }
  if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0)
    return "cannot keep a copy of it to read twice: " + last_error();
  in.owned = std::move(copy);
  in.stream = in.owned.get();
  in.seekable = true;
  in.size_known = true;
  in.size = total;
  return "";
}

// Opens the operand: empty on success, else why it cannot be listed.
std::string open_input(const std::string& path, input& in) {
  const char* const not_listable = "cannot be listed: not a regular file or a pipe";
  if (path == "-") {
    if (!platform_binary_mode(stdin)) return "cannot read it as bytes";
    in.stream = stdin;
  } else {
    // Looked at before opening, so that a device is never opened.
    if (platform_path_kind(path.c_str()) == file_kind::other) return not_listable;
    in.owned.reset(std::fopen(path.c_str(), "rb"));
    if (!in.owned) return "cannot open it: " + last_error();
    in.stream = in.owned.get();
  }
  std::uint64_t size = 0;
  switch (platform_stream_kind(in.stream, &size)) {
    case file_kind::regular:
      in.seekable = true;
      in.size_known = true;
      in.size = size;
      return "";
    case file_kind::other:
      return not_listable;
    case file_kind::pipe:
    case file_kind::unknown:
      break;
  }
  bool no_copy = false;
  const std::string why = copy_of_pipe(in.stream, in, no_copy);
  if (why.empty() || !no_copy) return why;
  in.why_not_seekable = "no copy of the pipe could be made to read it twice (" + why + ")";
  return "";
}

// Reads the whole input the way header_splitter does and compares its headers with the listed
// ones.
splitter_view as_splitter(std::FILE* f, const positions& listed, std::string& error) {
  splitter_view view;
  const pfh::directory reader = pfh::open_directory(f, PFH_RESUME_AS_SPLITTER, kReadBuffer);
  if (!reader) throw std::bad_alloc();
  positions::cursor i(listed);
  pfh_record r;
  for (;;) {
    const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
    if (kind == PFH_RECORD_END) break;
    if (kind == PFH_RECORD_ERROR) {
      error = "cannot read it: " + last_error();
      return view;
    }
    if (kind != PFH_RECORD_HEADER) continue;
    while (!i.done() && i.offset() < r.offset) i.next();
    if (!i.done() && i.offset() == r.offset && i.length() == r.length)
      ++view.copied;
    else
      ++view.others;
  }
  view.known = true;
  return view;
}

// A file whose leading header gives the file's own size, and which is longer than that header,
// is a header with a body, not a directory file.
bool is_header_and_body(const input& in, const pfh_record& first) {
  return in.size_known && first.kind == PFH_RECORD_HEADER && first.offset == 0 &&
         pfh_describes_file(first.header, first.length, in.size) != 0;
}

// Lists one operand into `out`. False when it could not be listed in full, or holds no header at
// all.
bool list_file(const settings& s, const std::string& path, bool first_file, listing& out) {
  if (!out.start(first_file)) return false;
  input in;
  if (const std::string why = open_input(path, in); !why.empty()) {
    out.failure(why);
    return false;
  }
  std::fpos_t start{};
  if (in.seekable && std::fgetpos(in.stream, &start) != 0) {
    in.seekable = false;
    in.why_not_seekable = "its start cannot be found again (" + last_error() + ")";
  }

  positions listed;
  std::vector<entry> headers;  // kept for a sorted listing, as are their bytes and the runs
  arena kept;
  std::vector<run> runs;
  std::uint64_t skipped_bytes = 0;
  std::uint64_t input_length = 0;
  const pfh::directory reader = pfh::open_directory(in.stream, PFH_RESUME_SEARCHING, kReadBuffer);
  if (!reader) throw std::bad_alloc();
  pfh_record r;
  for (bool first = true;; first = false) {
    const pfh_record_kind kind = pfh_directory_next(reader.get(), &r);
    if (first && is_header_and_body(in, r))
      return out.header(1, 0, pfh::bytes(r)) && out.body(r.length, in.size - r.length);
    if (kind == PFH_RECORD_END) {
      input_length = r.offset;
      break;
    }
    if (kind == PFH_RECORD_ERROR) {
      out.failure("cannot read it: " + last_error());
      return false;
    }
    if (kind == PFH_RECORD_SKIPPED) {
      skipped_bytes += r.length;
      if (s.keeps_headers())
        runs.push_back({r.offset, r.length});
      else if (!out.skipped(r.offset, r.length))
        return false;
      continue;
    }
    const std::span<const std::uint8_t> h = pfh::bytes(r);
    const auto length = static_cast<std::uint16_t>(r.length);
    listed.add(r.offset, length);
    if (s.keeps_headers()) {
      const std::uint32_t key = s.sort != sort_key::file_order ? key_of(h, s.sort) : 0;
      headers.push_back({r.offset, listed.size(), kept.keep(h), length, key});
    } else if (!out.header(listed.size(), r.offset, h)) {
      return false;
    }
  }

  if (s.keeps_headers()) {
    if (s.sort != sort_key::file_order)
      std::stable_sort(headers.begin(), headers.end(),
                       [](const entry& a, const entry& b) { return a.key > b.key; });
    if (s.reverse) std::reverse(headers.begin(), headers.end());
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (i + kPrefetchAhead < headers.size()) prefetch(headers[i + kPrefetchAhead]);
      const entry& e = headers[i];
      if (!out.header(e.number, e.offset, {e.bytes, e.length})) return false;
    }
    for (const run& r : runs)
      if (!out.skipped(r.offset, r.count)) return false;
  }

  splitter_view splitter;
  if (!in.seekable) {
    splitter.why_unknown = in.why_not_seekable;
  } else {
    std::string error;
    if (std::fsetpos(in.stream, &start) != 0) {
      error = "cannot read it again: " + last_error();
    } else {
      splitter = as_splitter(in.stream, listed, error);
    }
    if (!error.empty()) {
      out.failure(error);
      return false;
    }
  }
  if (!out.summary(listed.size(), skipped_bytes, splitter)) return false;
  if (listed.size() == 0 && input_length > 0) {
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

int run_list(const cli::arguments& args) {
  settings s;
  const auto usage = [](const std::string& message) {
    report_error("list", message + "\nTry 'pfh list --help'.");
    return cli::kUsage;
  };
  if (const auto sort = args.value("sort")) {
    if (*sort == "upload")
      s.sort = sort_key::upload;
    else if (*sort == "number")
      s.sort = sort_key::number;
    else if (*sort != "offset")
      return usage("--sort takes 'upload', 'number' or 'offset', not '" + escaped(*sort) + "'");
  }
  std::string format_error;
  const auto json = cli::json_format(args, format_error);
  if (!json) return usage(format_error);
  s.json = *json;
  s.items = args.has("items");
  s.reverse = args.has("reverse");
  s.with_names = args.operands.size() > 1;
  bool all = true;
  for (std::size_t i = 0; i < args.operands.size(); ++i) {
    all = list_one(s, args.operands[i], i == 0) && all;
    if (!print("")) return cli::kFailure;  // standard output failed: the rest would be lost
  }
  return all ? cli::kSuccess : cli::kFailure;
}

}  // namespace

const cli::command_spec kListCommand{
    "list",
    "FILE...",
    "list the headers of directory files, or the header of any PFH file",
    "Reads each FILE ('-' for standard input; pipes and FIFOs too) as a directory file,\n"
    "headers back to back, and lists every complete header in it. Bytes that form no header,\n"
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
    "many, before a split loses the rest ('pfh clean IN OUT' writes them all back to back).\n"
    "A pipe is copied to a temporary file for that; when no copy can be made, the summary\n"
    "says that the splitter's count cannot be told.\n"
    "\n"
    "A file whose leading header gives the file's own size (as 'pfh fix' stores it), and\n"
    "which is longer than that header, is listed as that header and \"body of N bytes at\n"
    "offset M\", without a summary.\n"
    "\n"
    "Sorting: --sort upload or --sort number puts the largest upload time or file number\n"
    "first (a header without the item, or with one wider than 4 bytes, counts as 0), and\n"
    "--sort offset keeps file order; headers of equal keys stay in file order. --reverse\n"
    "turns the order around. A sorted or reversed listing shows the skipped bytes after the\n"
    "headers; the header numbers of --items stay those of file order.\n"
    "\n"
    "--format json prints JSON Lines, one object a line, as the file is read:\n"
    "  a header:  {\"file\":F,\"offset\":N,\"length\":N,\"items\":[ITEM,...]}\n"
    "             ITEM: {\"id\":N,\"name\":\"title\" or null,\"data\":\"hex of the data bytes\",\n"
    "                    \"value\":V}; V is a number for numeric items (checksums too),\n"
    "                    a string for a text, an ISO 8601 UTC string ending in Z for a time,\n"
    "                    null for an unset time, and the data's hex pairs for anything else\n"
    "  skipped:   {\"file\":F,\"offset\":N,\"skipped\":N}\n"
    "  a body:    {\"file\":F,\"offset\":N,\"body\":N}  (after the one header of such a file)\n"
    "  summary:   {\"file\":F,\"headers\":N,\"skipped_bytes\":N,\"splitter_headers\":N,\n"
    "              \"splitter_other_blocks\":N}  at the end of a directory file;\n"
    "             splitter_headers: how many of the headers header_splitter would copy;\n"
    "             splitter_other_blocks: blocks it would copy as headers that start inside\n"
    "             them; both null when that cannot be told\n"
    "  a failure: {\"file\":F,\"error\":\"reason\"}  last, when a file could not be listed\n"
    "             in full or holds no header\n"
    "F is the FILE as given. Texts are valid UTF-8: bytes that are not are \\u00XX of their\n"
    "value; \"data\" has the exact bytes. --items makes no difference to JSON.\n"
    "\n"
    "Exit status 0 when every file was listed. An empty file lists 0 headers with status 0;\n"
    "a file that holds bytes but no header at all lists them as skipped, and status 1 (\"no\n"
    "PFH header found\"). Status 1 too for a file that cannot be read, and for a folder or a\n"
    "device, which are refused before anything is read.\n",
    kOptions,
    1,
    SIZE_MAX,
    run_list,
};
