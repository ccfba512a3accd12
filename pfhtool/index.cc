// pfh index: the leading headers of files, back to back in one directory file that
// header_splitter copies whole.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <pfh/pfh.hpp>
#include "arena.h"
#include "commands.h"
#include "header_order.h"
#include "output.h"
#include "pieces.h"
#include "platform.h"
#include "progress.h"
#include "render.h"
#include "splitter_reach.h"

namespace {

namespace fs = std::filesystem;

const cli::option_spec kOptions[] = {
    {"recursive", nullptr, "take the files in the subfolders of a FOLDER too"},
    {"files-from", "LIST", "take the names in the file LIST too ('-' for standard input)"},
    {"0", nullptr, "the names in LIST end with a NUL byte, not with a line end"},
    {"sort", "KEY", "'upload' or 'number' (largest first), or 'name'"},
    {"reverse", nullptr, "reverse the order of the headers"},
    {"unique", nullptr, "of headers with the same file number, take the latest upload only"},
    {"strict", nullptr, "write nothing when a file cannot be indexed"},
    {"verified", nullptr, "also check each file's checksums, reading its body"},
    {"force", nullptr, "replace OUT if it exists"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object a line"},
    kQuietOption,
    kProgressOption,
};

struct settings {
  bool recursive = false;
  sort_key sort = sort_key::file_order;
  bool by_name = false;
  bool reverse = false;
  bool unique = false;
  bool strict = false;
  bool verified = false;
  bool force = false;
  bool json = false;
  std::string out;
  std::FILE* out_file = nullptr;  // OUT's temporary file, never an input
  bool out_exists = false;        // only then may an input be OUT: a look at it for each file
};

// A header taken for the index; its bytes are in the arena.
struct entry {
  const std::uint8_t* bytes;
  std::uint16_t length;
  std::uint32_t source;  // the index of its file among the inputs' names
  std::uint32_t upload;
  std::uint32_t number;
  bool kept = true;

  std::span<const std::uint8_t> header() const { return {bytes, length}; }
};

// The headers found so far, and what was said of the files they come from.
class collection {
 public:
  explicit collection(const settings& s) : s_(s) {}

  const settings& options() const { return s_; }
  std::vector<entry>& entries() { return entries_; }
  const std::string& source(std::uint32_t i) const { return sources_[i]; }
  std::size_t failures() const { return failures_; }

  // A file is taken as the source of the headers added after it.
  void start_file(const std::string& path) { sources_.push_back(path); }
  std::size_t files() const { return sources_.size(); }

  void add(std::span<const std::uint8_t> h) {
    entries_.push_back({arena_.keep(h), static_cast<std::uint16_t>(h.size()),
                        static_cast<std::uint32_t>(sources_.size() - 1),
                        key_of(h, sort_key::upload), key_of(h, sort_key::number)});
  }

  // A file that is not indexed, a reason for status 1.
  void fail(const std::string& path, const std::string& why) {
    report_error("index", escaped(input_name(path)) + ": " + why);
    if (s_.json) report(s_, json_error(path, why));
    ++failures_;
  }

  // A result: on standard output, unless OUT is written there.
  static void report(const settings& s, const std::string& text) {
    if (s.out == "-")
      std::fputs(text.c_str(), stderr);
    else
      print(text);
  }

  // A file or header left out on purpose.
  static void note(const std::string& path, const std::string& what) {
    report_error("index", escaped(input_name(path)) + ": " + what);
  }

  // A header indexed although something about it is amiss.
  static void warn(const std::string& path, const std::string& what) {
    report_error("index", escaped(input_name(path)) + ": warning: " + what);
  }

 private:
  const settings& s_;
  std::vector<entry> entries_;
  std::vector<std::string> sources_;
  arena arena_;
  std::size_t failures_ = 0;
};

// Whether a name is one that header_splitter gives its pieces: KW__0000.PFH to KW__9999.PFH.
bool piece_name(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 4) != "KW__" || name.substr(8) != ".PFH") return false;
  return std::all_of(name.begin() + 4, name.begin() + 8,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Takes every header of a directory file, dropping the bytes between them with a warning.
void take_directory(collection& c, std::FILE* f, const std::string& path) {
  const pfh::directory reader = pfh::open_directory(f, PFH_RESUME_SEARCHING);
  if (!reader) throw std::bad_alloc();
  std::uint64_t dropped = 0;
  for (;;) {
    pfh_record r;
    switch (pfh_directory_next(reader.get(), &r)) {
      case PFH_RECORD_HEADER:
        c.add(pfh::bytes(r));
        continue;
      case PFH_RECORD_SKIPPED:
        dropped += r.length;
        continue;
      case PFH_RECORD_END:
        if (dropped > 0)
          collection::warn(path, counted(dropped, "byte") + " that form no header left out");
        return;
      case PFH_RECORD_ERROR:
        errno = r.error_number;
        c.fail(path, "cannot read it: " + last_error());
        return;
    }
  }
}

// What differs between a file and its header, for --verified: empty when they agree.
std::string disagreements(std::FILE* f, std::span<const std::uint8_t> h, std::string& why) {
  pfh_file_values measured{};
  if (!measure_file(f, h.data(), measured)) {
    why = "cannot read its body: " + last_error();
    return why;
  }
  const header_values values = compared(h, measured);
  std::string out;
  for (const header_value& v : values) {
    if (v.present && v.stored == v.actual) continue;
    out +=
        (out.empty() ? "" : ", ") + item_label(v.id) +
        (v.present ? " stored " + std::to_string(v.stored) + ", actual " + std::to_string(v.actual)
                   : " missing");
  }
  return out;
}

// Takes the leading header of the regular file `path`, or all the headers of a directory file
// that was named (`named`); one found in a folder is left out.
void take_file(collection& c, const std::string& path, bool named) {
  struct counted_when_done {
    ~counted_when_done() { progress_file_done(); }
  } const count_it;
  const settings& s = c.options();
  bool not_regular = false;
  const unique_file f = open_regular(path, "rb", not_regular);
  if (not_regular) return c.fail(path, "not a regular file");
  if (!f) return c.fail(path, "cannot open it: " + last_error());
  if (s.out_exists && platform_same_file(f.get(), s.out.c_str()))
    return collection::note(path, "left out: it is OUT, the file being written");
  std::uint64_t size = 0;
  platform_stream_kind(f.get(), &size);
  std::string why;
  std::uint16_t length = 0;
  const pfh::header header = leading_header(f.get(), why, &length);
  if (!header) return c.fail(path, why);
  const std::span<const std::uint8_t> h(header.get(), length);
  if (is_directory_file(f.get(), h)) {
    if (!named)
      return collection::note(path, "left out: a directory file (name it to take its headers)");
    std::rewind(f.get());
    c.start_file(path);
    return take_directory(c, f.get(), path);
  }
  if (s.verified) {
    if (const std::string differ = disagreements(f.get(), h, why); !differ.empty())
      return c.fail(path, why.empty() ? "disagrees with its header: " + differ : why);
  } else {
    // Items too short to hold the value are left to --verified and 'pfh verify'; the size and
    // the body offset are known without reading the body.
    pfh_file_values known{};
    known.file_size = static_cast<std::uint32_t>(size);
    known.body_offset = length;
    const header_values values = compared(h, known);
    const header_value& stated_size = values[0];
    const header_value& stated_offset = values[1];
    if (size > kLargestDescribed)
      collection::warn(path, "larger than a PFH header can describe");
    else if (stated_size.present && stated_size.stored != stated_size.actual)
      collection::warn(path, "its header gives a file size of " +
                                 std::to_string(stated_size.stored) + ", the file has " +
                                 counted(size, "byte") + " ('pfh fix' brings the header up to date)");
    if (stated_offset.present && stated_offset.stored != stated_offset.actual)
      collection::warn(path, "its header gives a body offset of " +
                                 std::to_string(stated_offset.stored) + ", the header has " +
                                 counted(length, "byte"));
  }
  c.start_file(path);
  c.add(h);
}

// Takes the regular files of a folder in byte order of their names, and with --recursive those
// of its subfolders in the same order, each in the place of its name.
void take_folder(collection& c, const fs::path& folder) {
  std::vector<std::pair<std::string, fs::directory_entry>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    found.emplace_back(it->path().filename().string(), *it);
  if (error) return c.fail(folder.string(), "cannot read the folder: " + error.message());
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, e] : found) {
    // With '/' on every platform, as the user most likely wrote the folder's name.
    const std::string path = e.path().generic_string();
    if (name.starts_with(".")) {
      const std::string_view temporary(kTemporaryName, sizeof kTemporaryName - 7);
      std::FILE* const own = c.options().out_file;
      if (name.starts_with(temporary) && (own == nullptr || !platform_same_file(own, path.c_str())))
        collection::note(path, "left out: an unfinished output of pfh");
      continue;
    }
    // The type the folder told is used where it can be: a status costs a call for each file.
    std::error_code kind_error;
    const bool regular = e.is_regular_file(kind_error);
    const fs::file_status status =
        regular ? fs::file_status(fs::file_type::regular) : e.status(kind_error);
    if (fs::is_directory(status)) {
      if (c.options().recursive && !e.is_symlink(kind_error)) take_folder(c, e.path());
      continue;
    }
    if (!fs::is_regular_file(status)) {
      const char* what = fs::is_fifo(status)                                          ? "a FIFO"
                         : fs::is_socket(status)                                      ? "a socket"
                         : fs::is_block_file(status) || fs::is_character_file(status) ? "a device"
                         : !fs::exists(status) && e.is_symlink(kind_error) ? "a link to nothing"
                                                                           : "not a regular file";
      collection::note(path, std::string("left out: ") + what);
      continue;
    }
    if (piece_name(name)) {
      collection::note(path, "left out: a piece of header_splitter");
      continue;
    }
    take_file(c, path, false);
  }
}

