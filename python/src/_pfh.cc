// The extension module under the pfh package: the library's readers, writer and repair over
// Python's objects. Decisions on bytes stay in the library; this layer converts and refuses
// what the C interface cannot express (a value too wide for its field, a text the writer would
// cut).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <datetime.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "core_faces.h"
#include "unique_file.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// Errors

// Raises `kind` of pfh._errors with the library's status and its text; `message` says more when
// the status alone does not.
[[noreturn]] void raise_error(const char* kind, int status, const std::string& message = {}) {
  // The class is looked up by name at each raise and called with three arguments: the message, the
  // status and the library's text for that status. An empty message gives way to the status text.
  // The Python error has to be set before the throw, because error_already_set picks up the error
  // that is pending when it is made.
  const py::object cls = py::module_::import("pfh._errors").attr(kind);
  const std::string text = pfh_status_text(status);
  const py::object error = cls(message.empty() ? text : message, status, text);
  PyErr_SetObject(cls.ptr(), error.ptr());
  throw py::error_already_set();
}

// The error class of a status that tells why bytes are no header.
const char* header_error(int status) {
  // The string returned is used by raise_error as an attribute name of pfh._errors, so each one
  // must match a class there. A status without a case of its own gets the general class.
  switch (status) {
    case PFH_ERR_NOT_A_HEADER:
      return "NotAHeader";
    case PFH_ERR_INCOMPLETE:
      return "IncompleteHeader";
    case PFH_ERR_TOO_LONG:
      return "HeaderTooLong";
    default:
      return "Error";
  }
}

