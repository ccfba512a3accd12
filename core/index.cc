#include "index.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <pfh/pfh.hpp>
#include "arena.h"
#include "header_file.h"
#include "output.h"
#include "platform.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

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

// How messages name an input: "standard input" for "-", else as given.
std::string named(const std::string& path) {
  return escaped(path == "-" ? std::string("standard input") : path);
}

// Whether a name is one that header_splitter gives its pieces: KW__0000.PFH to KW__9999.PFH.
bool piece_name(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 4) != "KW__" || name.substr(8) != ".PFH") return false;
  return std::all_of(name.begin() + 4, name.begin() + 8,
                     [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace

struct index_run::state {
  state(const index_options& options, core_events& e) : o(options), events(e) {}

  const index_options& o;
  core_events& events;
  std::vector<entry> entries;
  std::vector<std::string> sources;
  arena kept;
  std::size_t failures = 0;
  std::vector<bool> warned;  // by source: the files warned about, for the summary
  start_reader starts;

  // A file is taken as the source of the headers added after it.
  void start_file(const std::string& path) {
    sources.push_back(path);
    warned.push_back(false);
  }

  // A warning about the file taken last, or the source `of`.
  void warn(const std::string& what, const warning_facts& facts) {
    warn(static_cast<std::uint32_t>(sources.size() - 1), what, facts);
  }
  void warn(std::uint32_t of, const std::string& what, const warning_facts& facts) {
    warned[of] = true;
    events.warning(sources[of], what, facts);
  }

  void add(std::span<const std::uint8_t> h) {
    // The upload time decides only --unique and --sort upload.
    const bool upload = o.unique || o.sort == sort_key::upload;
    entries.push_back({kept.keep(h), static_cast<std::uint16_t>(h.size()),
                       static_cast<std::uint32_t>(sources.size() - 1),
                       upload ? key_of(h, sort_key::upload) : 0, key_of(h, sort_key::number)});
  }

  void fail(const std::string& path, const std::string& why) {
    ++failures;
    events.failed(path, why);
  }

  void take_directory(std::FILE* f, const std::string& path);
  void warn_if_stale(std::span<const std::uint8_t> h, std::uint64_t size);
  void take_file(const std::string& path, bool named, file_kind kind,
                 platform_folder* folder = nullptr, const char* name = nullptr);
  void take_folder(const fs::path& folder);
  void settle_numbers();
  std::vector<const entry*> ordered();
};

// Takes every header of a directory file, dropping the bytes between them with a warning.
void index_run::state::take_directory(std::FILE* f, const std::string& path) {
  const stream_directory reader(f, PFH_RESUME_SEARCHING, events);
  std::uint64_t dropped = 0;
  for (;;) {
    pfh_record r;
    switch (pfh_directory_next(reader.get(), &r)) {
      case PFH_RECORD_HEADER:
        add(pfh::bytes(r));
        continue;
      case PFH_RECORD_SKIPPED:
        dropped += r.length;
        continue;
      case PFH_RECORD_END:
        if (dropped > 0) {
          warning_facts facts;
          facts.kind = "skipped_bytes";
          facts.bytes = dropped;
          warn(counted(dropped, "byte") + " that form no header left out", facts);
        }
        return;
      case PFH_RECORD_ERROR:
        errno = r.error_number;
        fail(path, "cannot read it: " + last_error());
        return;
    }
  }
}

// Takes the leading header of the regular file `path`, or all the headers of a directory file
// that was named (`named`); one found in a folder is left out. `kind` is what a look at the name
// found: what is no regular file is never opened, as a FIFO would wait and a device may not end.
// A file found in a folder is opened by its `name` in the open `folder`.
void index_run::state::take_file(const std::string& path, bool named, file_kind kind,
                                 platform_folder* folder, const char* name) {
  struct counted_when_done {
    core_events& events;
    ~counted_when_done() { events.file_done(); }
  } const count_it{events};
  if (kind == file_kind::pipe || kind == file_kind::other) return fail(path, "not a regular file");
  open_file f;
  bool not_regular = false;
  const bool opened = folder != nullptr
                          ? platform_open_file_in(folder, name, path.c_str(), &f.file, &not_regular)
                          : platform_open_file(path.c_str(), false, &f.file, &not_regular);
  if (!opened)
    return fail(path, not_regular ? "not a regular file" : "cannot open it: " + last_error());
  // Only the file that OUT's name is: a link named OUT is replaced itself, not what it points to.
  if (o.out_exists && platform_same_entry(f.file, path.c_str(), o.out.c_str()))
    return events.left_out(path, "left out: it is OUT, the file being written");
  const std::uint64_t size = f.file.size;
  const file_start start = starts.read(f);
  if (start.header.empty()) return fail(path, start.why);
  const std::span<const std::uint8_t> h = start.header;
  if (start.directory) {
    if (!named)
      return events.left_out(path, "left out: a directory file (name it to take its headers)");
    std::FILE* const s = f.stream();
    if (s == nullptr) return fail(path, "cannot read it: " + last_error());
    std::rewind(s);
    start_file(path);
    return take_directory(s, path);
  }
  if (o.verified) {
    std::string why;
    std::FILE* const s = f.stream();
    if (s == nullptr) return fail(path, "cannot read it: " + last_error());
    if (const std::string differ = disagreements(s, h, why); !differ.empty())
      return fail(path, why.empty() ? "disagrees with its header: " + differ : why);
  }
  start_file(path);
  if (!o.verified) warn_if_stale(h, size);
  add(h);
}

// A header whose file size or body offset is not its file's, known without reading the body, is
// taken with one warning that names both; items too short to hold the value are left to
// --verified and 'pfh verify'.
void index_run::state::warn_if_stale(std::span<const std::uint8_t> h, std::uint64_t size) {
#if !defined(PFH_PLAIN_FILE_START)
  // Most headers are up to date, which two lookups tell without comparing every value: the file
  // size item gives the file's size, and the body offset item, where it holds the two bytes that
  // are compared, the header's length.
  if (size <= kLargestDescribed && pfh_describes_file(h.data(), h.size(), size)) {
    pfh_item offset;
    if (pfh_find_item_in(h.data(), h.size(), PFH_ITEM_BODY_OFFSET, &offset) != PFH_OK ||
        offset.length < 2 ||
        static_cast<std::size_t>(offset.data[0] | offset.data[1] << 8) == h.size())
      return;
  }
#endif
  if (size > kLargestDescribed) {
    warning_facts facts;
    facts.kind = "too_large";
    facts.bytes = size;
    warn("larger than a PFH header can describe", facts);
  }
  pfh_file_values known{};
  known.file_size = static_cast<std::uint32_t>(size);
  known.body_offset = static_cast<std::uint16_t>(h.size());
  const header_values values = compared(h, known);
  warning_facts facts;
  facts.kind = "stale_header";
  std::string items;
  for (const header_value& v : {values[0], values[1]}) {
    if (!v.present || v.stored == v.actual) continue;
    const bool file_size = v.id == PFH_ITEM_FILE_SIZE;
    // A file too large to describe has its own warning.
    if (file_size && size > kLargestDescribed) continue;
    facts.differing.push_back(v);
    items += (items.empty() ? "" : ", ") + item_label(v.id) + " " + std::to_string(v.stored) +
             (file_size ? " (file has " + counted(size, "byte") + ")"
                        : " (header has " + counted(h.size(), "byte") + ")");
  }
  if (!items.empty()) warn("stale header: " + items + "; 'pfh fix' brings it up to date", facts);
}

// Takes the regular files of a folder in byte order of their names, and with --recursive those
// of its subfolders in the same order, each in the place of its name.
void index_run::state::take_folder(const fs::path& folder) {
  // What an entry is, told as the folder is read, and acted on in the order of the names.
  struct found_entry {
    std::string name;
    enum { file, folder, skipped, dot, left_out, failed } kind = file;
    const char* what = nullptr;  // left_out: what it is
    std::error_code error;       // failed: why it cannot be looked at
  };
  std::string why;
  platform_folder* const listing = platform_folder_open(folder.string().c_str(), why);
  if (listing == nullptr) return fail(folder.string(), "cannot read the folder: " + why);
  const struct closed_when_done {
    platform_folder* f;
    ~closed_when_done() { platform_folder_close(f); }
  } close_it{listing};
  std::vector<found_entry> found;
  std::string name;
  entry_hint hint = entry_hint::unknown;
  while (platform_folder_next(listing, name, hint, why)) {
    found_entry& f = found.emplace_back();
    f.name.swap(name);
    if (f.name.starts_with(".")) {
      f.kind = found_entry::dot;
      continue;
    }
    // The type the folder told is used where it can be: a status costs a call for each file.
    if (hint == entry_hint::regular) continue;
    if (hint == entry_hint::folder) {
      f.kind = o.recursive ? found_entry::folder : found_entry::skipped;
      continue;
    }
    const fs::path path = folder / f.name;
    const fs::file_type told = hint == entry_hint::link    ? fs::file_type::symlink
                               : hint == entry_hint::other ? fs::file_type::unknown
                                                           : fs::file_type::none;
    const auto type = [&](std::error_code& ec) {
      if (told != fs::file_type::none && told != fs::file_type::symlink) {
        ec.clear();
        return told;
      }
      return fs::status(path, ec).type();
    };
    const auto is_symlink = [&](std::error_code& ec) {
      return told != fs::file_type::none
                 ? told == fs::file_type::symlink
                 : fs::symlink_status(path, ec).type() == fs::file_type::symlink;
    };
    std::error_code kind_error;
    const bool regular = type(kind_error) == fs::file_type::regular;
    // A subfolder whose path is too long to look at is still one, and fails to be read.
    if (!regular && type(kind_error) == fs::file_type::directory) {
      f.kind = o.recursive && !is_symlink(kind_error) ? found_entry::folder : found_entry::skipped;
      continue;
    }
    const fs::file_status status =
        regular ? fs::file_status(fs::file_type::regular) : fs::status(path, kind_error);
    // A loop of links is told apart from a link to nothing; what cannot be looked at at all (a
    // path too long) is a failure, as its headers would be lost unseen.
    if (kind_error && kind_error != std::errc::too_many_symbolic_link_levels &&
        kind_error != std::errc::no_such_file_or_directory) {
      f.kind = found_entry::failed;
      f.error = kind_error;
      continue;
    }
    if (fs::is_regular_file(status)) continue;
    f.kind = found_entry::left_out;
    f.what = kind_error == std::errc::too_many_symbolic_link_levels ? "too many levels of links"
             : fs::is_fifo(status)                                  ? "a FIFO"
             : fs::is_socket(status)                                ? "a socket"
             : fs::is_block_file(status) || fs::is_character_file(status) ? "a device"
             : !fs::exists(status) && is_symlink(kind_error)              ? "a link to nothing"
                                                                          : "not a regular file";
  }
  if (!why.empty()) return fail(folder.string(), "cannot read the folder: " + why);
  // The entries stay where they are: the sort moves only their places.
  std::vector<const found_entry*> in_order(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) in_order[i] = &found[i];
  std::sort(in_order.begin(), in_order.end(),
            [](const found_entry* a, const found_entry* b) { return a->name < b->name; });
  // With '/' on every platform, as the user most likely wrote the folder's name.
  const std::string prefix = (folder / "").generic_string();
  std::string path;
  for (const found_entry* const at : in_order) {
    const found_entry& f = *at;
    if (events.stopped()) return;
    path.assign(prefix).append(f.name);
    switch (f.kind) {
      case found_entry::dot: {
        const std::string_view temporary(kTemporaryName, sizeof kTemporaryName - 7);
        if (f.name.starts_with(temporary) &&
            (o.out_file == nullptr || !platform_same_file(o.out_file, path.c_str())))
          events.left_out(path, "left out: an unfinished output of pfh");
        break;
      }
      case found_entry::folder:
        take_folder(folder / f.name);
        break;
      case found_entry::skipped:
        break;
      case found_entry::failed:
        fail(path, "cannot look at it: " + f.error.message());
        break;
      case found_entry::left_out:
        events.left_out(path, std::string("left out: ") + f.what);
        break;
      case found_entry::file:
        if (piece_name(f.name))
          events.left_out(path, "left out: a piece of header_splitter");
        else
          take_file(path, false, file_kind::regular, listing, f.name.c_str());
        break;
    }
  }
}

// With --unique, of the headers of one file number only the latest upload (on equal times the
// later in the input) stays; without it, a file that repeats numbers of files before it is one
// warning, which names for each of those files the numbers it holds first.
void index_run::state::settle_numbers() {
  {
    // Mostly no number repeats, and then there is nothing to settle: told by a sort of the
    // numbers, which costs less than the map of them.
    std::vector<std::uint32_t> numbers;
    numbers.reserve(entries.size());
    for (const entry& e : entries)
      if (e.number != 0) numbers.push_back(e.number);
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) return;
  }
  std::unordered_map<std::uint32_t, std::size_t> latest;
  latest.reserve(entries.size());
  // The numbers each file repeats, by the file that holds them first, in the order met.
  std::vector<std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>> repeats(
      o.unique ? 0 : sources.size());
  // Where a pair of files is in `repeats`, and the numbers already listed for a file.
  std::unordered_map<std::uint64_t, std::size_t> pair_at;
  std::unordered_set<std::uint64_t> listed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entry& e = entries[i];
    if (e.number == 0) continue;
    const auto [at, first] = latest.try_emplace(e.number, i);
    if (first) continue;
    entry& before = entries[at->second];
    if (!o.unique) {
      const auto pair = (std::uint64_t{e.source} << 32) | before.source;
      const auto [slot, new_pair] = pair_at.try_emplace(pair, repeats[e.source].size());
      if (new_pair) repeats[e.source].emplace_back(before.source, std::vector<std::uint32_t>{});
      if (listed.insert((std::uint64_t{e.source} << 32) | e.number).second)
        repeats[e.source][slot->second].second.push_back(e.number);
      continue;
    }
    const std::string number = std::to_string(e.number);
    entry& older = e.upload < before.upload ? e : before;
    const entry& newer = e.upload < before.upload ? before : e;
    older.kept = false;
    if (&newer == &e) at->second = i;
    events.left_out(
        sources[older.source],
        "left out: file number " + number + " is also in " + named(sources[newer.source]) +
            ", uploaded " +
            (newer.upload == older.upload ? "at the same time, later in the input" : "later"));
  }
  for (std::uint32_t source = 0; source < repeats.size(); ++source) {
    if (repeats[source].empty()) continue;
    warning_facts facts;
    facts.kind = "repeated_number";
    std::string text;
    for (const auto& [other, numbers] : repeats[source]) {
      std::string shown;
      for (const std::uint32_t n : numbers)
        shown += (shown.empty() ? "" : ", ") + std::to_string(n);
      text += (text.empty() ? (numbers.size() == 1 ? "file number " : "file numbers ") : "; ") +
              shown + " also in " + named(sources[other]);
      facts.also_in.emplace_back(sources[other], numbers);
    }
    warn(source, text, facts);
  }
}

