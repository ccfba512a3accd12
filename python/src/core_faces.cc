/*
 * Gives Python the library's file operations and its header builder as functions whose results are
 * ordinary Python objects. Arguments are converted while the GIL is held, the file work runs with
 * the GIL released, and the outcome is then turned into a result or an exception. Operations that
 * make a new file hold it in new_output, which opens it early and publishes it as the last step,
 * so an exception raised before that leaves nothing published. Results such as Change and
 * CleanResult are looked up in pfh._pfh at call time, so register_core_faces has to have run on
 * that module first.
 */
#include "core_faces.h"

#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include "check.h"
#include "clean.h"
#include "descriptor.h"
#include "index.h"
#include "output.h"
#include "platform.h"

namespace pfh_python {
namespace {

// Goes through os.fsdecode because a path is bytes that need not be valid UTF-8, which a plain
// conversion to str would reject.
py::str shown_path(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// An output that the command refuses to take or could not publish, as Python tells it.
[[noreturn]] void raise_output_error(const output_file& out, const std::string& why,
                                     const py::object& path) {
  // A refused name has no failed call behind it, so its errno and text are chosen here and `why`
  // goes unused. When refused_by() is free, the name was acceptable and a call failed, which
  // raise_os_error reports with the output's own error number.
  if (out.refused_by() != output_name::free) {
    const bool other = out.refused_by() == output_name::other;
    const py::object cls = py::module_::import("builtins").attr("FileExistsError");
    // With three arguments an OSError class fills in errno, strerror and filename, so Python
    // callers can read the path from the exception and need not parse the message.
    const py::object e = cls(EEXIST,
                             other ? "not a regular file; not replaced"
                                   : "already exists; pass force=True to replace it",
                             path);
    // error_already_set takes over the exception that is pending in the interpreter, so the
    // exception must be set before the throw.
    PyErr_SetObject(cls.ptr(), e.ptr());
    throw py::error_already_set();
  }
  raise_os_error(out.error_number(), path, why);
}

// The core's events kept for the result; between files a pending signal (Ctrl+C) stops the
// work, before anything is published, and what its handler raised is raised then.
class kept_events : public core_events {
 public:
  // Holds the handler's exception while the core winds down without the GIL. The function that
  // owns these events has to rethrow it once the GIL is held again, before it looks at any other
  // outcome.
  std::optional<py::error_already_set> interrupted;
  std::vector<std::pair<std::string, std::string>> skipped;
  std::vector<std::pair<std::string, std::string>> warnings;

  // Failures and files left out share one list, so `skipped` keeps them in the order in which they
  // were reported.
  void failed(const std::string& path, const std::string& why) override {
    skipped.emplace_back(path, why);
  }
  void left_out(const std::string& path, const std::string& why) override {
    skipped.emplace_back(path, why);
  }
  void warning(const std::string& path, const std::string& what, const warning_facts&) override {
    warnings.emplace_back(path, what);
  }
  // Called for its side effect: the signal check runs after each file even if the core does not
  // ask whether to stop.
  void file_done() override { stopped(); }
  bool stopped() override {
    // The core calls this from a region that has released the GIL, and both the signal check and
    // the capture of the exception need it.
    const py::gil_scoped_acquire held;
    // PyErr_CheckSignals returns nonzero when a handler raised, and emplace() then moves that
    // exception out of the interpreter. Testing `interrupted` first keeps the first exception:
    // later calls neither run handlers again nor overwrite it.
    if (!interrupted && PyErr_CheckSignals() != 0) interrupted.emplace();
    return interrupted.has_value();
  }
};

// The exception of a file that was not checked or repaired: OSError where a call failed, else
// the package's error of the library's status.
[[noreturn]] void raise_refusal(const file_refusal& r, const py::object& path) {
  // An error number of 0 means that no system call failed. Only the OSError carries the path; the
  // package's error has just the status and the reason.
  if (r.error_number != 0) raise_os_error(r.error_number, path, r.why);
  raise_error(r.status, r.why);
}

// A value of a repair item as `fields` gives it: a time as an aware datetime in UTC (None when
// unset), any other as an int.
py::object field_value(pfh_item_id id, std::uint32_t value) {
  // Zero is special for the last-modified item alone: there it becomes PFH_VALUE_UNSET_TIME and so
  // None, while a file size of 0 stays the int 0.
  pfh_value v{};
  v.type = id != PFH_ITEM_LAST_MODIFIED ? PFH_VALUE_NUMBER
           : value != 0                 ? PFH_VALUE_TIME
                                        : PFH_VALUE_UNSET_TIME;
  v.number = value;
  return python_value(v);
}

// `differences` is a reference to a Python list, so copies of a Verification share the same list
// object.
struct Verification {
  bool ok;
  py::list differences;  // Difference(field, stored, actual)
  bool directory;
};

// What a Verification pickles as and compares by.
py::tuple state_of_result(const Verification& v) {
  // The order here is the pickle format: the unpickling code in register_core_faces reads these
  // values back by position, so the two must change together.
  return py::make_tuple(v.ok, v.differences, v.directory);
}

// Checks the header first and, only if the file turns out to be a directory file, makes a second
// pass that counts its headers. The refusals are raised in order of cause: wrong kind of file,
// failed open, then a file that could not be checked.
Verification verify(const py::object& path_object) {
  const std::string path = path_name(path_object, "verify", true);
  // os.fspath keeps the caller's type, so an exception shows a str path as str and a bytes path as
  // bytes, while `path` holds the bytes given to the system.
  const py::object shown = py::module_::import("os").attr("fspath")(path_object);
  bool not_regular = false;
  unique_file f;
  int open_error = 0;
  verify_outcome checked;
  directory_count count;  // of a directory file, checked as pfh verify checks one
  {
    const py::gil_scoped_release free;
    f = open_regular(path, "rb", not_regular);
    // Saved at once, because the calls that follow and the retaking of the GIL may change errno.
    // The value means something only when `f` is empty.
    open_error = errno;
    if (f) {
      core_events events;
      checked = verify_file(f.get(), events);
      // The count's refusal replaces the one from verify_file, so the single test of
      // checked.refused below covers both passes.
      if (checked.directory) checked.refused = count_directory_file(f.get(), count);
    }
  }
  // Tested before `f`, since a file refused for its kind has no meaningful errno to report.
  if (not_regular) raise_refusal({PFH_ERR_ARGUMENT, "not a regular file"}, shown);
  if (!f) raise_os_error(open_error, shown);
  if (checked.refused) raise_refusal(checked.refused, shown);
  // A directory file is judged as a whole, so even when `ok` is False its list of differences is
  // empty.
  if (checked.directory) return {count.all_copied(), py::list(), true};
  const py::object difference = py::module_::import("pfh._pfh").attr("Difference");
  Verification out{true, py::list(), false};
  // Every value is compared, not just the first that differs. A stored size of 100 against an
  // actual 120 sets `ok` to False and appends one Difference holding 100 and 120; equal values add
  // nothing.
  for (const header_value& v : checked.values) {
    if (v.stored == v.actual) continue;
    out.ok = false;
    out.differences.append(
        difference(field_key(v.id), field_value(v.id, v.stored), field_value(v.id, v.actual)));
  }
  return out;
}

// Leaves opening, checking and rewriting to fix_file, then reports the items whose value changed.
// The list is also empty when nothing had to be repaired.
py::list repair(const py::object& path_object, bool touch, bool force) {
  const std::string path = path_name(path_object, "repair", true);
  const py::object shown = py::module_::import("os").attr("fspath")(path_object);
  fix_outcome fixed;
  {
    const py::gil_scoped_release free;
    core_events events;
    // fix_file takes `force` before `touch`, the reverse of this function's own order; both are
    // bool, so the compiler would not notice a swap.
    fixed = fix_file(path, force, touch, events);
  }
  // Only this refusal can be overridden, so only it gets the hint. The text has to be added before
  // raise_refusal, which does not return.
  if (fixed.refused.kind == refusal_kind::directory_file)
    fixed.refused.why += " (pass force=True to repair the first header anyway)";
  if (fixed.refused) raise_refusal(fixed.refused, shown);
  const py::object change = py::module_::import("pfh._pfh").attr("Change");
  py::list changes;
  if (!fixed.repaired) return changes;
  // The report's old and new values are indexed in step with pfh_repair_items, so `i` picks the
  // item and both of its values.
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
    const pfh_item_id id = pfh_repair_items[i].id;
    // The raw numbers are compared, before conversion. A last-modified item going from 0 to
    // 1700000000 gives a Change from None to 2023-11-14 22:13:20 UTC.
    if (fixed.report.old_value[i] != fixed.report.new_value[i])
      changes.append(change(field_key(id), field_value(id, fixed.report.old_value[i]),
                            field_value(id, fixed.report.new_value[i])));
  }
  return changes;
}

// An output to be written whole: prepared before anything is read, published last.
struct new_output {
  // The bytes form of the name is for system calls, `shown` is the caller's own form for
  // exceptions.
  std::string name;
  py::object shown;
  bool existed = false;  // something had the name before
  output_file file{false};