// PyErr_SetFromErrnoWithFilenameObject reads the global errno, so the number is put there first; 0
// becomes EIO, as an OSError made from 0 would tell of no failure. Python picks the subclass from
// the number: ENOENT raises FileNotFoundError. With None for the path the exception carries no
// file name.
[[noreturn]] void raise_os_error(int error, const py::object& path) {
  errno = error != 0 ? error : EIO;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.is_none() ? nullptr : path.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// ---------------------------------------------------------------------------------------------
// Sources

bool is_path(const py::handle& source) {
  // A bytes object does not count as a path: it has no __fspath__, so DirectoryReader goes on to
  // take it as data and read_leading refuses it.
  return PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__");
}

// The file at `path` (a str or os.PathLike), opened with `mode`; OSError when it cannot be.
unique_file open_path(const py::object& path, const char* mode) {
  // os.fsencode turns a str or an os.PathLike into the bytes of the file system's encoding,
  // surrogate escapes included, so a name that Python got from a folder listing finds its file
  // again.
  const py::bytes name = py::module_::import("os").attr("fsencode")(path);
  unique_file f(std::fopen(std::string(name).c_str(), mode));
  if (!f) raise_os_error(errno, path);
  return f;
}

// A contiguous view of a bytes-like object, released when it goes.
class byte_view {
 public:
  // When the object has no such buffer, Python has already set the exception. The throw leaves the
  // constructor unfinished, so the destructor does not run and nothing is released that was not
  // acquired.
  explicit byte_view(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  // A copy would release the same buffer twice. While the view is held the exporter stays alive,
  // and a bytearray refuses to be resized, so data() stays valid for as long as the byte_view.
  byte_view(const byte_view&) = delete;
  byte_view& operator=(const byte_view&) = delete;
  ~byte_view() { PyBuffer_Release(&view_); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// ---------------------------------------------------------------------------------------------
// Headers

// Interned names, made once: a header's fields are keyed by them.
py::object field_key(pfh_item_id id) {
  // The table keeps one reference to each string for the life of the process, and the caller gets
  // another of its own. An id of 64 or more lies outside the table and gets a new str at each
  // call; an id without a name gives None. Filling the table relies on the GIL being held.
  static PyObject* cache[64] = {};
  const char* name = pfh_field_name(id);
  if (name == nullptr) return py::none();
  if (id >= std::size(cache)) return py::str(name);
  if (cache[id] == nullptr) cache[id] = PyUnicode_InternFromString(name);
  if (cache[id] == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(cache[id]);
}

// Takes over the new reference that a C API call returned, or turns its null into the C++
// exception for the Python error already set. It must not be given a borrowed reference, which
// would then be released once too often.
py::object steal(PyObject* p) {
  if (p == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

// Seconds since 1970 as an aware datetime in UTC; Python's datetime does the calendar.
py::object utc_time(std::uint32_t seconds) {
  // The epoch is made at the first call and kept. It needs PyDateTimeAPI, which the module's
  // initialisation loads.
  static PyObject* epoch = nullptr;
  if (epoch == nullptr) {
    epoch = PyDateTimeAPI->DateTime_FromDateAndTime(1970, 1, 1, 0, 0, 0, 0, PyDateTime_TimeZone_UTC,
                                                    PyDateTimeAPI->DateTimeType);
    if (epoch == nullptr) throw py::error_already_set();
  }
  // Split into days and seconds because the largest 32-bit count does not fit the int that
  // PyDelta_FromDSU takes: 4294967295 becomes 49710 days and 23295 seconds, which is 2106-02-07
  // 06:28:15 UTC.
  const py::object delta = steal(
      PyDelta_FromDSU(static_cast<int>(seconds / 86400), static_cast<int>(seconds % 86400), 0));
  return steal(PyNumber_Add(epoch, delta.ptr()));
}

// A text's bytes as str: UTF-8, with the bytes that are not kept by surrogateescape.
py::object text_of(const std::uint8_t* bytes, std::size_t length) {
  // A byte that is not valid UTF-8 becomes a lone surrogate, 0xFF for instance U+DCFF, and
  // encoding with the same error handler gives the byte back. So no text makes the decoding fail
  // for its content.
  return steal(PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes),
                                    static_cast<Py_ssize_t>(length), "surrogateescape"));
}

// The value that pfh_item_value gives, as a Python object.
py::object python_value(const pfh_value& v) {
  // Bytes leave the switch and are copied by the return below it, as would a type that has no case
  // here.
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      return steal(PyLong_FromUnsignedLong(v.number));
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return text_of(v.bytes, v.length);
    case PFH_VALUE_TIME:
      return utc_time(v.number);
    case PFH_VALUE_UNSET_TIME:
      return py::none();
    case PFH_VALUE_BYTES:
      break;
  }
  return py::bytes(reinterpret_cast<const char*>(v.bytes), v.length);
}

// A header's fields by the library's rule (pfh_next_field_item), which the JSON listings follow
// too. Calls `f(item, value)` for each field in header order while it returns true.
template <class F>
void each_field(std::span<const std::uint8_t> header, F&& f) {
  // The walk ends at the first status other than PFH_OK, whether that is the end or a fault, and
  // reports neither. Items that are not fields are passed over without a call to `f`. The header's
  // bytes must outlive the walk.
  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, header.data(), header.size());
  pfh_item item;
  int is_field = 0;
  while (pfh_next_field_item(&cursor, &item, &is_field) == PFH_OK)
    if (is_field && !f(item, pfh::item_value(item))) return;
}

// ---------------------------------------------------------------------------------------------
// Fields: a read-only mapping over a header's bytes. A lookup decodes the one field it finds;
// iterating, counting or comparing makes the dict of all fields once. Written against the C API,
// as it runs for every header of a listing.

struct FieldsObject {
  // PyObject_HEAD has to come first, since the slots cast between PyObject* and FieldsObject*.
  // Both pointers are owned references, held by hand: PyObject_New runs no constructors, so
  // make_fields must set them and fields_dealloc must drop them.
  PyObject_HEAD PyObject* raw;  // the header's bytes
  PyObject* dict;               // all fields, or null until needed
};

std::span<const std::uint8_t> fields_bytes(const FieldsObject* f) {
  return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(f->raw)),
          static_cast<std::size_t>(PyBytes_GET_SIZE(f->raw))};
}

// Returns a borrowed reference that lives as long as `f`, or null with a Python error set. The
// dict is stored once it is complete, so a failure midway leaves f->dict null and the next call
// starts afresh. The error is caught and restored because Python calls the slots as C functions,
// through which no C++ exception may pass.
PyObject* fields_dict(FieldsObject* f) {
  if (f->dict == nullptr) {
    try {
      py::dict out;
      each_field(fields_bytes(f), [&out](const pfh_item& item, const pfh_value& value) {
        if (PyDict_SetItem(out.ptr(), field_key(item.id).ptr(), python_value(value).ptr()) != 0)
          throw py::error_already_set();
        return true;
      });
      f->dict = out.release().ptr();
    } catch (py::error_already_set& e) {
      e.restore();
      return nullptr;
    }
  }
  return f->dict;
}

// The value of the field `key` names; null with no error set when there is none.
PyObject* fields_find(FieldsObject* f, PyObject* key) {
  // There are three outcomes: a new reference, null without an error for an absent field, and null
  // with an error set. Callers tell the last two apart with PyErr_Occurred. The dict's lookup
  // gives a borrowed reference, so it is raised here to match what the decoding path below
  // returns.
  if (f->dict != nullptr) {
    PyObject* v = PyDict_GetItemWithError(f->dict, key);
    Py_XINCREF(v);
    return v;
  }
  if (!PyUnicode_Check(key)) return nullptr;
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(key, &size);
  pfh_item_id id = 0;
  if (name == nullptr) {
    PyErr_Clear();  // a str that UTF-8 cannot hold names no field
    return nullptr;
  }
  // A zero would end the name early.
  if (std::strlen(name) != static_cast<std::size_t>(size) || pfh_field_id(name, &id) != PFH_OK)
    return nullptr;
  // The walk stops at the first field with this id, and no other value is made into a Python
  // object. `found` starts out as a null handle, so when nothing matches, release() yields the
  // null that means absent.
  try {
    py::object found;
    each_field(fields_bytes(f), [&](const pfh_item& item, const pfh_value& value) {
      if (item.id != id) return true;
      found = python_value(value);
      return false;
    });
    return found.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// Null without an error is an absent field, which a subscript must report as KeyError; an error
// already set is passed on as it is.
PyObject* fields_subscript(PyObject* self, PyObject* key) {
  PyObject* v = fields_find(reinterpret_cast<FieldsObject*>(self), key);
  if (v == nullptr && !PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
  return v;
}

// The slot's answers are 1 for present, 0 for absent and -1 for an error. The value found is a new
// reference and is dropped at once.
int fields_contains(PyObject* self, PyObject* key) {
  PyObject* v = fields_find(reinterpret_cast<FieldsObject*>(self), key);
  if (v == nullptr) return PyErr_Occurred() ? -1 : 0;
  Py_DECREF(v);
  return 1;
}

// With METH_FASTCALL the arguments come as a plain array of borrowed references and keywords are
// refused. The fallback therefore needs a reference of its own before it is returned.
PyObject* fields_get(PyObject* self, PyObject* const* args, Py_ssize_t n) {
  if (n < 1 || n > 2) {
    PyErr_SetString(PyExc_TypeError, "get() takes a key and an optional default");
    return nullptr;
  }
  PyObject* v = fields_find(reinterpret_cast<FieldsObject*>(self), args[0]);
  if (v != nullptr || PyErr_Occurred()) return v;
  PyObject* fallback = n == 2 ? args[1] : Py_None;
  Py_INCREF(fallback);
  return fallback;
}

// keys(), items(), values() and copy() are the dict's.
template <const char* Method>
PyObject* fields_of_dict(PyObject* self, PyObject*) {
  // The views that keys(), items() and values() return stay attached to the cached dict, while
  // copy() gives a separate dict that the caller may change without touching this one.
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? nullptr : PyObject_CallMethod(d, Method, nullptr);
}
// Named arrays, because a string literal cannot be a template argument; each gives fields_of_dict
// an instance of its own.
constexpr char kKeys[] = "keys", kItems[] = "items", kValues[] = "values", kCopy[] = "copy";

Py_ssize_t fields_length(PyObject* self) {
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? -1 : PyDict_Size(d);
}

PyObject* fields_iter(PyObject* self) {
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? nullptr : PyObject_GetIter(d);
}

// Set once by the module's initialisation, before a Fields can be made; make_fields and
// fields_compare depend on it.
PyTypeObject* fields_type = nullptr;

// Another Fields is replaced by its dict, so Fields compare equal with each other and with a plain
// dict of the same content, in whatever order. The exact type test is enough, as fields_spec does
// not allow subclasses. For other types or operators NotImplemented lets Python try the other
// operand.
PyObject* fields_compare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  if (d == nullptr) return nullptr;
  if (Py_TYPE(other) == fields_type) {
    other = fields_dict(reinterpret_cast<FieldsObject*>(other));
    if (other == nullptr) return nullptr;
  } else if (!PyDict_Check(other)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyObject_RichCompare(d, other, op);
}

PyObject* fields_repr(PyObject* self) {
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? nullptr : PyUnicode_FromFormat("Fields(%R)", d);
}

// An instance of a type made by PyType_FromSpec holds a reference to that type. The type is read
// before the memory is freed and released after it, since tp_free is reached through it. The dict
// may still be null, hence Py_XDECREF.
void fields_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FieldsObject*>(self);
  Py_XDECREF(f->raw);
  Py_XDECREF(f->dict);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The flag tells Python which signature to call, so it must agree with the function. fields_get
// takes three arguments and is cast by way of void (*)(), since it is not a PyCFunction by type.
// The null entry ends the table.
PyMethodDef fields_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fields_get)), METH_FASTCALL,
     "get(name, default=None): the field's value, or the default."},
    {"keys", fields_of_dict<kKeys>, METH_NOARGS, "The field names, in header order."},
    {"items", fields_of_dict<kItems>, METH_NOARGS, "(name, value) pairs, in header order."},
    {"values", fields_of_dict<kValues>, METH_NOARGS, "The values, in header order."},
    {"copy", fields_of_dict<kCopy>, METH_NOARGS, "A dict of the fields."},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_sq_contains the `in` operator would fall back on iterating, and so build the whole
// dict for one question. Hashing is refused, as for a dict, to which a Fields can be equal.
PyType_Slot fields_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("The fields of a header: a read-only mapping from field name to value.\n"
                       "A lookup decodes only the field asked for.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(fields_dealloc)},
    {Py_tp_methods, fields_methods},
    {Py_tp_iter, reinterpret_cast<void*>(fields_iter)},
    {Py_tp_richcompare, reinterpret_cast<void*>(fields_compare)},
    {Py_tp_repr, reinterpret_cast<void*>(fields_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_mp_subscript, reinterpret_cast<void*>(fields_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(fields_length)},
    {Py_sq_contains, reinterpret_cast<void*>(fields_contains)},
    {0, nullptr},
};

// The part of the name before the dot becomes the type's __module__. Py_TPFLAGS_BASETYPE is left
// out, so Python code cannot subclass the type.
PyType_Spec fields_spec = {"pfh.Fields", sizeof(FieldsObject), 0, Py_TPFLAGS_DEFAULT, fields_slots};

py::object make_fields(const py::bytes& raw) {
  auto* f = PyObject_New(FieldsObject, fields_type);
  if (f == nullptr) throw py::error_already_set();
  // The Fields shares the header's bytes object and holds its own reference, so it stays usable
  // after the Header is gone. Both members are set before the object is handed on, because
  // PyObject_New leaves them uninitialised.
  f->raw = raw.inc_ref().ptr();
  f->dict = nullptr;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

// An Item owns a copy of its data, so it outlives the Header it came from. A null `value`, rather
// than None, marks one not yet decoded, because None is a real value: that of an unset time.
struct Item {
  pfh_item_id id;
  py::bytes data;
  py::object value;  // decoded when first asked for

  pfh_item item() const {
    // The size fits the narrower length field because items_of made `data` from a pfh_item in the
    // first place. The result points into `data` and is valid while this Item lives.
    return {id, static_cast<std::uint8_t>(PyBytes_GET_SIZE(data.ptr())),
            reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.ptr()))};
  }
};

// The Item is taken by non-const reference so that the decoded value can be kept; later calls
// return the same object.
py::object value_of(Item& i) {
  if (!i.value) {
    const pfh_item item = i.item();
    i.value = python_value(pfh::item_value(item));
  }
  return i.value;
}

// `length` is the size of `raw`. Here None can mark what is not yet made, since a finished list or
// Fields is never None.
struct Header {
  py::object offset;  // None for bytes parsed by parse_header
  std::size_t length;
  py::bytes raw;
  py::object items;   // the list of Item, made when first asked for
  py::object fields;  // the Fields, made when first asked for

  const std::uint8_t* bytes() const {
    return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw.ptr()));
  }
};

