#include "check.h"

#include <cerrno>
#include <memory>
#include <new>

#include "platform.h"
#include "shared_input.h"
#include "text.h"

namespace {

file_refusal refusal(pfh_status status, std::string why, int error_number = 0) {
  return {status, std::move(why), error_number};
}

// The refusal of a call that failed, errno telling why.
file_refusal failed_call(pfh_status status, const std::string& what) {
  const int error = errno;
  return refusal(status, what + last_error(), error);
}

// The leading header of `f` and the checks that come before its items: a file too large to
// describe (where its values are to be measured), no header, a header too long.
file_refusal read_header(std::FILE* f, pfh::header& header, std::uint16_t& length,
                         bool measured = true) {
  if (measured && too_large_to_describe(f)) return refusal(PFH_ERR_FILE_TOO_LARGE, kTooLarge);
  std::string why;
  pfh_status status = PFH_OK;
  header = leading_header(f, why, &length, &status);
  if (header) return {};
  return refusal(status, why, status == PFH_ERR_READ ? errno : 0);
}

file_refusal directory_file_refused() {
  return {PFH_ERR_ARGUMENT, kDirectoryFileRefused, 0, refusal_kind::directory_file};
}

// The file's values, its body read once; progress is the events' to show.
file_refusal measure(std::FILE* f, const pfh::header& header, pfh_file_values& measured,
                     core_events& events) {
  if (events.read_body(f, [&] { return measure_file(f, header.get(), measured); })) return {};
  return failed_call(PFH_ERR_READ, "cannot read its body: ");
}

// Opens the file for fix: for reading and writing, or, when it may not be written, for reading
// only (`read_only` then says why), since it can still be found up to date.
file_refusal open_for_fix(const std::string& path, unique_file& f, std::string& read_only,
                          int& read_only_error) {
  bool not_regular = false;
  // Never "a" or "w": appending would put the header after the body, and "w" empties the file.
  f = open_regular(path, "r+b", not_regular);
  if (!f && !not_regular && write_not_allowed()) {
    read_only = last_error();
    read_only_error = errno;
    f = open_regular(path, "rb", not_regular);
  }
  if (not_regular) return refusal(PFH_ERR_ARGUMENT, "not a regular file");
  if (!f) return failed_call(PFH_ERR_READ, "cannot open it: ");
  return {};
}

// Stores the measured values and the time into the header and writes it back over the old one.
// The header reaches the file only when the stream is flushed: a failure there is a failure.
file_refusal store_and_write(unique_file& f, std::span<std::uint8_t> header,
                             const pfh_file_values& measured, fix_outcome& out) {
  out.now = pfh_now();
  const pfh_status stored = pfh::store_values(header, measured, out.now, &out.report);
  if (stored != PFH_OK) return refusal(stored, status_reason(stored));
  int error = 0;
  if (std::fseek(f.get(), 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, measured.body_offset, f.get()) != measured.body_offset ||
      std::fflush(f.get()) != 0 || std::ferror(f.get()))
    error = errno != 0 ? errno : EIO;
  if (std::fclose(f.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0) return {};
  errno = error;
  return failed_call(PFH_ERR_WRITE, std::string(pfh_status_text(PFH_ERR_WRITE)) + ": ");
}

}  // namespace

std::string item_problems(std::span<const std::uint8_t> header, bool for_verify) {
  std::string out;
  for (const pfh_repair_item& item : pfh_repair_items) {
    if (for_verify && item.id == PFH_ITEM_LAST_MODIFIED) continue;
    const auto found = pfh::find_item(header, item.id);
    std::string problem;
    if (!found)
      problem = "no " + item_label_with_id(item.id) + " item";
    else if (found->length < item.width)
      problem = item_label_with_id(item.id) + " has " + std::to_string(found->length) +
                " bytes, needs " + std::to_string(item.width);
    if (!problem.empty()) out += (out.empty() ? "" : "; ") + problem;
  }
  return out;
}

verify_outcome verify_file(std::FILE* f, core_events& events) {
  verify_outcome out;
  pfh::header header;
  std::uint16_t length = 0;
  if ((out.refused = read_header(f, header, length))) return out;
  const std::span<const std::uint8_t> h(header.get(), length);
  if (is_directory_file(f, h)) {
    std::rewind(f);
    out.directory = true;
    return out;
  }
  if (const std::string problems = item_problems(h, true); !problems.empty()) {
    out.refused = refusal(PFH_ERR_ITEMS, problems);
    return out;
  }
  pfh_file_values measured{};
  if ((out.refused = measure(f, header, measured, events))) return out;
  out.values = compared(h, measured);
  return out;
}

fix_outcome fix_file(const std::string& path, bool force, bool touch, core_events& events) {
  fix_outcome out;
  // Declared before the stream, so that it outlives the stream's last flush.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  unique_file f;
  std::string read_only;
  int read_only_error = 0;
  if ((out.refused = open_for_fix(path, f, read_only, read_only_error))) return out;
  const auto cannot_write = [&] {
    out.refused =
        refusal(PFH_ERR_WRITE, "cannot open it for writing: " + read_only, read_only_error);
    return out;
  };
  if (!read_only.empty() && touch) return cannot_write();
  std::setvbuf(f.get(), buffer.get(), _IOFBF, kBlockSize);

  pfh::header header;
  std::uint16_t length = 0;
  if ((out.refused = read_header(f.get(), header, length))) return out;
  const std::span<std::uint8_t> h(header.get(), length);
  if (const std::string problems = item_problems(h, false); !problems.empty()) {
    out.refused = refusal(PFH_ERR_ITEMS, problems);
    return out;
  }
  if (!force && is_directory_file(f.get(), h)) {
    out.refused = directory_file_refused();
    return out;
  }
  pfh_file_values measured{};
  if ((out.refused = measure(f.get(), header, measured, events))) return out;
  if (touch || !agrees(compared(h, measured))) {
    if (!read_only.empty()) return cannot_write();
    if ((out.refused = store_and_write(f, h, measured, out))) return out;
    out.repaired = true;
  }
  out.header.assign(h.begin(), h.end());
  return out;
}

extract_outcome extract_body(std::FILE* f, bool force, const byte_sink& out, core_events& events) {
  extract_outcome e;
  pfh::header header;
  std::uint16_t length = 0;
  if ((e.refused = read_header(f, header, length, false))) return e;
  const std::span<const std::uint8_t> h(header.get(), length);
  if (!force && is_directory_file(f, h)) {
    e.refused = directory_file_refused();
    return e;
  }
  if (std::fseek(f, static_cast<long>(pfh_body_offset(header.get())), SEEK_SET) != 0) {
    e.refused = failed_call(PFH_ERR_READ, "cannot read it: ");
    return e;
  }
  copied c = copied::all;
  events.read_body(f, [&] {
    c = copy_rest(f, out, &e.body_length);
    return c == copied::all;
  });
  if (c == copied::read_failed) e.refused = failed_call(PFH_ERR_READ, "cannot read it: ");
  e.write_failed = c == copied::write_failed;
  e.header.assign(h.begin(), h.end());
  return e;
}

void splitter_tally::found(std::uint64_t offset, std::size_t length) {
  // A failed tell is told again by the listing's next write.
  for (; !listed_.empty() && listed_.front().offset < offset; listed_.pop_front())
    tell(listed_.front().offset, std::nullopt);
  std::optional<unsigned> piece;
  if (!pieces_.names_used_up()) {
    piece = static_cast<unsigned>(pieces_.closed());
    pieces_.add(static_cast<long>(length));
  }
  if (!listed_.empty() && listed_.front().offset == offset && listed_.front().length == length) {
    ++view_.copied;
    tell(offset, piece);
    listed_.pop_front();
  } else {
    ++view_.others;
  }
}

void splitter_tally::finished() {
  view_.known = true;
  view_.pieces = static_cast<unsigned>(pieces_.pieces());
}

bool splitter_tally::settle() {
  for (; !listed_.empty(); listed_.pop_front())
    if (!tell(listed_.front().offset, std::nullopt)) return false;
  return true;
}

file_refusal count_directory_file(std::FILE* f, directory_count& out) {
  out = {};
  std::rewind(f);
  shared_input input(f, true);
  const pfh::directory listing =
      pfh::open_directory(shared_input::read_listing, &input, PFH_RESUME_SEARCHING, kBlockSize);
  if (!listing) throw std::bad_alloc();
  splitter_count count(input);
  pfh_record r;
  for (;;) {
    const pfh_record_kind kind = pfh_directory_next(listing.get(), &r);
    if (kind == PFH_RECORD_HEADER) count.listed(r.offset, r.length);
    if (kind == PFH_RECORD_ERROR && r.error_number != 0) errno = r.error_number;
    if (kind == PFH_RECORD_ERROR ||
        !count.catch_up(kind == PFH_RECORD_END ? UINT64_MAX : r.offset + r.length))
      return failed_call(PFH_ERR_READ, "cannot read it: ");
    if (kind == PFH_RECORD_END) break;
    if (kind == PFH_RECORD_SKIPPED) {
      out.skipped_bytes += r.length;
      continue;
    }
    ++out.headers;
    if (r.length > PFH_SPLITTER_LONGEST) ++out.long_headers;
  }
  count.settle();
  out.splitter = count.view();
  return {};
}
