// read_directory(path, follow=True): the records of a directory file as they are appended, read
// and waited for by pfh list --follow's own reading. The GIL is released while the file is read
// and while changes are waited for; a signal's exception (KeyboardInterrupt) ends a wait.
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "binding.h"
#include "follow_file.h"
#include "platform.h"

namespace pfh_python {
namespace {

// A record that the reading settled, or a restart of the reading, held until it is handed out.
struct settled {
  pfh_record_kind kind;  // PFH_RECORD_END stands for a restart
  std::uint64_t offset;
  std::size_t length;
  std::vector<std::uint8_t> header;
  follow_restart why;
};

// The records are read a batch at a time, so that memory stays bounded however long the file.
constexpr std::size_t kBatch = 256;

// Copies what the reading hands on, without the GIL: no Python object is made here.
class queue_sink final : public follow_sink {
 public:
  explicit queue_sink(std::deque<settled>& queue) : queue_(queue) {}
  bool record(const pfh_record& r) override {
    settled s{r.kind, r.offset, r.length, {}, follow_restart::truncated};
    if (r.kind == PFH_RECORD_HEADER) s.header.assign(r.header, r.header + r.length);
    queue_.push_back(std::move(s));
    return queue_.size() < kBatch;
  }
  void restart(follow_restart why) override {
    queue_.push_back(settled{PFH_RECORD_END, 0, 0, {}, why});
  }

 private:
  std::deque<settled>& queue_;
};

struct watch_closer {
  void operator()(platform_watch* w) const { platform_watch_close(w); }
};

class DirectoryFollower {
 public:
  explicit DirectoryFollower(const py::object& path) : path_(path) {
    const std::string name = path_name(path, "read_directory");
    file_.emplace(name);
    bool opened = false;
    int error = 0;
    file_kind kind = file_kind::regular;
    {
      const py::gil_scoped_release unlocked;
      watch_.reset(platform_watch_open());
      opened = file_->open(watch_.get());
      error = errno;
      if (!opened) kind = platform_path_kind(name.c_str());
    }
    if (opened) return;
    if (kind == file_kind::regular || kind == file_kind::unknown) raise_os_error(error, path);
    raise_python(PyExc_ValueError,
                 short_repr(path) +
                     " cannot be followed: it is no regular file (a pipe's records come as they "
                     "arrive without follow=True)");
  }
  DirectoryFollower(const DirectoryFollower&) = delete;
  DirectoryFollower& operator=(const DirectoryFollower&) = delete;

  py::object next() {
    for (;;) {
      // The reading fills the queue without the GIL.
      if (running_) raise_python(PyExc_RuntimeError, "the directory reader is running");
      if (!file_) throw py::stop_iteration();
      if (!queue_.empty()) {
        settled s = std::move(queue_.front());
        queue_.pop_front();
        if (s.kind == PFH_RECORD_HEADER)
          return record_object(make_header(py::int_(s.offset), s.header.data(), s.length));
        if (s.kind == PFH_RECORD_SKIPPED) return record_object(Skipped{s.offset, s.length});
        warn_restart(s.why);
        continue;
      }
      step();
    }
  }

  // Called while a next() waits (from another thread, or a signal's handler), the wait ends and
  // that next() raises StopIteration.
  void close() {
    if (running_) {
      closing_ = true;
      platform_watch_wake(watch_.get());
      return;
    }
    release();
  }

 private:
  // One round of reading, and when it settled nothing new, one wait for a change.
  void step() {
    running_ = true;
    struct done {
      bool& running;
      ~done() { running = false; }
    } guard{running_};
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    follow_round end = follow_round::read;
    int error = 0;
    {
      const py::gil_scoped_release unlocked;
      queue_sink sink(queue_);
      end = file_->read(sink, watch_.get());
      error = errno;
    }
    if (closing_) return release();
    if (end == follow_round::failed) {
      release();
      raise_os_error(error, path_);
    }
    if (!queue_.empty()) return;
    {
      const py::gil_scoped_release unlocked;
      platform_wait_for_change(watch_.get());
    }
    if (closing_) return release();
    // A signal that came during the wait, or just before it began, which the wait's timeout
    // bounds.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (closing_) return release();
  }

  void warn_restart(follow_restart why) {
    const py::object warning =
        py::module_::import("pfh._follow")
            .attr("FollowWarning")(path_,
                                   why == follow_restart::truncated ? "truncated" : "replaced");
    py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 1);
  }

  void release() {
    closing_ = false;
    queue_.clear();
    file_.reset();
    watch_.reset();
  }

  py::object path_;
  std::optional<followed_file> file_;  // none once closed
  std::unique_ptr<platform_watch, watch_closer> watch_;
  std::deque<settled> queue_;
  bool running_ = false;
  bool closing_ = false;
};

}  // namespace

py::object follow_directory(const py::object& source, pfh_resume resume) {
  if (!is_path(source)) {
    const bool bytes = PyObject_CheckBuffer(source.ptr()) != 0;
    raise_python(PyExc_TypeError,
                 "follow=True follows a file by its path (str or os.PathLike), not " +
                     type_name(source) +
                     (bytes ? ": bytes in memory do not grow"
                            : ": a file object cannot be opened again when a new file takes "
                              "its name; pass the path, or read the file object without "
                              "follow=True"));
  }
  if (resume != PFH_RESUME_SEARCHING)
    raise_python(PyExc_ValueError,
                 "follow=True reads as mode='searching' does, as pfh list --follow does");
  return py::cast(std::make_unique<DirectoryFollower>(source));
}

void bind_follow(py::module_& m) {
  py::class_<DirectoryFollower>(
      m, "DirectoryFollower",
      "An iterator over the records of a directory file as they are appended; made by\n"
      "read_directory(path, follow=True). It ends only when closed.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &DirectoryFollower::next)
      .def("close", &DirectoryFollower::close,
           "Ends the following and releases the file; a next() that waits meanwhile, in\n"
           "another thread, raises StopIteration.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DirectoryFollower& r, const py::args&) { r.close(); });
}

}  // namespace pfh_python
