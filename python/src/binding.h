// What the files of the extension module share: errors, arguments, values and the record types.
// Decisions on bytes stay in the library; this layer converts and refuses what the C interface
// cannot express (a value too wide for its field, a text the writer would cut).
#ifndef PFH_PYTHON_BINDING_H
#define PFH_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string>

#include <pfh/pfh.hpp>
#include "unique_file.h"

namespace pfh_python {

namespace py = pybind11;

// ---------------------------------------------------------------------------------------------
// Errors (values.cc)

// Raises the error class that the status calls for (the one table in pfh._errors), with the
// status as a pfh.Status and its text; `message` says more when the status alone does not.
[[noreturn]] void raise_error(int status, const std::string& message = {});
// OSError, or the subclass its errno makes, naming `path`; `why` alone where no errno tells.
[[noreturn]] void raise_os_error(int error, const py::object& path, const std::string& why = {});
[[noreturn]] void raise_python(PyObject* type, const std::string& message);

// repr(object), cut to a length that any message can hold.
std::string short_repr(const py::handle& object);
// The name of the object's type, for a TypeError, cut to a length that any message can hold.
std::string type_name(const py::handle& object);

// ---------------------------------------------------------------------------------------------
// Paths (values.cc)

bool is_path(const py::handle& source);

// The file name of a path argument (str or os.PathLike, and bytes where `bytes_too`) as the
// system takes it. Every call that takes a path goes through here: `function` names it in the
// TypeError for a non-path, and a zero byte, which would cut the name short, raises ValueError as
// open() does.
std::string path_name(const py::handle& path, const char* function, bool bytes_too = false);

// The file at `path`, opened for reading as the commands open their inputs; OSError when it cannot
// be. The GIL is released while the open blocks (a FIFO waits for its writer), and a signal whose
// handler raises ends the wait.
unique_file open_path(const py::object& path);

// A contiguous view of a bytes-like object, released when it goes.
class byte_view {
 public:
  explicit byte_view(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  byte_view(const byte_view&) = delete;
  byte_view& operator=(const byte_view&) = delete;
  ~byte_view() { PyBuffer_Release(&view_); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// ---------------------------------------------------------------------------------------------
// Values (values.cc)

// A field's name as an interned str, or None for an id outside the catalogue.
py::object field_key(pfh_item_id id);
py::object steal(PyObject* p);
// The value that pfh_item_value gives, as a Python object.
py::object python_value(const pfh_value& v);

// A header's fields by the library's rule (pfh_next_field_item), which the JSON listings follow
// too. Calls `f(item, value)` for each field in header order while it returns true. The items
// come from the library in batches, with their values.
template <class F>
void each_field(std::span<const std::uint8_t> header, F&& f) {
  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, header.data(), header.size());
  pfh_field_value batch[16];
  for (;;) {
    std::size_t n = 0;
    const pfh_status s = pfh_next_field_values(&cursor, batch, std::size(batch), &n);
    for (std::size_t i = 0; i < n; ++i)
      if (batch[i].is_field && !f(batch[i].item, batch[i].value)) return;
    if (s != PFH_OK) return;
  }
}

// The field of `id` by the same rule, its value decoded alone; false when the header has none.
inline bool find_field(std::span<const std::uint8_t> header, pfh_item_id id, pfh_value& out) {
  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, header.data(), header.size());
  pfh_item item;
  int is_field = 0;
  while (pfh_next_field_item(&cursor, &item, &is_field) == PFH_OK) {
    if (is_field && item.id == id) {
      out = pfh::item_value(item);
      return true;
    }
  }
  return false;
}

// Arguments of the writer: refused with TypeError or ValueError naming `key`.
unsigned long long whole_number(const std::string& key, const py::handle& value,
                                unsigned long long most);
template <class T>
T number(const std::string& key, const py::handle& value) {
  return static_cast<T>(whole_number(key, value, std::numeric_limits<T>::max()));
}
// Seconds since 1970 UTC from an int, an aware datetime (fractions of a second dropped) or a str
// in pfh new's TIME forms, read by the command's one parser ('now' being `now`).
std::uint32_t time_value(const std::string& key, const py::handle& value, std::uint32_t now);
// A text as the writer takes it: UTF-8 (surrogateescape) of a str, or bytes; no zero byte,
// which would end it, and at most `most` bytes, since the writer would cut a longer one.
std::string text_value(const std::string& key, const py::handle& value, std::size_t most);

// ---------------------------------------------------------------------------------------------
// Results (results.cc): the records the readers hand out.

struct Header {
  py::object offset;  // None for bytes parsed by parse_header
  std::size_t length;
  py::bytes raw;
  py::object items;   // the tuple of Item, made when first asked for
  py::object fields;  // the Fields, made when first asked for

  const std::uint8_t* bytes() const {
    return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw.ptr()));
  }
};

struct Skipped {
  std::uint64_t offset;
  std::size_t length;
};

Header make_header(py::object offset, const std::uint8_t* bytes, std::size_t length);
// A record as its Python object, made as py::cast makes it but without looking its class up by
// the C++ type's name, which would take most of the time of a small record.
py::object record_object(Header&& h);
py::object record_object(Skipped s);

// The C++ value of a pybind11 object of class T (or of a Python subclass of it), found without
// that lookup; null with TypeError set for one that __new__ made and nothing gave its state.
template <class T>
T* held(PyObject* self) {
  T* value = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr<T>();
  if (value == nullptr) PyErr_SetString(PyExc_TypeError, "the object was never made");
  return value;
}

// What a slot written against the C API gives for the exception `f` throws, as pybind11's own
// functions give it.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::stop_iteration&) {
    // the end of an iteration: no exception set
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}
// The state of a pickled record: a tuple of `size` values, and those values; ValueError for any
// other.
py::tuple state_of(const py::tuple& state, std::size_t size);
bool flag_of(const py::handle& value);
py::list list_of(const py::handle& value);
void bind_results(py::module_& m);
// Makes every class of `m` refuse to be called and pickle, or refuse to, at every protocol;
// called once all are bound.
void guard_classes(py::module_& m);

// The fields mapping (fields.cc).
py::object make_fields(const py::bytes& raw);
void bind_fields(py::module_& m);

// The readers (reader.cc).
void bind_readers(py::module_& m);

// read_directory(path, follow=True) (follow.cc): TypeError or ValueError for what cannot be
// followed.
py::object follow_directory(const py::object& source, pfh_resume resume);
void bind_follow(py::module_& m);

}  // namespace pfh_python

#endif  // PFH_PYTHON_BINDING_H