  // Has to run with the GIL held, which it gives up only around the file system calls. When the
  // constructor returns, the output is open for writing but not yet published.
  new_output(const py::object& out, bool force, const char* function)
      : name(path_name(out, function, true)) {
    shown = py::module_::import("os").attr("fspath")(out);
    std::string why;
    bool opened = false;
    {
      const py::gil_scoped_release free;
      // Asked before file.open, so that the answer describes the name as the caller left it. With
      // `force` it can be true and the open still succeed.
      existed = platform_output_name(name.c_str()) != output_name::free;
      opened = file.open(name, force, why);
    }
    if (!opened) raise_output_error(file, why, shown);
  }

  // Call it with the GIL held and after the Python result has been made: an exception raised after
  // publishing would tell the caller of a failure although the output is already in place.
  void publish() {
    // A signal that came as the output was written drops it: KeyboardInterrupt then means that
    // nothing was published, as it does when it comes between files.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    std::string why;
    bool done = false;
    {
      const py::gil_scoped_release free;
      done = file.publish(why);
    }
    if (!done) raise_output_error(file, why, shown);
  }

  // Takes the error as an argument because errno may have changed by the time the GIL is held
  // again; callers save it right after the failed write.
  [[noreturn]] void write_failed(int error) { raise_os_error(error, shown); }
};

// The input of clean (`pipes` too) or extract, opened by name.
unique_file open_input(const std::string& path, const py::object& shown, bool pipes) {
  // Stays empty both when the kind of file is refused and when the open fails; `refused` tells the
  // two apart and is therefore tested first.
  unique_file f;
  bool refused = false;
  int open_error = 0;
  {
    // Opening a FIFO can block until a writer appears, and other Python threads must be able to
    // run meanwhile.
    const py::gil_scoped_release free;
    if (pipes) {
      // The kind is looked up by name before the open, so a name of kind `other` is refused
      // without being opened.
      refused = platform_path_kind(path.c_str()) == file_kind::other;
      if (!refused) f.reset(platform_open_read(path.c_str()));
    } else {
      // Never waits, also for a FIFO that has taken the name since it was looked at.
      f = open_regular(path, "rb", refused);
    }
    // Read before the scope ends, because retaking the GIL may change errno.
    open_error = errno;
  }
  if (refused)
    raise_refusal({PFH_ERR_ARGUMENT, pipes ? "cannot be cleaned: not a regular file or a pipe"
                                           : "cannot be read: not a regular file"},
                  shown);
  if (!f) raise_os_error(open_error, shown);
  return f;
}

// The input and the output of clean or extract, both open: the output's name is checked before
// the input is opened, and the output made after; an output that is the input is refused.
struct copy_files {
  // Members are constructed in the order of their declaration, and the constructor depends on it:
  // `in` uses `path` and `shown`, and `out` must come after `in` so that a missing input raises
  // before any output is made.
  std::string path;
  py::object shown;
  unique_file in;
  new_output out;