void take_operand(collection& c, const std::string& operand) {
  if (operand == "-") {
    c.start_file(operand);
    if (!platform_binary_mode(stdin)) return c.fail(operand, "cannot read it as bytes");
    return take_directory(c, stdin, operand);
  }
  if (platform_path_kind(operand.c_str()) != file_kind::other) return take_file(c, operand, true);
  std::error_code error;
  if (fs::is_directory(operand, error)) return take_folder(c, operand);
  take_file(c, operand, true);
}

// The names in LIST, one a line or each ended by a NUL byte; empty ones are left out.
bool read_list(const std::string& list, bool nul, std::vector<std::string>& names,
               std::string& why) {
  unique_file owned;
  std::FILE* in = stdin;
  if (list != "-") {
    owned.reset(std::fopen(list.c_str(), "rb"));
    if (!owned) {
      why = escaped(list) + ": cannot open it: " + last_error();
      return false;
    }
    in = owned.get();
  }
  const char end = nul ? '\0' : '\n';
  std::string name;
  for (int ch; (ch = std::fgetc(in)) != EOF;) {
    if (static_cast<char>(ch) != end) {
      name += static_cast<char>(ch);
      continue;
    }
    if (!name.empty()) names.push_back(name);
    name.clear();
  }
  if (std::ferror(in)) {
    why = escaped(input_name(list)) + ": cannot read it: " + last_error();
    return false;
  }
  if (!name.empty()) names.push_back(name);
  return true;
}

