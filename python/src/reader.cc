// The readers: a header from bytes or from the start of a file, and the records of a directory
// file from a path, a bytes-like object or a file object.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "binding.h"
#include "platform.h"

namespace pfh_python {
namespace {

Header parse_header(const py::object& data) {
  const byte_view view(data);
  const pfh::measurement m = pfh::measure_header({view.data(), view.size()});
  if (m.status != PFH_OK) raise_error(m.status);
  return make_header(py::none(), view.data(), m.length);
}

[[noreturn]] void no_leading_header() {
  raise_error(PFH_ERR_NOT_A_HEADER, "no PFH header at the start");
}

// The leading header of a file that cannot seek (a FIFO), which the library's reader can read
// only while it fits its first block: the bytes are read here, as they arrive, until the library
// can tell the header's length. A signal that interrupts a read runs its handler: one that
// raises ends the reading with its exception, any other lets the read go on.
Header read_leading_stream(std::FILE* f, const py::object& path) {
  std::vector<std::uint8_t> bytes(PFH_MAX_HEADER_SIZE);
  std::size_t held = 0;
  pfh::measurement m = pfh::measure_header({bytes.data(), held});
  while (m.status == PFH_ERR_INCOMPLETE && held < bytes.size()) {
    std::ptrdiff_t n = 0;
    int error = 0;
    {
      const py::gil_scoped_release unlocked;
      n = platform_read_once(f, bytes.data() + held, bytes.size() - held);
      error = errno;
    }
    if (n == 0) break;
    if (n < 0 && error != EINTR) raise_os_error(error, path);
    if (n < 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (n < 0) continue;
    held += static_cast<std::size_t>(n);
    m = pfh::measure_header({bytes.data(), held});
  }
  if (m.status != PFH_OK) no_leading_header();
  return make_header(py::int_(0), bytes.data(), m.length);
}

Header read_leading(const py::object& path) {
  path_name(path, "read_leading");
  const unique_file f = open_path(path);
  if (platform_file_position(f.get()) < 0) return read_leading_stream(f.get(), path);
  std::uint16_t length = 0;
  pfh::header h;
  bool failed = false;
  int error = 0;
  {
    const py::gil_scoped_release unlocked;
    h = pfh::read_leading(f.get(), &length);
    failed = !h && std::ferror(f.get());
    error = errno;
  }
  if (failed) {
    // A signal whose handler raised cut the read short: its exception is the one to see.
    if (error == EINTR && PyErr_CheckSignals() != 0) throw py::error_already_set();
    raise_os_error(error, path);
  }
  if (!h) no_leading_header();
  return make_header(py::int_(0), h.get(), length);
}

pfh_resume resume_of(const py::handle& mode) {
  if (!PyUnicode_Check(mode.ptr()))
    raise_python(PyExc_TypeError, "mode must be a str, not " + type_name(mode));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(mode.ptr(), &size);
  if (text == nullptr) PyErr_Clear();  // a str that UTF-8 cannot hold is no mode
  const std::string_view m = text != nullptr ? std::string_view(text, size) : std::string_view();
  if (m == "searching") return PFH_RESUME_SEARCHING;
  if (m == "splitter") return PFH_RESUME_AS_SPLITTER;
  raise_python(PyExc_ValueError, "mode must be 'searching' or 'splitter', not " + short_repr(mode));
}

// The records of a path, a bytes-like object or a file object, in file order. The library's
// reader reads ahead: headers are copied out of its buffer as they are handed out.
class DirectoryReader {
 public:
  DirectoryReader(const py::object& source, const py::handle& mode) {
    resume_ = resume_of(mode);
    if (is_path(source)) {
      path_ = source;
      file_ = open_path(source);
      // read_file reads the file itself: the library's buffer is the only one.
      reader_ = pfh::open_directory(read_file, this, resume_);
    } else if (PyObject_CheckBuffer(source.ptr())) {
      view_.emplace(source);
      reader_ = pfh::open_directory(read_memory, this, resume_);
    } else if (py::hasattr(source, "read")) {
      // read1 gives what one read of the underlying file gives: records come as bytes arrive.
      read_ = py::hasattr(source, "read1") ? source.attr("read1") : source.attr("read");
      reader_ = pfh::open_directory(read_object, this, resume_);
    } else {
      raise_python(PyExc_TypeError,
                   "read_directory() takes a path, a bytes-like object or a binary file object, "
                   "not " +
                       type_name(source));
    }
    if (!reader_) throw std::bad_alloc();
  }
  // The reader's callbacks hold its address.
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  py::object next() {
    if (!reader_) throw py::stop_iteration();
    pfh_record r;
    {
      const running guard(*this);
      pfh_directory_next(reader_.get(), &r);
      if (r.kind == PFH_RECORD_SKIPPED && cut_by_failure(r)) {
        if (r.length == 0) pfh_directory_next(reader_.get(), &r);
      }
    }
    switch (r.kind) {
      case PFH_RECORD_HEADER:
        return record_object(make_header(py::int_(r.offset), r.header, r.length));
      case PFH_RECORD_SKIPPED:
        return record_object(Skipped{r.offset, r.length});
      case PFH_RECORD_END:
        close();
        throw py::stop_iteration();
      default: {
        const int error = r.error_number;
        close();
        if (pending_) {
          py::error_already_set e = std::move(*pending_);
          pending_.reset();
          throw e;
        }
        raise_os_error(error, path_);
      }
    }
  }

  void close() {
    if (running_) raise_python(PyExc_RuntimeError, "the directory reader is running");
    reader_.reset();
    file_.reset();
    view_.reset();
    read_ = py::none();
    tail_ = {};
  }

 private:
  // A file object's read may let another thread in, or call back into this reader: the library's
  // reader is never entered twice, nor closed while it runs.
  struct running {
    explicit running(DirectoryReader& d) : d_(d) {
      if (d_.running_) raise_python(PyExc_RuntimeError, "the directory reader is running");
      d_.running_ = true;
    }
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    ~running() { d_.running_ = false; }
    DirectoryReader& d_;
  };

  // The library decides on the bytes before a failed read as if the input ended there, so the
  // start of a header that the failure cut off would be reported as skipped. A skipped run that
  // reaches the failure is cut where such a header may begin (the bytes from there are an
  // incomplete header): the error comes in its place. Whether `r` was cut.
  bool cut_by_failure(pfh_record& r) const {
    if (!failed_ || r.offset + r.length != read_end_) return false;
    const std::uint64_t held = read_end_ - tail_.size();
    const std::uint64_t first = std::max(r.offset, held);
    // The splitter's reading skips a block whole unless a header starts at its start.
    const std::uint64_t last = resume_ == PFH_RESUME_AS_SPLITTER ? r.offset + 1 : read_end_;
    for (std::uint64_t p = first; p < last && p < read_end_; ++p) {
      const std::span<const std::uint8_t> rest(tail_.data() + (p - held), read_end_ - p);
      if (pfh::measure_header(rest).status == PFH_ERR_INCOMPLETE) {
        r.length = static_cast<std::size_t>(p - r.offset);
        return true;
      }
    }
    return false;
  }

  // Keeps the last bytes read, as many as a header takes, for cut_by_failure.
  void keep(const std::uint8_t* buffer, std::size_t n) {
    read_end_ += n;
    if (n >= PFH_MAX_HEADER_SIZE) {
      tail_.assign(buffer + n - PFH_MAX_HEADER_SIZE, buffer + n);
      return;
    }
    const std::size_t drop = std::min(tail_.size(), tail_.size() + n > PFH_MAX_HEADER_SIZE
                                                        ? tail_.size() + n - PFH_MAX_HEADER_SIZE
                                                        : std::size_t{0});
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(drop));
    tail_.insert(tail_.end(), buffer, buffer + n);
  }

  // Whether a signal came whose handler raised, which ends the reading with its exception. Asked
  // before every read: a read of a regular file or of memory does not wait, so no interrupted
  // read tells of the signal.
  bool interrupted() {
    if (PyErr_CheckSignals() == 0) return false;
    pending_.emplace();
    failed_ = true;
    return true;
  }

  static std::size_t read_memory(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& d = *static_cast<DirectoryReader*>(context);
    if (d.interrupted()) return PFH_READ_FAILED;
    const std::size_t n = std::min(size, d.view_->size() - d.position_);
    if (n > 0) std::memcpy(buffer, d.view_->data() + d.position_, n);
    d.position_ += n;
    return n;
  }

  // One read of the file without the GIL, which another thread may need to write what is read
  // (a FIFO). It gives what has arrived, as fread, which waits for the whole block, would not: a
  // pipe's records are handed out as they come. A signal that interrupts it runs its handler
  // here: one that raises ends the reading with its exception, any other lets the read go on.
  static std::size_t read_file(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& d = *static_cast<DirectoryReader*>(context);
    if (d.interrupted()) return PFH_READ_FAILED;
    for (;;) {
      std::ptrdiff_t n = 0;
      int error = 0;
      {
        const py::gil_scoped_release unlocked;
        n = platform_read_once(d.file_.get(), buffer, size);
        if (n < 0) error = errno != 0 ? errno : EIO;
      }
      if (n >= 0) {
        d.keep(buffer, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      if (error == EINTR) {
        if (d.interrupted()) return PFH_READ_FAILED;
        continue;
      }
      d.failed_ = true;
      errno = error;
      return PFH_READ_FAILED;
    }
  }

  static std::size_t read_object(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& d = *static_cast<DirectoryReader*>(context);
    if (d.interrupted()) return PFH_READ_FAILED;
    try {
      const py::object got = d.read_(size);
      if (got.is_none())
        raise_python(PyExc_BlockingIOError, "read() returned None: the file is non-blocking");
      if (PyUnicode_Check(got.ptr()))
        raise_python(PyExc_TypeError, "read() returned str: open the file in binary mode");
      const byte_view view(got);
      if (view.size() > size)
        raise_python(PyExc_ValueError, "read() returned more bytes than asked for");
      std::memcpy(buffer, view.data(), view.size());
      d.keep(buffer, view.size());
      return view.size();
    } catch (py::error_already_set& e) {
      d.pending_.emplace(std::move(e));
      d.failed_ = true;
      return PFH_READ_FAILED;
    }
  }

  pfh_resume resume_ = PFH_RESUME_SEARCHING;
  py::object path_ = py::none();
  unique_file file_;
  std::optional<byte_view> view_;
  std::size_t position_ = 0;
  py::object read_ = py::none();
  // What read() raised, raised again when the reader reports the failure.
  std::optional<py::error_already_set> pending_;
  pfh::directory reader_;
  bool running_ = false;
  // The bytes read so far, the last of them, and whether a read failed.
  std::uint64_t read_end_ = 0;
  std::vector<std::uint8_t> tail_;
  bool failed_ = false;
};

// __next__ as the iterator's slot of the C API, which for and next() call without pybind11's
// call of a method: that would take longer than the record's reading.
PyObject* next_record(PyObject* self) {
  return guarded([self]() -> PyObject* {
    DirectoryReader* r = held<DirectoryReader>(self);
    return r == nullptr ? nullptr : r->next().release().ptr();
  });
}

}  // namespace

void bind_readers(py::module_& m) {
  py::class_<DirectoryReader> reader(m, "DirectoryReader",
                                     "An iterator over the records of a directory file; made by "
                                     "read_directory.");
  reader.def("__iter__", [](py::object self) { return self; })
      .def("__next__", &DirectoryReader::next)
      .def("close", &DirectoryReader::close,
           "Releases the file and the buffer before the end is reached.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DirectoryReader& r, const py::args&) { r.close(); })
      // Refused with the reason, at every protocol.
      .def("__reduce__", [](const py::object&) -> py::object {
        raise_python(PyExc_TypeError, "cannot pickle a DirectoryReader: it reads an open file");
      });
  reinterpret_cast<PyTypeObject*>(reader.ptr())->tp_iternext = next_record;

  m.def(
      "read_directory",
      [](const py::object& source, const py::object& mode, bool follow) -> py::object {
        if (follow) return follow_directory(source, resume_of(mode));
        return py::cast(std::make_unique<DirectoryReader>(source, mode));
      },
      py::arg("source"), py::arg("mode") = "searching", py::kw_only(), py::arg("follow") = false,
      "Iterates over the records of a directory file (headers back to back) in file order: a\n"
      "Header for each header, a Skipped for each run of bytes that form none.\n\n"
      "follow=True (source a path) gives a DirectoryFollower, which goes on as pfh list\n"
      "--follow does: what the file holds, then each header appended once it is complete, until\n"
      "it is closed (close(), the end of a with block, or garbage collection). A partial header\n"
      "at the end waits for its rest, and a run of bytes that form no header comes once a header\n"
      "follows it. A file cut shorter, or a new file renamed onto the path, is read again from\n"
      "its start after a pfh.FollowWarning. The GIL is released while it waits, and a signal's\n"
      "exception (KeyboardInterrupt) ends the wait; TypeError for bytes or a file object,\n"
      "ValueError for mode='splitter' or a path that is no regular file (a FIFO).\n\n"
      "source: a path (str or os.PathLike), a bytes-like object, or a binary file object with\n"
      "read (a pipe, a socket's file, io.BytesIO), read in blocks as the records are asked for;\n"
      "offsets count from where its reading begins.\n"
      "mode: 'searching' finds a header wherever one starts after junk; 'splitter' goes on as\n"
      "the header_splitter command does. Memory stays bounded whatever the input. A failed\n"
      "read raises OSError (or what the file object's read raised) after the records before it,\n"
      "in place of a header it cut short. A path is read without the GIL, records of a FIFO\n"
      "as they arrive; a signal's exception (KeyboardInterrupt) ends the reading between two\n"
      "reads or in a read that waits, like a failed read.");
  m.def("parse_header", &parse_header, py::arg("data"),
        "The header at the start of the bytes-like `data`, read within its size. Raises\n"
        "NotAHeader when it does not start with the magic, IncompleteHeader when the header\n"
        "goes on past its end, HeaderTooLong when no terminator can lie within the most bytes a\n"
        "header takes. The Header's offset is None.");
  m.def("read_leading", &read_leading, py::arg("path"),
        "The header at the start of the file at `path`. Raises NotAHeader when the file does\n"
        "not start with a whole header (as parse_header does for bytes), OSError when it cannot\n"
        "be opened or read.");
}

}  // namespace pfh_python