// Copies the bytes, so the caller's buffer may be reused or freed as soon as this returns.
Header make_header(py::object offset, const std::uint8_t* bytes, std::size_t length) {
  return Header{std::move(offset), length, py::bytes(reinterpret_cast<const char*>(bytes), length),
                py::none(), py::none()};
}

// Later calls return the same list, so a change that Python code makes to it remains visible. The
// fields are read from `raw` and are not affected by it.
py::list items_of(Header& h) {
  if (h.items.is_none()) {
    py::list out;
    // A header the library measured is terminated with every item within it.
    pfh::each_item({h.bytes(), h.length}, [&out](const pfh_item& item) {
      out.append(Item{item.id, py::bytes(reinterpret_cast<const char*>(item.data), item.length),
                      py::object()});
    });
    h.items = out;
  }
  return h.items;
}

py::object fields_of(Header& h) {
  if (h.fields.is_none()) h.fields = make_fields(h.raw);
  return h.fields;
}

std::string bytes_repr(const py::bytes& b) {
  return py::repr(b).cast<std::string>();
}

// Bytes after the header are ignored: the measured length alone is copied. The view is held until
// that copy is made. An object without a buffer, such as a str, raises TypeError when the view is
// taken.
Header parse_header(const py::object& data) {
  const byte_view view(data);
  const pfh::measurement m = pfh::measure_header({view.data(), view.size()});
  if (m.status != PFH_OK) raise_error(header_error(m.status), m.status);
  return make_header(py::none(), view.data(), m.length);
}