// "NAME.EXT" of a header, as the library renders the two texts, for --sort name.
std::string name_key(std::span<const std::uint8_t> h) {
  const auto name = pfh::find_item(h, PFH_ITEM_FILE_NAME);
  const auto extension = pfh::find_item(h, PFH_ITEM_FILE_EXTENSION);
  std::string out = name ? pfh::render_value(*name) : "";
  if (extension) out += "." + pfh::render_value(*extension);
  return out;
}

// With --unique, of the headers of one file number only the latest upload (on equal times the
// later in the input) stays; without it, each repeated number is a warning.
void settle_numbers(collection& c) {
  std::vector<entry>& entries = c.entries();
  std::unordered_map<std::uint32_t, std::size_t> latest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entry& e = entries[i];
    if (e.number == 0) continue;
    const auto [at, first] = latest.try_emplace(e.number, i);
    if (first) continue;
    entry& before = entries[at->second];
    const std::string number = std::to_string(e.number);
    if (!c.options().unique) {
      collection::warn(c.source(e.source), "file number " + number + " also in " +
                                               escaped(input_name(c.source(before.source))));
      continue;
    }
    entry& older = e.upload < before.upload ? e : before;
    const entry& newer = e.upload < before.upload ? before : e;
    older.kept = false;
    if (&newer == &e) at->second = i;
    collection::note(
        c.source(older.source),
        "left out: file number " + number + " is also in " +
            escaped(input_name(c.source(newer.source))) + ", uploaded " +
            (newer.upload == older.upload ? "at the same time, later in the input" : "later"));
  }
}

// The headers to write, in their order, each one header_splitter copies.
std::vector<const entry*> ordered(collection& c) {
  const settings& s = c.options();
  std::vector<const entry*> out;
  for (const entry& e : c.entries())
    if (e.kept) out.push_back(&e);
  if (s.by_name) {
    std::vector<std::pair<std::string, const entry*>> named;
    named.reserve(out.size());
    for (const entry* e : out) named.emplace_back(name_key(e->header()), e);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = named[i].second;
  } else if (s.sort != sort_key::file_order) {
    const bool upload = s.sort == sort_key::upload;
    std::stable_sort(out.begin(), out.end(), [upload](const entry* a, const entry* b) {
      return upload ? a->upload > b->upload : a->number > b->number;
    });
  }
  if (s.reverse) std::reverse(out.begin(), out.end());
  splitter_reach reach;
  for (auto i = out.rbegin(); i != out.rend(); ++i) {
    if (reach.keeps((*i)->length)) continue;
    collection::note(c.source((*i)->source),
                     "left out: a header of " + std::to_string((*i)->length) +
                         " bytes, which header_splitter copies only when it and the headers "
                         "after it total at most 32767 bytes");
    *i = nullptr;
  }
  std::erase(out, nullptr);
  return out;
}

