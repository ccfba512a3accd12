// The writer, the repair and the verification of a file's header, and the splitter's rules that
// pfh.index uses.
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "binding.h"

namespace pfh_python {
namespace {

// The fields of pfh_descriptor, by their names there, and what each takes.
// The fields of pfh_descriptor, by their names there, and what each takes.
py::bytes build_header(const py::kwargs& fields) {
  // Keywords that are not given keep what cleared_descriptor set, so the loop below touches a
  // member of `d` only for a key the caller passed.
  pfh_descriptor d = pfh::cleared_descriptor();
  // A deque, because emplace_back leaves its existing elements where they are. In a vector a later
  // text could move the earlier strings, and the c_str() pointers already stored in `d` would
  // dangle.
  std::deque<std::string> texts;  // what the descriptor's texts point to
  // The descriptor takes its optional numbers by pointer, so these three must live in this scope
  // until pfh::build_header has run. Inside a branch of the loop they would be gone by then.
  std::uint32_t expiry_time = 0;
  std::uint8_t priority = 0;
  std::uint8_t compression_type = 0;
  const auto text = [&texts](const std::string& key, const py::handle& v, std::size_t most) {
    return v.is_none() ? nullptr : texts.emplace_back(text_value(key, v, most)).c_str();
  };
  // Arguments are converted in keyword order and the first bad one raises, so nothing is built
  // unless every field was accepted.
  for (const auto& [k, v] : fields) {
    const std::string key = py::str(k);
    if (key == "file_number") {
      d.file_number = number<std::uint32_t>(key, v);
    } else if (key == "file_name") {
      d.file_name = text(key, v, 8);
    } else if (key == "file_extension") {
      d.file_extension = text(key, v, 3);
    } else if (key == "file_size") {
      d.file_size = number<std::uint32_t>(key, v);
    } else if (key == "create_time") {
      d.create_time = time_value(key, v);
    } else if (key == "last_modified_time") {
      d.last_modified_time = time_value(key, v);
    } else if (key == "upload_time") {
      d.upload_time = time_value(key, v);
    } else if (key == "file_type") {
      d.file_type = number<std::uint8_t>(key, v);
    } else if (key == "body_checksum") {
      d.body_checksum = number<std::uint16_t>(key, v);
    } else if (key == "header_checksum") {
      d.header_checksum = number<std::uint16_t>(key, v);
    } else if (key == "body_offset") {
      d.body_offset = number<std::uint16_t>(key, v);
    } else if (key == "source") {
      d.source = text(key, v, 255);
    } else if (key == "destination") {
      d.destination = text(key, v, 255);
    } else if (key == "expiry_time") {
      // The pointer is set only for a value other than None; with None the field is left out,
      // which differs from passing 0, since that gives a pointer to a zero.
      if (!v.is_none()) {
        expiry_time = time_value(key, v);
        d.expiry_time = &expiry_time;
      }
    } else if (key == "priority") {
      if (!v.is_none()) {
        priority = number<std::uint8_t>(key, v);
        d.priority = &priority;
      }
    } else if (key == "compression_type") {
      if (!v.is_none()) {
        compression_type = number<std::uint8_t>(key, v);
        d.compression_type = &compression_type;
      }
    } else if (key == "mbl_message_type") {
      if (!v.is_none()) {
        // None was ruled out above, so `t` is not null and may be read. The limit is one byte, not
        // one character: "é" is two bytes in UTF-8 and is refused by text_value. An empty text
        // passes that limit, hence the check that follows.
        const char* t = text(key, v, 1);
        if (*t == '\0') raise_python(PyExc_ValueError, "mbl_message_type takes one character");
        d.mbl_message_type = t;
      }
    } else if (key == "bid") {
      d.bid = text(key, v, 255);
    } else if (key == "title") {
      d.title = text(key, v, 255);
    } else if (key == "keywords") {
      d.keywords = text(key, v, 255);
    } else if (key == "body_description") {
      d.body_description = text(key, v, 255);
    } else if (key == "compression_info") {
      d.compression_info = text(key, v, 255);
    } else if (key == "user_filename") {
      d.user_filename = text(key, v, 255);
    } else {
      raise_python(PyExc_TypeError,
                   "build_header() got an unexpected keyword argument '" + key + "'");
    }
  }
  // Runs while `texts` and the three numbers are still alive, since `d` only points to them. The
  // bytes object then takes its own copy of `out`.
  const std::vector<std::uint8_t> out = pfh::build_header(d);
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

// ---------------------------------------------------------------------------------------------
// Repair and verification

std::string item_label(pfh_item_id id) {
  // An id without a name still gets a readable label: 0xf7, if it had none, would read "item
  // (0xf7)".
  const char* name = pfh_item_name(id);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02x", unsigned{id});
  return std::string(name != nullptr ? name : "item") + " (" + hex + ")";
}

// A file the repair and the check take: a regular file with a leading header. The stream
// stands anywhere afterwards.
struct header_file {
  unique_file file;
  // Set when opening for update was refused for lack of permission and the stream can only be
  // read; repair must look at it before it writes.
  bool read_only = false;
  pfh::header header;
  // Length in bytes of the leading header, which is also the offset of the first byte after it.
  std::uint16_t length = 0;
  std::uint64_t size = 0;

  // A view into `header`, valid only as long as this object holds it.
  std::span<const std::uint8_t> bytes() const { return {header.get(), length}; }
  bool directory = false;  // as pfh_is_directory_file tells, from the bytes after the header

  bool is_directory() const { return directory; }
};

// Goes from the cheapest refusal to the costliest: kind of file, size, opening, header, body
// offset, then the bytes after the header. Nothing is written here even when `for_writing` is set,
// so a refusal leaves the file as it was.
header_file open_header_file(const py::object& path, bool for_writing) {
  const std::string name = path_name(path, for_writing ? "repair" : "verify");
  const std::filesystem::path fs_path{std::string(name)};
  std::error_code ec;
  const auto status = std::filesystem::status(fs_path, ec);
  if (ec) raise_os_error(ec.value(), path);
  // Tested before anything is opened, since opening a FIFO could block. Symbolic links are
  // followed, so a link to a regular file is accepted.
  if (!std::filesystem::is_regular_file(status))
    raise_error(PFH_ERR_ARGUMENT, "not a regular file");
  header_file out;
  out.size = std::filesystem::file_size(fs_path, ec);
  if (ec) raise_os_error(ec.value(), path);
  // The largest size accepted is 4294967295 bytes; a file of exactly 4 GiB is one byte too large.
  if (out.size > UINT32_MAX)
    raise_error(PFH_ERR_FILE_TOO_LARGE, "larger than a header can describe (4 GiB)");

  if (for_writing) {
    // "r+b" opens an existing file for update without truncating or creating it.
    out.file.reset(std::fopen(std::string(name).c_str(), "r+b"));
    // A file that may not be written can still be found up to date.
    if (!out.file && (errno == EACCES || errno == EPERM || errno == EROFS)) out.read_only = true;
  }
  // Reached by verification, and by a repair whose open for update failed; when the file cannot be
  // read either, this call raises the OSError.
  if (!out.file) out.file = open_path(path, "rb");
  out.header = pfh::read_leading(out.file.get(), &out.length);
  // A null header has two causes, told apart by the stream's error flag: a failed read is an
  // OSError, while a readable file that does not start with a header is a pfh error.
  if (!out.header) {
    if (std::ferror(out.file.get())) raise_os_error(errno, path);
    raise_error(PFH_ERR_NOT_A_HEADER, "no PFH header at the start");
  }
  if (pfh_body_offset(out.header.get()) > PFH_MAX_BODY_OFFSET)
    raise_error(PFH_ERR_TOO_LONG, "its header is too long (the body offset would pass 32767)");
  // Room for the largest header, so that one directly after the first fits whole. Near the end of
  // the file fread gives fewer bytes, which is normal; only `got` of them are passed on, and the
  // error flag separates a short file from a failed read.
  std::vector<std::uint8_t> next(PFH_MAX_HEADER_SIZE);
  const std::size_t got = std::fseek(out.file.get(), out.length, SEEK_SET) == 0
                              ? std::fread(next.data(), 1, next.size(), out.file.get())
                              : 0;
  if (std::ferror(out.file.get())) raise_os_error(errno, path);
  out.directory =
      pfh_is_directory_file(out.header.get(), out.length, out.size, next.data(), got) != 0;
  return out;
}

// Meant for a status other than PFH_OK: whatever is not PFH_ERR_NO_ITEM is worded as an item that
// is too short.
std::string item_problem(pfh_item_id id, pfh_status status) {
  return status == PFH_ERR_NO_ITEM ? "no " + item_label(id) + " item"
                                   : item_label(id) + " is too short";
}

// An empty text means no problem was found. Callers gather first and refuse once, so one exception
// names every bad item.
void refuse(const std::string& problems) {
  if (!problems.empty()) raise_error(PFH_ERR_ITEMS, problems);
}

// Appends to the caller's string and returns that same string. PFH_OK adds nothing, so callers can
// pass each item's status untested; two bad items read as "first; second", with no separator at
// either end.
std::string& add_problem(std::string& problems, pfh_item_id id, pfh_status status) {
  if (status != PFH_OK) problems += (problems.empty() ? "" : "; ") + item_problem(id, status);
  return problems;
}

// Refuses a header that lacks one of the items the repair stores into, or has one too short.
void require_repair_items(const header_file& h) {
  std::string problems;
  // A missing item is tested before its length is read, since there is nothing to read a length
  // from. An item wider than needed passes.
  for (const pfh_repair_item& item : pfh_repair_items) {
    const auto found = pfh::find_item(h.bytes(), item.id);
    add_problem(problems, item.id,
                !found                       ? PFH_ERR_NO_ITEM
                : found->length < item.width ? PFH_ERR_ITEM_TOO_SHORT
                                             : PFH_OK);
  }
  refuse(problems);
}

// In the result of compare, `ok` is false exactly when `differences` has an entry. In that of
// check_directory the list stays empty even when `ok` is false.
struct Verification {
  bool ok;
  py::list differences;  // (field name, stored, actual)
  bool directory;
};

// The header compared with the file, as the library checks it; refused when it lacks one of
// the checked items.
Verification compare(header_file& h, const py::object& path) {
  // One MiB of working space for measuring the file, on the heap because it is large for a stack.
  std::vector<std::uint8_t> work(std::size_t{1} << 20);
  pfh_file_values actual{};
  if (pfh_measure_file(h.file.get(), h.header.get(), work.data(), work.size(), &actual) != 0)
    raise_os_error(errno, path);
  pfh_checked_item items[PFH_CHECK_ITEM_COUNT];
  const pfh_status status = pfh_check_values(h.header.get(), h.length, &actual, items);
  if (status != PFH_OK) raise_error(status);
  // Every item's status is judged before any value is compared: an item that is missing or too
  // short has no stored value worth reporting as a difference.
  std::string problems;
  for (const pfh_checked_item& item : items) add_problem(problems, item.id, item.status);
  refuse(problems);
  Verification out{true, py::list(), false};
  for (const pfh_checked_item& item : items) {
    // Equal items leave no trace. A stored 100 against an actual 120 makes `ok` false and adds
    // (field name, 100, 120).
    if (item.stored == item.actual) continue;
    out.ok = false;
    out.differences.append(py::make_tuple(field_key(item.id), item.stored, item.actual));
  }
  return out;
}

// A directory file is whole when every byte of it belongs to a header and the splitter's reading
// copies each of them: the two readings give the same headers and nothing else.
Verification check_directory(const py::object& path) {
  // Each reading gets a stream of its own, since they advance independently and a stream has a
  // single position. The streams are declared before the readers, so they are closed after the
  // readers are destroyed.
  const unique_file searched = open_path(path, "rb"), split = open_path(path, "rb");
  const pfh::directory a = pfh::open_directory(searched.get(), PFH_RESUME_SEARCHING);
  const pfh::directory b = pfh::open_directory(split.get(), PFH_RESUME_AS_SPLITTER);
  if (!a || !b) throw std::bad_alloc();
  Verification out{true, py::list(), true};
  // Both readings advance one record at a time and must agree at each step. Only reaching the end
  // together gives ok; if one still yields a header at offset 300 when the other has ended, the
  // result is false.
  for (;;) {
    pfh_record x, y;
    pfh_directory_next(a.get(), &x);
    pfh_directory_next(b.get(), &y);
    // Looked at before the records are compared, so that a failed read raises OSError and is not
    // taken for a disagreement.
    for (const pfh_record* r : {&x, &y})
      if (r->kind == PFH_RECORD_ERROR) raise_os_error(r->error_number, path);
    if (x.kind == PFH_RECORD_END && y.kind == PFH_RECORD_END) return out;
    // A record that is not a header settles the matter by itself, so offsets and lengths are
    // compared only between two headers. The first mismatch ends the check.
    if (x.kind != PFH_RECORD_HEADER || y.kind != PFH_RECORD_HEADER || x.offset != y.offset ||
        x.length != y.length) {
      out.ok = false;
      return out;
    }
  }
}

// A directory file is read again from its path by check_directory, because its first header does
// not describe the whole file and comparing the two would only report differences.
Verification verify(const py::object& path) {
  header_file h = open_header_file(path, false);
  if (h.is_directory()) return check_directory(path);
  return compare(h, path);
}

// The checks come before the write, and their order decides which error a caller sees: missing
// items first, then a read-only file with `touch`, then a directory file, then a read-only file
// that needs changes.
py::list repair(const py::object& path, bool touch, bool force) {
  header_file h = open_header_file(path, true);
  require_repair_items(h);
  // Reports EACCES whichever of the permission errors made the file read-only, as the original
  // errno is not kept.
  const auto cannot_write = [&path] { raise_os_error(EACCES, path); };
  // With `touch` a write is certain, so a read-only file fails at once. Without it the file may
  // still prove to be up to date, and that needs no write access.
  if (h.read_only && touch) cannot_write();
  if (!force && h.is_directory())
    raise_error(PFH_ERR_ARGUMENT,
                "another header follows the first, which does not give the file's size, as in a "
                "directory file (pass force=True to repair the first header anyway)");
  // `touch` skips the comparison, and with it the measuring of the file. Otherwise a file that
  // agrees returns here unwritten, its modification time included.
  if (!touch && compare(h, path).ok) return py::list();
  if (h.read_only) cannot_write();

  pfh_repair_report report;
  const pfh_status status = pfh_repair_file(h.file.get(), pfh_now(), &report);
  // errno has to be read straight after the failed call, before another library call can change
  // it.
  if (status == PFH_ERR_READ || status == PFH_ERR_WRITE) raise_os_error(errno, path);
  if (status != PFH_OK) raise_error(status);
  // The header reaches the file only when the stream is flushed: a failure there is a failure.
  if (std::fflush(h.file.get()) != 0 || std::ferror(h.file.get())) raise_os_error(errno, path);
  // Ownership is given up before closing by hand, so that the result of fclose can be checked and
  // unique_file does not close the stream again; after fclose the stream is gone even if the call
  // failed.
  std::FILE* f = h.file.release();
  if (std::fclose(f) != 0) raise_os_error(errno, path);

  // The report's arrays run parallel to pfh_repair_items, so index i names the field of both
  // values. An item rewritten with the value it already had is left out, and so the list can be
  // empty after a write.
  py::list changes;
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i)
    if (report.old_value[i] != report.new_value[i])
      changes.append(py::make_tuple(field_key(pfh_repair_items[i].id), report.old_value[i],
                                    report.new_value[i]));
  return changes;
}

// ---------------------------------------------------------------------------------------------
// The splitter's rules, for pfh.index

// Of headers of these lengths in file order, which ones the splitter copies (pfh_splitter_keeps).
std::vector<bool> splitter_keeps(const std::vector<std::size_t>& lengths) {
  // `reach` carries what is known of the later headers to the earlier ones, so the walk must go
  // from last to first. For three lengths i takes 2, 1, 0; for none the loop does not run, and the
  // unsigned index is never used after wrapping.
  std::vector<bool> out(lengths.size());
  pfh_splitter_reach reach{};
  for (std::size_t i = lengths.size(); i-- > 0;) out[i] = pfh_splitter_keeps(&reach, lengths[i]);
  return out;
}

// The pieces the splitter makes of headers of these lengths, and whether it runs out of names.
std::pair<unsigned, bool> splitter_pieces(const std::vector<std::size_t>& lengths) {
  // A negative result from adding a length means that the names ran out. The loop still offers the
  // remaining lengths, and the flag, once set, stays set.
  pfh_piece_tally tally = pfh_piece_tally_start(PFH_SPLITTER_PIECE_LIMIT, PFH_SPLITTER_LAST_PIECE);
  bool too_many = false;
  for (const std::size_t length : lengths)
    if (pfh_piece_tally_add(&tally, length) < 0) too_many = true;
  return {pfh_piece_tally_pieces(&tally), too_many};
}

bool is_directory_file(const py::bytes& header, std::uint64_t size, const py::bytes& after) {
  // Views into the two bytes objects, which the caller keeps alive during the call. Their sizes
  // are passed along, so zero bytes in the data do not end them.
  const std::string_view h = header, a = after;
  return pfh_is_directory_file(reinterpret_cast<const std::uint8_t*>(h.data()), h.size(), size,
                               reinterpret_cast<const std::uint8_t*>(a.data()), a.size()) != 0;
}

}  // namespace

// Verification is bound without a constructor, so Python code gets one from verify. Its attributes
// cannot be reassigned, but `differences` is the stored list itself: a caller who edits it changes
// what repr shows and not `ok`.
void bind_checks(py::module_& m) {
  py::class_<Verification>(m, "Verification", "What verify found.")
      .def_readonly("ok", &Verification::ok,
                    "Whether the header agrees with the file; for a directory file, whether\n"
                    "every byte belongs to a header and header_splitter copies them all.")
      .def_readonly("differences", &Verification::differences,
                    "The values that differ, as (field name, stored, actual) tuples; empty for a\n"
                    "directory file.")
      .def_readonly("directory", &Verification::directory,
                    "Whether the file was checked as a directory file: its first header does\n"
                    "not give the file's size and another header follows it.")
      .def("__bool__", [](const Verification& v) { return v.ok; })
      .def("__repr__", [](const Verification& v) {
        return "Verification(ok=" + std::string(v.ok ? "True" : "False") +
               ", differences=" + py::repr(v.differences).cast<std::string>() +
               ", directory=" + (v.directory ? "True" : "False") + ")";
      });

  // build_header takes py::kwargs alone, so pybind11 refuses positional arguments and the function
  // itself must refuse unknown names. A new field needs a branch there and a mention in this text.
  m.def("build_header", &build_header,
        "The bytes of the header that the library's writer builds from the fields given as\n"
        "keywords: file_number, file_name (at most 8 bytes, padded with spaces),\n"
        "file_extension (at most 3), file_size, create_time, last_modified_time, upload_time,\n"
        "file_type, body_checksum, header_checksum, body_offset, source, destination,\n"
        "expiry_time, priority, compression_type, mbl_message_type (one character), bid, title,\n"
        "keywords, body_description, compression_info, user_filename. Numbers are ints; times\n"
        "are ints (seconds since 1970 UTC) or aware datetimes, fractions of a second dropped;\n"
        "texts are str (UTF-8, surrogateescape) or bytes of at most 255 bytes and no zero byte.\n"
        "None leaves a text or an optional field out. An unknown keyword raises TypeError; a\n"
        "value out of range, too long or a naive datetime raises ValueError.");
  m.def("repair", &repair, py::arg("path"), py::arg("touch") = false, py::arg("force") = false,
        "Brings the leading header of the file at `path` into agreement with the file: its\n"
        "size, the current time as last modified, the body offset and the body and header\n"
        "checksums are stored into the header's existing items, as `pfh fix` does. A file that\n"
        "already agrees is left byte for byte unless `touch`. Returns what changed, as\n"
        "(field name, before, after) tuples; empty when nothing did. Refuses (pfh.Error) a\n"
        "file that is not a regular file, is larger than a header can describe, has no header\n"
        "or lacks an item, and, unless `force`, a directory file: one whose first header does\n"
        "not give the file's size and is followed by another. I/O failures raise OSError.");
  m.def("verify", &verify, py::arg("path"),
        "Checks that the leading header of the file at `path` agrees with the file, as\n"
        "`pfh verify` does: file size, body offset, body checksum and header checksum. Returns\n"
        "a Verification (ok, differences, directory). A directory file (as repair tells it) is\n"
        "checked as one: ok when every byte belongs to a header and header_splitter copies\n"
        "them all, with directory True and no differences. Refuses what repair refuses\n"
        "otherwise.");
  // The conversions of pybind11/stl.h turn a Python sequence into the vector of lengths, and the
  // results back into a list of bools here and a tuple below.
  m.def("_splitter_keeps", &splitter_keeps, py::arg("lengths"),
        "Of headers of these lengths back to back, which ones header_splitter copies.");
  m.def("_splitter_pieces", &splitter_pieces, py::arg("lengths"),
        "(pieces, too_many): the pieces header_splitter makes of headers of these lengths, and\n"
        "whether it runs out of names for them.");
  m.def("_is_directory_file", &is_directory_file, py::arg("header"), py::arg("size"),
        py::arg("after"),
        "Whether a file of `size` bytes that starts with `header`, followed by the bytes\n"
        "`after`, is a directory file.");
}

}  // namespace pfh_python