// The type is checked first because os.fsencode also accepts bytes, which would otherwise be
// opened as a file name.
py::object read_leading(const py::object& path) {
  if (!is_path(path))
    raise_python(PyExc_TypeError, "read_leading() takes a path (str or os.PathLike)");
  const unique_file f = open_path(path, "rb");
  std::uint16_t length = 0;
  const pfh::header h = pfh::read_leading(f.get(), &length);
  // An empty result can mean a file that starts with no header or a failed read; the stream's
  // error flag tells which. The first gives None, the second raises OSError.
  if (!h) {
    if (std::ferror(f.get())) raise_os_error(errno, path);
    return py::none();
  }
  return py::cast(make_header(py::int_(0), h.get(), length));
}

// ---------------------------------------------------------------------------------------------
// The directory reader

struct Skipped {
  std::uint64_t offset;
  std::size_t length;
};

// No return is needed after the last line, as raise_python does not return.
pfh_resume resume_of(const std::string& mode) {
  if (mode == "searching") return PFH_RESUME_SEARCHING;
  if (mode == "splitter") return PFH_RESUME_AS_SPLITTER;
  raise_python(PyExc_ValueError, "mode must be 'searching' or 'splitter', not '" + mode + "'");
}

// The records of a path, a bytes-like object or a file object, in file order. The library's
// reader reads ahead: headers are copied out of its buffer as they are handed out.
class DirectoryReader {
 public:
  // The mode is checked before any file is opened. The order of the tests decides for objects that
  // fit several: one with both a buffer and a read method, such as an mmap, is read as memory.
  // path_ is kept for the OSError a later failure may raise; for the other sources it stays None.
  DirectoryReader(const py::object& source, const std::string& mode) {
    const pfh_resume resume = resume_of(mode);
    if (is_path(source)) {
      path_ = source;
      file_ = open_path(source, "rb");
      reader_ = pfh::open_directory(file_.get(), resume);
    } else if (PyObject_CheckBuffer(source.ptr())) {
      view_.emplace(source);
      reader_ = pfh::open_directory(read_memory, this, resume);
    } else if (py::hasattr(source, "read")) {
      // read1 gives what one read of the underlying file gives: records come as bytes arrive.
      read_ = py::hasattr(source, "read1") ? source.attr("read1") : source.attr("read");
      reader_ = pfh::open_directory(read_object, this, resume);
    } else {
      raise_python(PyExc_TypeError,
                   "read_directory() takes a path, a bytes-like object or a binary file object, "
                   "not " +
                       std::string(Py_TYPE(source.ptr())->tp_name));
    }
    // pybind11 turns this into Python's MemoryError.
    if (!reader_) throw std::bad_alloc();
  }
  // The reader's callbacks hold its address.
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // After the end, a failure or close() there is no reader any more, so each further call raises
  // StopIteration, as Python expects of an iterator that has finished.
  py::object next() {
    if (!reader_) throw py::stop_iteration();
    pfh_record r;
    {
      // The guard's scope ends before the switch, because close() refuses to work while running_
      // is set. The record's header still points into the reader's buffer and is copied below
      // before the reader moves or closes.
      const running guard(*this);
      pfh_directory_next(reader_.get(), &r);
    }
    switch (r.kind) {
      case PFH_RECORD_HEADER:
        return py::cast(make_header(py::int_(r.offset), r.header, r.length));
      case PFH_RECORD_SKIPPED:
        return py::cast(Skipped{r.offset, r.length});
      case PFH_RECORD_END:
        close();
        throw py::stop_iteration();
      default: {
        const int error = r.error_number;
        close();
        // An exception from the file object's read goes before the reader's error number, which
        // says less. It is moved out and the slot emptied first, so that it is raised once and not
        // kept alive here.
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
    // Without this test, a read() that calls close() would free the reader in the middle of its
    // own step. The reader goes before the file, the view and the read method, since it draws on
    // them. A second close() finds everything empty and does nothing.
    if (running_) raise_python(PyExc_RuntimeError, "the directory reader is running");
    reader_.reset();
    file_.reset();
    view_.reset();
    read_ = py::none();
  }

 private:
  // A file object's read may let another thread in, or call back into this reader: the library's
  // reader is never entered twice, nor closed while it runs.
  struct running {
    // The GIL keeps the test and the setting together; another thread can get in while the file
    // object's read runs. When the constructor throws, no destructor follows, so the flag set by
    // the outer call stays set.
    explicit running(DirectoryReader& d) : d_(d) {
      if (d_.running_) raise_python(PyExc_RuntimeError, "the directory reader is running");
      d_.running_ = true;
    }
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    ~running() { d_.running_ = false; }
    DirectoryReader& d_;
  };

  static std::size_t read_memory(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& d = *static_cast<DirectoryReader*>(context);
    // position_ never passes the view's size, so the subtraction cannot wrap. With 10000 bytes and
    // requests of 4096, the calls give 4096, 4096, 1808 and then 0, which is the end.
    const std::size_t n = std::min(size, d.view_->size() - d.position_);
    if (n > 0) std::memcpy(buffer, d.view_->data() + d.position_, n);
    d.position_ += n;
    return n;
  }

  static std::size_t read_object(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& d = *static_cast<DirectoryReader*>(context);
    // Python exceptions must not travel through the library's reader. One raised here is stored,
    // the reader is told PFH_READ_FAILED, and next() raises it again. An empty result returns 0,
    // the end of the data; a short one is copied as it is.
    try {
      const py::object got = d.read_(size);
      if (got.is_none())
        raise_python(PyExc_BlockingIOError, "read() returned None: the file is non-blocking");
      if (PyUnicode_Check(got.ptr()))
        raise_python(PyExc_TypeError, "read() returned str: open the file in binary mode");
      const byte_view view(got);
      // The buffer holds `size` bytes, so a longer answer has to be refused before the copy.
      if (view.size() > size)
        raise_python(PyExc_ValueError, "read() returned more bytes than asked for");
      std::memcpy(buffer, view.data(), view.size());
      return view.size();
    } catch (py::error_already_set& e) {
      d.pending_.emplace(std::move(e));
      return PFH_READ_FAILED;
    }
  }

  py::object path_ = py::none();
  unique_file file_;
  std::optional<byte_view> view_;
  std::size_t position_ = 0;
  py::object read_ = py::none();
  // What read() raised, raised again when the reader reports the failure.
  std::optional<py::error_already_set> pending_;
  // Declared after the file, the view and the read method: members are destroyed in reverse order,
  // so an object dropped without close() also frees the reader before what it reads from.
  pfh::directory reader_;
  bool running_ = false;
};

std::string version() {
  // The number holds two decimal digits each for the last two parts: 10203 gives 1, then 102 % 100
  // = 2, then 3, so "1.2.3".
  const unsigned v = pfh_version();
  return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
         std::to_string(v % 100);
}

}  // namespace

PYBIND11_MODULE(_pfh, m) {
  m.doc() = "The PFH library's readers, writer and repair; use it through the pfh package.";
  m.attr("__version__") = version();

  // The pointer belongs to this source file and stays null until the import; utc_time would go
  // through a null pointer without it. The macro returns nothing, so a failure shows as a pointer
  // that is still null.
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  fields_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&fields_spec));
  if (fields_type == nullptr) throw py::error_already_set();
  // add_object takes a reference of its own, so the one from PyType_FromSpec stays with
  // fields_type even if Python code deletes the module's attribute.
  m.add_object("Fields", reinterpret_cast<PyObject*>(fields_type));

  py::class_<Item>(m, "Item", "One item of a header: its id, its data bytes and its value.")
      .def_readonly("id", &Item::id, "The item's id (0 to 65535).")
      .def_property_readonly(
          "name", [](const Item& i) { return field_key(i.id); },
          "The item's field name ('file_number', 'title', ...), or None for id 0 and ids\n"
          "outside the catalogue.")
      .def_readonly("data", &Item::data, "The item's data bytes.")
      .def_property_readonly("value", &value_of,
                             "The item's value, typed after its kind and decoded when first asked\n"
                             "for: an int for a number (checksums too), a str for a text (UTF-8\n"
                             "with surrogateescape, up to a zero byte, trailing blanks cut), an\n"
                             "aware datetime in UTC for a time, None for an unset time (0), a\n"
                             "one-character str for mbl_message_type, and the data as bytes for\n"
                             "an unknown id or a length the kind does not take.")
      .def("__eq__",
           [](const Item& a, const Item& b) { return a.id == b.id && a.data.equal(b.data); })
      .def("__repr__", [](const Item& i) {
        return "Item(id=" + std::to_string(i.id) + ", data=" + bytes_repr(i.data) + ")";
      });
  // Items compare by value, and None here makes hash() raise TypeError, so they cannot be set
  // members or dict keys. Header and Skipped are treated alike.
  m.attr("Item").attr("__hash__") = py::none();

  // Equality includes the offset: the same bytes given to parse_header (None) and read from the
  // start of a file (0) make unequal headers. Items and fields follow from the raw bytes and need
  // no comparing.
  py::class_<Header>(
      m, "Header",
      "A header: where it was found, its exact bytes, its items and its fields. It owns its "
      "bytes and stays valid after the reading has moved on.")
      .def_readonly("offset", &Header::offset,
                    "Where the header starts in the file, or None for bytes given to "
                    "parse_header.")
      .def_readonly("length", &Header::length, "The header's length in bytes, terminator included.")
      .def_readonly("raw", &Header::raw, "The header's exact bytes.")
      .def_property_readonly("items", &items_of,
                             "The items in header order, up to the terminator (a list of Item).")
      .def_property_readonly(
          "fields", &fields_of,
          "The header's fields: a dict from field name to value (as Item.value gives it),\n"
          "made when first asked for and the same dict afterwards. It holds, of each catalogue\n"
          "id, the first item well formed for its kind; id 0, unknown ids and items of a\n"
          "length their kind does not take are only in items. The JSON of pfh list names and\n"
          "values the same fields.")
      .def("__eq__", [](const Header& a,
                        const Header& b) { return a.offset.equal(b.offset) && a.raw.equal(b.raw); })
      .def("__repr__", [](const Header& h) {
        return "<pfh.Header at " + py::str(h.offset).cast<std::string>() + " of " +
               std::to_string(h.length) + " bytes>";
      });
  m.attr("Header").attr("__hash__") = py::none();

  py::class_<Skipped>(m, "Skipped", "A run of bytes that form no header.")
      .def_readonly("offset", &Skipped::offset, "Where the run starts in the file.")
      .def_readonly("length", &Skipped::length, "The number of bytes in the run.")
      .def("__eq__", [](const Skipped& a,
                        const Skipped& b) { return a.offset == b.offset && a.length == b.length; })
      .def("__repr__", [](const Skipped& s) {
        return "Skipped(offset=" + std::to_string(s.offset) +
               ", length=" + std::to_string(s.length) + ")";
      });
  m.attr("Skipped").attr("__hash__") = py::none();

  // __iter__ returns the object itself, so there is a single pass over the records. __exit__
  // returns None, so an exception raised inside a `with` block goes on after the close.
  py::class_<DirectoryReader>(m, "DirectoryReader",
                              "An iterator over the records of a directory file; made by "
                              "read_directory.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &DirectoryReader::next)
      .def("close", &DirectoryReader::close,
           "Releases the file and the buffer before the end is reached.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DirectoryReader& r, const py::args&) { r.close(); });

  m.def(
      "read_directory",
      [](const py::object& source, const std::string& mode) {
        // The reader is built on the heap and handed over by pointer, as it can be neither copied
        // nor moved: the library's callbacks keep its address.
        return std::make_unique<DirectoryReader>(source, mode);
      },
      py::arg("source"), py::arg("mode") = "searching",
      "Iterates over the records of a directory file (headers back to back) in file order: a\n"
      "Header for each header, a Skipped for each run of bytes that form none.\n\n"
      "source: a path (str or os.PathLike), a bytes-like object, or a binary file object with\n"
      "read (a pipe, a socket's file, io.BytesIO), read in blocks as the records are asked for.\n"
      "mode: 'searching' finds a header wherever one starts after junk; 'splitter' goes on as\n"
      "the header_splitter command does. Memory stays bounded whatever the input. A failed\n"
      "read raises OSError (or what the file object's read raised) after the records before it.");
  m.def("parse_header", &parse_header, py::arg("data"),
        "The header at the start of the bytes-like `data`, read within its size. Raises\n"
        "NotAHeader when it does not start with the magic, IncompleteHeader when the header\n"
        "goes on past its end, HeaderTooLong when no terminator can lie within the most bytes a\n"
        "header takes. The Header's offset is None.");
  m.def("read_leading", &read_leading, py::arg("path"),
        "The header at the start of the file at `path`, or None when it starts with none.\n"
        "Raises OSError when the file cannot be opened or read.");
  register_core_faces(m);
}