struct written {
  std::size_t headers = 0;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  piece_tally pieces;
  bool too_many = false;  // header_splitter would stop with an error, every name used
};

bool write_headers(std::FILE* out, const std::string& shown, const std::vector<const entry*>& in,
                   std::size_t sources, written& w, std::string& why) {
  std::vector<bool> counted_source(sources);
  for (const entry* e : in) {
    // Standard output's failure is named once, at the end, as every command's is.
    if (out == stdout) {
      if (!print({reinterpret_cast<const char*>(e->bytes), e->length})) return false;
    } else if (std::fwrite(e->bytes, 1, e->length, out) != e->length) {
      why = shown + ": writing failed: " + last_error();
      return false;
    }
    ++w.headers;
    w.bytes += e->length;
    if (!counted_source[e->source]) ++w.files;
    counted_source[e->source] = true;
    if (w.pieces.names_used_up())
      w.too_many = true;
    else
      w.pieces.add(e->length);
  }
  return true;
}

std::string summary(const settings& s, const written& w) {
  const std::string shown = s.out == "-" ? "standard output" : escaped(s.out);
  if (s.json)
    return "{\"type\":\"index\",\"file\":" + json_string(s.out) +
           ",\"headers\":" + std::to_string(w.headers) + ",\"files\":" + std::to_string(w.files) +
           ",\"bytes\":" + std::to_string(w.bytes) +
           ",\"pieces\":" + std::to_string(w.pieces.pieces()) +
           ",\"too_many_pieces\":" + (w.too_many ? "true" : "false") + "}\n";
  std::string out = counted(w.headers, "header") + " from " + counted(w.files, "file") +
                    " written to " + shown + " (" + counted(w.bytes, "byte") +
                    "); header_splitter will make " + counted(w.pieces.pieces(), "piece");
  if (w.too_many)
    out +=
        ", as many as its names allow, and then stop with an error: the headers after them "
        "need more";
  return out + "\n";
}

int index(const cli::arguments& args, const json_report& report) {
  const auto usage = [](const std::string& message) {
    report_error("index", message + "\nTry 'pfh index --help'.");
    return cli::kUsage;
  };
  settings s;
  if (const auto sort = args.value("sort")) {
    if (*sort == "upload")
      s.sort = sort_key::upload;
    else if (*sort == "number")
      s.sort = sort_key::number;
    else if (*sort == "name")
      s.by_name = true;
    else
      return usage("--sort takes 'upload', 'number' or 'name', not '" + escaped(*sort) + "'");
  }
  s.json = report.on;
  s.recursive = args.has("recursive");
  s.reverse = args.has("reverse");
  s.unique = args.has("unique");
  s.strict = args.has("strict");
  s.verified = args.has("verified");
  s.force = args.has("force");
  s.out = args.operands.back();
  const auto list = args.value("files-from");
  if (args.has("0") && !list) return usage("-0 goes with --files-from");
  std::vector<std::string> inputs(args.operands.begin(), args.operands.end() - 1);
  if (!list && inputs.empty()) return usage("missing FILE|FOLDER... before OUT");
  if (list && *list == "-" && std::count(inputs.begin(), inputs.end(), "-") > 0)
    return usage("standard input cannot be both LIST and an input");

  // OUT is prepared before anything is read, so that a name it cannot have fails at once.
  output_file out_file;
  std::string why;
  s.out_exists = s.out != "-" && platform_output_name(s.out.c_str()) != output_name::free;
  if (s.out != "-" && !out_file.open(s.out, s.force, why)) return report.failure("index", why);
  s.out_file = out_file.stream();
  if (list && !read_list(*list, args.has("0"), inputs, why)) return report.failure("index", why);
  collection c(s);
  progress_allow("index", !s.json && !args.has("quiet"));
  {
    const progress_files watch;
    for (const std::string& input : inputs) take_operand(c, input);
  }
  settle_numbers(c);
  const std::vector<const entry*> chosen = ordered(c);
  const std::string shown = s.out == "-" ? "standard output" : escaped(s.out);
  if (s.strict && c.failures() > 0)
    return report.failure("index", shown + ": not written: " + counted(c.failures(), "file") +
                                       " could not be indexed (--strict)");
  if (s.out == "-" && !platform_binary_mode(stdout))
    return report.failure("index", "standard output: cannot write bytes to it");
  written w;
  bool done =
      write_headers(s.out == "-" ? stdout : out_file.stream(), shown, chosen, c.files(), w, why);
  // Made before OUT is published, so that a lack of memory leaves no OUT behind.
  const std::string line = done ? summary(s, w) : std::string();
  done = done && (s.out == "-" ? flush_output() : out_file.publish(why));
  if (!done) return why.empty() ? cli::kFailure : report.failure("index", why);
  collection::report(s, line);
  return c.failures() > 0 ? cli::kFailure : cli::kSuccess;
}