  // The comma expression that initialises `in` converts the output's name only to let a bad one
  // raise before the input is opened. Its value is dropped, and new_output converts the name again
  // for itself.
  copy_files(const py::object& source, const py::object& out_name, bool force, bool pipes,
             const char* function)
      : path(path_name(source, function, true)),
        shown(py::module_::import("os").attr("fspath")(source)),
        in((path_name(out_name, function, true), open_input(path, shown, pipes))),
        out(out_name, force, function) {
    // Compares the open input with whatever the output's name stands for now. Nothing has been
    // published yet, so that is still the file which had the name before.
    if (platform_same_file(in.get(), out.name.c_str()))
      throw py::value_error(py::str(out.shown).cast<std::string>() +
                            " is the input itself; the output needs another name");
  }
};

// Streams the input's headers straight into the unpublished output. There are three ways to fail,
// told apart after the GIL is back: a signal, an error with a reason, and a failed write.
py::object clean(const py::object& source, const py::object& out, bool force) {
  copy_files files(source, out, force, true, "clean");
  kept_events events;
  // Refers to `files` and `events`, so it is declared after them and is destroyed before them.
  const stream_directory reader(files.in.get(), PFH_RESUME_SEARCHING, events);
  clean_tally t;
  std::string why;
  bool done = false;
  int error = 0;
  {
    const py::gil_scoped_release free;
    done = clean_headers(reader.get(), stream_sink(files.out.file.stream()), files.path, t, why);
    // Must directly follow clean_headers, as both failure branches below report this number.
    error = errno;
  }
  // Comes first because an interrupted run may also look unfinished, and the caller should see
  // KeyboardInterrupt, not an OSError.
  if (events.interrupted) throw std::move(*events.interrupted);
  // A filled `why` blames the input and names the source; an empty one means that the output could
  // not be written, and the exception names `out`.
  if (!done && !why.empty()) raise_os_error(error, files.shown, why);
  if (!done) files.out.write_failed(error);
  // Made before publish(), so that a failed import or allocation leaves the output unpublished.
  // The three values follow the field order of the CleanResult named tuple.
  const py::object result =
      py::module_::import("pfh._pfh").attr("CleanResult")(t.written, t.dropped, t.long_dropped);
  files.out.publish();
  return result;
}

// Uses plain core_events, so this function does not look for signals while the body is copied. One
// that arrives meanwhile is raised by publish(), before the output takes its name.
py::object extract(const py::object& source, const py::object& out, bool force) {
  copy_files files(source, out, force, false, "extract");
  extract_outcome e;
  int error = 0;
  {
    const py::gil_scoped_release free;
    core_events events;
    e = extract_body(files.in.get(), force, stream_sink(files.out.file.stream()), events);
    error = errno;
  }
  if (e.refused.kind == refusal_kind::directory_file)
    e.refused.why += " (pass force=True to extract what follows the first header anyway)";
  // A refusal is tested before write_failed, since the saved errno belongs only to a failed write.
  if (e.refused) raise_refusal(e.refused, files.shown);
  if (e.write_failed) files.out.write_failed(error);
  const py::module_ module = py::module_::import("pfh._pfh");
  // The Header object is made by the module's own parse_header from the bytes that extract_body
  // returned, so the file is not read again.
  const py::object header = module.attr("parse_header")(
      py::bytes(reinterpret_cast<const char*>(e.header.data()), e.header.size()));
  const py::object result =
      module.attr("ExtractResult")(header, pfh_body_offset(e.header.data()), e.body_length);
  files.out.publish();
  return result;
}

// ---------------------------------------------------------------------------------------------
// build_header, over pfh new's table of fields

py::bytes build_header(const py::kwargs& fields) {
  pfh_descriptor d = pfh::cleared_descriptor();
  held_values held;
  // The descriptor keeps bare pointers into these strings. A deque leaves its elements in place as
  // it grows, whereas a vector would move them and break the pointers to short strings stored
  // inside the objects. It must live until pfh::build_header has returned.
  std::deque<std::string> texts;  // what the descriptor's texts point to
  // Read once, so that several fields given as 'now' in one call get the same second.
  const std::uint32_t now = pfh_now();
  for (const auto& [k, v] : fields) {
    const std::string key = py::str(k);
    const descriptor_field* f = descriptor_field_named(key);
    if (f == nullptr)
      throw py::type_error("build_header() got an unexpected keyword argument '" + key + "'");
    // None skips only a field that may be left out; for the others it goes on to the conversion
    // below like any other value.
    if (v.is_none() && f->omittable) continue;
    switch (f->kind) {
      case value_kind::text:
        f->apply(d, held, 0, texts.emplace_back(text_value(key, v, longest_text(f->id))).c_str());
        break;
      case value_kind::character: {
        // Passes no limit of its own, so that a text of the wrong length gets the message about
        // one character. The count is in bytes: an empty text has 0 and 'é' has 2 in UTF-8, and
        // both are refused.
        const std::string& t = texts.emplace_back(text_value(key, v, SIZE_MAX));
        if (t.size() != 1)
          throw py::value_error(key + " takes one character (one byte), not " + short_repr(v));
        f->apply(d, held, 0, t.c_str());
        break;
      }
      case value_kind::time:
        f->apply(d, held, time_value(key, v, now), nullptr);
        break;
      // The remaining kinds are whole numbers, and the kind sets the largest value accepted.
      default:
        f->apply(d, held, whole_number(key, v, largest_number(f->kind)), nullptr);
    }
  }
  // The qualified name is needed: unqualified, it would find this function, which takes keywords.
  // `texts` and `held` are still alive here, as the descriptor requires.
  const std::vector<std::uint8_t> out = pfh::build_header(d);
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

// ---------------------------------------------------------------------------------------------
// index

struct IndexResult {
  std::size_t headers;
  std::size_t files;
  std::uint64_t bytes;
  int pieces;
  bool too_many_pieces;
  py::list skipped;
  py::list warnings;
  // Can be smaller than the length of `warnings`, because one file may be warned about for several
  // reasons.
  std::size_t warned_files;
};

// What an IndexResult pickles as and compares by.
py::tuple state_of_result(const IndexResult& r) {
  // The unpickling code reads these eight values by position, and equality compares the same
  // tuple, so a new field has to be added in all of these places.
  return py::make_tuple(r.headers, r.files, r.bytes, r.pieces, r.too_many_pieces, r.skipped,
                        r.warnings, r.warned_files);
}

py::list as_list(const std::vector<std::pair<std::string, std::string>>& events) {
  py::list out;
  for (const auto& [path, why] : events) out.append(py::make_tuple(shown_path(path), why));
  return out;
}

// The order a `sort` argument names; None is the input's order.
sort_key sort_argument(const py::object& sort) {
  if (sort.is_none()) return sort_key::file_order;
  // Anything that is not a str counts as an unknown order, so b'name' and 3 end in the same
  // ValueError as a misspelt name.
  const auto key =
      py::isinstance<py::str>(sort) ? parse_sort(sort.cast<std::string>()) : std::nullopt;
  if (!key)
    throw py::value_error("sort takes None, 'upload', 'number', 'name' or 'offset', not " +
                          short_repr(sort));
  return *key;
}

// Works in two stages: the run reads all inputs and makes a plan, then the plan's headers are
// written and the output published. Between the two come the checks for a signal and for `strict`,
// so neither leaves a partly written output behind.
IndexResult index_files(const py::object& sources, const py::object& out, const py::object& sort,
                        bool reverse, bool unique, bool recursive, bool strict, bool verified,
                        bool force) {
  // A str is iterable too, and without this test 'abc' would be taken as the three sources 'a',
  // 'b' and 'c'.
  if (py::isinstance<py::str>(sources) || py::isinstance<py::bytes>(sources) ||
      py::hasattr(sources, "__fspath__"))
    throw py::type_error("index() takes a list of sources, not a single path");
  index_options o;
  o.sort = sort_argument(sort);
  o.reverse = reverse;
  o.unique = unique;
  o.recursive = recursive;
  o.verified = verified;
  std::vector<std::string> inputs;
  // Accepts any iterable, and goes through it completely before the output is opened, so a bad
  // name or an exception from a generator comes before any file is touched.
  for (const py::handle source : sources) inputs.push_back(path_name(source, "index", true));
  // Made before the run because the options carry its name, its stream and whether the name was
  // already in use.
  new_output written(out, force, "index");
  o.out = written.name;
  o.out_exists = written.existed;
  o.out_file = written.file.stream();
  kept_events events;
  index_run run(o, events);
  index_plan plan;
  {
    const py::gil_scoped_release free;
    for (const std::string& input : inputs) run.take(input);
    // Checks for a signal once more after the last input. If one has stopped the work, `plan`
    // stays empty, but it is never used, because the kept exception is thrown just below.
    if (!events.stopped()) plan = run.finish();
  }
  if (events.interrupted) throw std::move(*events.interrupted);
  // Tested after finish() and before the first write. The exception carries the lists of skipped
  // files and warnings, since no IndexResult is returned to hold them.
  if (strict && run.failures() > 0) {
    const py::object e =
        py::module_::import("pfh._errors")
            .attr("NotIndexed")(shown_path(o.out).cast<std::string>() +
                                    ": not written: " + counted(run.failures(), "file") +
                                    " could not be indexed (strict)",
                                as_list(events.skipped), as_list(events.warnings));
    // The class is taken from the instance itself, so the exception is raised as exactly the type
    // that the Python code made.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }
  // Everything that can fail is done before the output is published: the result is made first.
  IndexResult result{plan.headers.size(),
                     plan.files,
                     plan.bytes,
                     plan.pieces,
                     plan.too_many,
                     as_list(events.skipped),
                     as_list(events.warnings),
                     plan.warned};
  int error = 0;
  {
    const py::gil_scoped_release free;
    // The spans own no bytes, so what they point into has to stay alive until this loop ends;
    // `run` and `plan` are both still in scope.
    for (const std::span<const std::uint8_t> h : plan.headers)
      if (std::fwrite(h.data(), 1, h.size(), written.file.stream()) != h.size()) {
        // The C standard does not require fwrite to set errno, and 0 means success below. EIO
        // stands in, so that a short write is never taken for a complete one.
        error = errno != 0 ? errno : EIO;
        break;
      }
  }
  if (error != 0) written.write_failed(error);
  written.publish();
  return result;
}

// A result type of the package: a named tuple with its fields and its doc.
void add_named_tuple(py::module_& m, const char* name, const char* fields, const char* doc) {
  // `module` sets the type's __module__, by which pickle finds it again as, for example,
  // pfh.Change; without it the name would be guessed from the calling frame.
  const py::object type = py::module_::import("collections")
                              .attr("namedtuple")(name, fields, py::arg("module") = "pfh");
  type.attr("__doc__") = doc;
  m.attr(name) = type;
}

}  // namespace

// Names and orders here must agree with the functions above: result types are fetched by name and
// called with positional values, and each py::arg belongs to the C++ parameter in the same
// position.
void register_core_faces(py::module_& m) {
  add_named_tuple(
      m, "Change", "field old new",
      "A value that repair changed: its field name, and the value before and after, as fields\n"
      "gives them (the time as an aware datetime in UTC).");
  add_named_tuple(
      m, "Difference", "field stored actual",
      "A value of the header that differs from the file's, as verify found it: its field name,\n"
      "the value stored and the actual one.");

  // Has no py::arg because the function takes all its fields as keywords and checks their names
  // itself.
  m.def("build_header", &build_header,
        "The bytes of the header that the library's writer builds from the fields given as\n"
        "keywords, the fields pfh new sets and those it measures: file_number, file_name (at\n"
        "most 8 bytes, padded with spaces), file_extension (at most 3), file_size, create_time,\n"
        "last_modified_time, upload_time, file_type, body_checksum, header_checksum,\n"
        "body_offset, source, destination, expiry_time, priority, compression_type,\n"
        "mbl_message_type (one character), bid, title, keywords, body_description,\n"
        "compression_info, user_filename. Numbers are ints; times are ints (seconds since 1970\n"
        "UTC), aware datetimes (fractions of a second dropped) or str in pfh new's TIME forms:\n"
        "'now', seconds since 1970, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space may stand for\n"
        "the T) in UTC, optionally ending in Z or +00:00; texts are str (UTF-8,\n"
        "surrogateescape) or bytes of at most 255 bytes and no zero byte. None leaves a text or\n"
        "an optional field out. An unknown keyword raises TypeError; a value out of range, too\n"
        "long, a naive datetime or a time in another form raises ValueError.");
  add_named_tuple(
      m, "CleanResult", "headers dropped_bytes long_headers_dropped",
      "What clean wrote: the headers, the bytes dropped, and among them the headers of more\n"
      "than 32512 bytes that header_splitter would not copy where they stand.");
  add_named_tuple(
      m, "ExtractResult", "header body_offset body_length",
      "What extract wrote: the file's leading Header, where its body starts and the body's\n"
      "length in bytes.");
  m.def("clean", &clean, py::arg("source"), py::arg("out"), py::arg("force") = false,
        "Copies the headers of the damaged directory file `source` (a regular file or a pipe)\n"
        "to the new file `out`, back to back and byte for byte, dropping everything else, as\n"
        "`pfh clean` does: a header longer than 32512 bytes stays only where header_splitter\n"
        "would copy it. Returns a CleanResult. `out` is written whole or not at all; an\n"
        "existing `out` raises FileExistsError unless force=True, which replaces only a\n"
        "regular file; `out` naming `source` itself raises ValueError. Failures raise OSError\n"
        "naming the file; a path with a NUL byte raises ValueError before any file is touched.");
  m.def("extract", &extract, py::arg("source"), py::arg("out"), py::arg("force") = false,
        "Writes the body of the PFH file `source`, the bytes after its leading header, to the\n"
        "new file `out`, as `pfh extract` does, and returns an ExtractResult. Refuses\n"
        "(pfh.Error) what is not a regular file, a file without a header (pfh.NotAHeader) and,\n"
        "unless force=True, a directory file. `out` is written as clean writes it.");

  // Registered before verify, because pybind11 writes the signature into a docstring when the
  // function is defined and can name only types it already knows.
  py::class_<Verification>(m, "Verification", "What verify found.")
      .def_readonly("ok", &Verification::ok,
                    "Whether the header agrees with the file; for a directory file, whether\n"
                    "every byte belongs to a header and header_splitter copies them all.")
      .def_readonly("differences", &Verification::differences,
                    "The values that differ, as Difference(field, stored, actual) named tuples;\n"
                    "empty for a directory file.")
      .def_readonly("directory", &Verification::directory,
                    "Whether the file was checked as a directory file: its first header does\n"
                    "not give the file's size and another header follows it.")
      .def("__bool__", [](const Verification& v) { return v.ok; })
      .def(
          "__eq__",
          [](const Verification& a, const Verification& b) {
            // Compares as Python tuples, so the lists are compared element by element. With
            // is_operator, comparing with another type gives NotImplemented instead of a
            // TypeError.
            return state_of_result(a).equal(state_of_result(b));
          },
          py::is_operator())
      .def(
          py::pickle([](const Verification& v) { return state_of_result(v); },
                     [](const py::tuple& t) {
                       // The 3 is the number of values that state_of_result packs for a
                       // Verification.
                       const py::tuple state = state_of(t, 3);
                       return Verification{flag_of(state[0]), list_of(state[1]), flag_of(state[2])};
                     }))
      .def("__repr__", [](const Verification& v) {
        // The differences are printed through Python's own repr, so each shows as a full
        // Difference(...).
        return "Verification(ok=" + std::string(v.ok ? "True" : "False") +
               ", differences=" + py::repr(v.differences).cast<std::string>() +
               ", directory=" + (v.directory ? "True" : "False") + ")";
      });
  m.def("repair", &repair, py::arg("path"), py::arg("touch") = false, py::arg("force") = false,
        "Brings the leading header of the file at `path` into agreement with the file, as\n"
        "`pfh fix` does (the same checks, the same words): its size, the current time as last\n"
        "modified, the body offset and the body and header checksums are stored into the\n"
        "header's existing items. A file that already agrees is left byte for byte unless\n"
        "`touch`. Returns what changed, as Change(field, old, new) named tuples; empty when\n"
        "nothing did. Refuses (pfh.Error) a file that is not a regular file, is larger than a\n"
        "header can describe, has no header or lacks an item, and, unless `force`, a directory\n"
        "file: one whose first header does not give the file's size and is followed by\n"
        "another. I/O failures raise OSError naming the file; a path with a NUL byte raises\n"
        "ValueError before any file is touched.");
  m.def("verify", &verify, py::arg("path"),
        "Checks that the leading header of the file at `path` agrees with the file, as\n"
        "`pfh verify` does: file size, body offset, body checksum and header checksum. Returns\n"
        "a Verification (ok, differences, directory). A directory file (as repair tells it) is\n"
        "checked as one, by pfh verify's check: ok when every byte belongs to a header and\n"
        "header_splitter copies them all, with directory True and no differences. Refuses\n"
        "what repair refuses otherwise, the time aside.");
  py::class_<IndexResult>(m, "IndexResult",
                          "What index wrote, as the summary of `pfh index` gives it, and what it "
                          "left out.")
      .def_readonly("headers", &IndexResult::headers, "The headers written.")
      .def_readonly("files", &IndexResult::files, "The files they come from.")
      .def_readonly("bytes", &IndexResult::bytes, "The bytes written.")
      .def_readonly("pieces", &IndexResult::pieces,
                    "The pieces header_splitter makes of the output, its last one included.")
      .def_readonly("too_many_pieces", &IndexResult::too_many_pieces,
                    "Whether header_splitter would run out of names for the pieces.")
      .def_readonly("skipped", &IndexResult::skipped,
                    "(path, reason) of each file not indexed and each file or header left out,\n"
                    "with the reasons `pfh index` gives.")
      .def_readonly("warnings", &IndexResult::warnings,
                    "(path, what) of each header indexed although something about it is amiss,\n"
                    "as `pfh index` warns of it: at most one of each kind for each file.")
      .def_readonly("warned_files", &IndexResult::warned_files,
                    "The files warned about, as the summary of `pfh index` counts them.")
      .def(
          "__eq__",
          [](const IndexResult& a, const IndexResult& b) {
            return state_of_result(a).equal(state_of_result(b));
          },
          py::is_operator())
      .def(py::pickle([](const IndexResult& r) { return state_of_result(r); },
                      [](const py::tuple& t) {
                        const py::tuple s = state_of(t, 8);
                        // Follows the order of the struct and of state_of_result; the names passed
                        // to number() label the values only and do not select them.
                        return IndexResult{number<std::size_t>("headers", s[0]),
                                           number<std::size_t>("files", s[1]),
                                           number<std::uint64_t>("bytes", s[2]),
                                           number<int>("pieces", s[3]),
                                           flag_of(s[4]),
                                           list_of(s[5]),
                                           list_of(s[6]),
                                           number<std::size_t>("warned_files", s[7])};
                      }))
      .def("__repr__", [](const IndexResult& r) {
        // Shows the lists by length only, so two skipped files print as skipped=2, and omits
        // too_many_pieces and warned_files. Equality still compares those two.
        return "IndexResult(headers=" + std::to_string(r.headers) +
               ", files=" + std::to_string(r.files) + ", bytes=" + std::to_string(r.bytes) +
               ", pieces=" + std::to_string(r.pieces) +
               ", skipped=" + std::to_string(r.skipped.size()) +
               ", warnings=" + std::to_string(r.warnings.size()) + ")";
      });

  // The six flags are all bool, so an order here that differs from index_files would compile and
  // quietly switch their meanings.
  m.def("index", &index_files, py::arg("sources"), py::arg("out"), py::arg("sort") = py::none(),
        py::arg("reverse") = false, py::arg("unique") = false, py::arg("recursive") = false,
        py::arg("strict") = false, py::arg("verified") = false, py::arg("force") = false,
        "Writes the leading header of each file in `sources`, byte for byte, back to back into\n"
        "the new directory file `out`, as `pfh index` does (the same rules, the same bytes),\n"
        "and returns an IndexResult.\n\n"
        "sources: paths (str, bytes or os.PathLike) of files and folders, in order. A folder\n"
        "stands for its regular files (names starting with '.' left out), in byte order of\n"
        "their names, and with recursive=True for those of its subfolders too; directory files\n"
        "and header_splitter's pieces in it are left out. A directory file named in `sources`\n"
        "gives all its headers, in its order.\n"
        "sort: None or 'offset' (the order of `sources`), 'upload' or 'number' (the largest\n"
        "first, a header without the item counting as 0), or 'name' (NAME.EXT in byte order);\n"
        "equal keys keep their order. reverse turns the order around.\n"
        "unique: of headers with the same file number only the one uploaded last is written.\n"
        "verified: each body is read, and a file whose header disagrees with it is not indexed.\n"
        "strict: nothing is written when a file cannot be indexed: pfh.NotIndexed is raised.\n\n"
        "`out` is written whole or not at all; an existing `out` raises FileExistsError unless\n"
        "force=True, which replaces only a regular file. Files not indexed and those left out\n"
        "are in the result's `skipped`, warnings in its `warnings`. A path with a NUL byte\n"
        "raises ValueError before any file is touched; failures to write raise OSError naming\n"
        "`out`.");
}

}  // namespace pfh_python