// The headers to write, in their order, each one header_splitter copies.
std::vector<const entry*> index_run::state::ordered() {
  std::vector<const entry*> out;
  for (const entry& e : entries)
    if (e.kept) out.push_back(&e);
  const bool by_upload = o.sort == sort_key::upload;
  sort_headers(
      out, o.sort, [](const entry* e) { return e->header(); },
      [by_upload](const entry* e) { return by_upload ? e->upload : e->number; });
  if (o.reverse) std::reverse(out.begin(), out.end());
  pfh::splitter_reach reach;
  for (auto i = out.rbegin(); i != out.rend(); ++i) {
    if (reach.keeps((*i)->length)) continue;
    events.left_out(sources[(*i)->source],
                    "left out: a header of " + std::to_string((*i)->length) +
                        " bytes, which header_splitter copies only when it and the headers "
                        "after it total at most 32767 bytes");
    *i = nullptr;
  }
  std::erase(out, nullptr);
  return out;
}

index_run::index_run(const index_options& options, core_events& events)
    : s_(std::make_unique<state>(options, events)) {}

index_run::~index_run() = default;

std::size_t index_run::failures() const {
  return s_->failures;
}

void index_run::take(const std::string& operand) {
  if (s_->events.stopped()) return;
  if (operand == "-") {
    s_->start_file(operand);
    if (!platform_binary_mode(stdin)) return s_->fail(operand, "cannot read it as bytes");
    return s_->take_directory(stdin, operand);
  }
  const file_kind kind = platform_path_kind(operand.c_str());
  // A name that cannot be looked at may still be a folder's: Windows' runtime cannot look at one
  // named with a separator at its end.
  if (kind != file_kind::other && kind != file_kind::unknown)
    return s_->take_file(operand, true, kind);
  std::error_code error;
  if (fs::is_directory(operand, error)) return s_->take_folder(operand);
  s_->take_file(operand, true, kind);
}

index_plan index_run::finish() {
  s_->settle_numbers();
  const std::vector<const entry*> chosen = s_->ordered();
  index_plan plan;
  std::vector<bool> counted_source(s_->sources.size());
  pfh::piece_tally pieces;
  plan.headers.reserve(chosen.size());
  for (const entry* e : chosen) {
    plan.headers.push_back(e->header());
    plan.bytes += e->length;
    if (!counted_source[e->source]) ++plan.files;
    counted_source[e->source] = true;
    if (pieces.names_used_up())
      plan.too_many = true;
    else
      pieces.add(e->length);
  }
  plan.pieces = pieces.pieces();
  plan.warned = static_cast<std::size_t>(std::count(s_->warned.begin(), s_->warned.end(), true));
  return plan;
}