int run_index(const cli::arguments& args) {
  std::string format_error;
  const auto json = cli::json_format(args, format_error);
  if (!json) {
    report_error("index", format_error + "\nTry 'pfh index --help'.");
    return cli::kUsage;
  }
  // With the headers on standard output, the objects go to standard error.
  const json_report report{*json, args.operands.back(), args.operands.back() == "-"};
  return unless_out_of_memory(
      [&] { return index(args, report); },
      [&] { return report.failure("index", escaped(args.operands.back()) + ": " + kNoMemory); });
}

}  // namespace

const cli::command_spec kIndexCommand{
    "index",
    "FILE|FOLDER... OUT",
    "write the leading headers of files back to back into the directory file OUT",
    "Reads the header at the start of each FILE and writes it to OUT byte for byte, the\n"
    "headers back to back in the order of the operands: the directory file that\n"
    "header_splitter splits into pieces. A FOLDER stands for its regular files (links to\n"
    "regular files too, names starting with '.' left out), in byte order of their names,\n"
    "and with --recursive for those of its subfolders too, each in the place of its name.\n"
    "What else a folder holds is left out with a note on standard error: FIFOs, devices,\n"
    "sockets, directory files, header_splitter's pieces (KW__0000.PFH and on) and unfinished\n"
    "outputs of pfh. --files-from LIST takes the names in LIST too, one a line, or ended by\n"
    "NUL bytes with -0 (as 'find -print0' writes them); '-' reads the list from standard\n"
    "input.\n"
    "\n"
    "A directory file named as a FILE (a leading header that does not give the file's own\n"
    "size, followed by another header; '-' reads one from standard input) gives all its\n"
    "headers, in its order: 'pfh index --unique PFHDIR.PFH incoming/ NEW.PFH' brings a\n"
    "directory up to date. OUT itself is never read: found among the inputs, it is left out\n"
    "with a note.\n"
    "\n"
    "Order: --sort upload or --sort number puts the largest upload time or file number first\n"
    "(a header without the item counts as 0), --sort name orders by the header's name.ext\n"
    "in byte order; equal keys keep the input's order; --reverse turns the order around.\n"
    "Headers with the same file number (0 or none is no number) are all indexed, with a\n"
    "warning; with --unique only the one uploaded last is (on equal times the later in the\n"
    "input), and the others are named.\n"
    "\n"
    "A file whose start is no complete header, and a named FILE that is not a regular file,\n"
    "is not indexed: it is named on standard error and the status is 1, but OUT is still\n"
    "written with the rest, unless --strict is given, which then writes nothing. A header\n"
    "whose file size or body offset disagrees with its file is indexed with a warning;\n"
    "--verified reads each body and refuses a file whose header disagrees with it in file\n"
    "size, body offset or either checksum. A header longer than 32512 bytes is kept only\n"
    "when it and the headers after it total at most 32767 bytes, as header_splitter copies\n"
    "it only then; else it is left out with a note. Notes and warnings leave the status 0.\n"
    "\n"
    "OUT is written whole or not at all, and an existing OUT is replaced only with --force.\n"
    "OUT '-' is standard output; the summary then goes to standard error. The summary:\n"
    "\"N headers from M files written to OUT (K bytes); header_splitter will make P pieces\",\n"
    "P counted as the splitter fills them, its last piece included, which may be empty.\n"
    "\n"
    "--format json prints JSON Lines: {\"type\":\"error\",\"file\":F,\"error\":\"reason\"} for\n"
    "each file not indexed, then {\"type\":\"index\",\"file\":OUT,\"headers\":N,\"files\":M,\n"
    "\"bytes\":K,\"pieces\":P,\"too_many_pieces\":false}, or, when OUT is not written, an\n"
    "error object for OUT.\n",
    kOptions,
    1,
    SIZE_MAX,
    run_index,
};
