// Errors, arguments and values: the conversions between the library's C types and Python's.
#include "binding.h"

#include <datetime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "descriptor.h"
#include "platform.h"

namespace pfh_python {

// ---------------------------------------------------------------------------------------------
// Errors

void raise_error(int status, const std::string& message) {
  // The status text goes to `_error` beside the message and stands in for it when the message is
  // empty, so the exception has words either way.
  const std::string text = pfh_status_text(status);
  const py::object error = py::module_::import("pfh._errors")
                               .attr("_error")(message.empty() ? text : message, status, text);
  // The class raised is that of the instance `_error` returned, so the Python side chooses the
  // exception class for a status.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_os_error(int error, const py::object& path, const std::string& why) {
  // A call that a signal interrupted raises what the signal's handler raises, as Python's do.
  if (error == EINTR && PyErr_CheckSignals() != 0) throw py::error_already_set();
  // An error of 0 means no errno explains the failure: a given `why` then becomes a plain OSError
  // without errno or path, and without one EIO is reported below.
  if (error == 0 && !why.empty()) raise_python(PyExc_OSError, why);
  // PyErr_SetFromErrnoWithFilenameObject reads errno itself, and calls made since the failure may
  // have changed it, so it is set again just before. Python picks the subclass from it: ENOENT
  // raises FileNotFoundError.
  errno = error != 0 ? error : EIO;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.is_none() ? nullptr : path.ptr());
  throw py::error_already_set();
}

void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string short_repr(const py::handle& object) {
  constexpr Py_ssize_t kMost = 60;
  PyObject* o = object.ptr();
  // A long text or bytes is cut before repr, which would copy it whole.
  const bool cut = (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) &&
                   PySequence_Size(o) > kMost;
  std::string out;
  // The repr of a caller's object can run Python code that raises. That error is dropped for the
  // bare type name, so that it doesn't replace the message being built.
  try {
    const py::object shown =
        cut ? steal(PySequence_GetSlice(o, 0, kMost)) : py::reinterpret_borrow<py::object>(o);
    out = py::repr(shown).cast<std::string>();
  } catch (py::error_already_set&) {
    return "<" + type_name(object) + ">";
  }
  if (cut || out.size() > static_cast<std::size_t>(kMost)) out = out.substr(0, kMost) + "...";
  return out;
}

std::string type_name(const py::handle& object) {
  // A class may have any name: it is cut as Python's own messages cut it.
  constexpr std::size_t kMost = 100;
  std::string name = Py_TYPE(object.ptr())->tp_name;
  if (name.size() > kMost) name = name.substr(0, kMost) + "...";
  return name;
}

// ---------------------------------------------------------------------------------------------
// Paths

bool is_path(const py::handle& source) {
  // Bytes are no path here; path_name admits them only when its caller passes `bytes_too`.
  return PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__");
}

std::string path_name(const py::handle& path, const char* function, bool bytes_too) {
  if (!is_path(path) && !(bytes_too && PyBytes_Check(path.ptr())))
    raise_python(PyExc_TypeError, std::string(function) + "() takes a path (str" +
                                      (bytes_too ? ", bytes" : "") + " or os.PathLike), not " +
                                      type_name(path));
  // os.fsencode calls `__fspath__` itself and encodes a str as Python's own file functions do;
  // bytes pass through unchanged.
  std::string name = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // open_path hands the name on as a C string, which would end at a zero byte and so name a
  // different file.
  if (name.find('\0') != std::string::npos) raise_python(PyExc_ValueError, "embedded null byte");
  return name;
}

unique_file open_path(const py::object& path) {
  const std::string name = path_name(path, "open");
  // The loop repeats only when a signal interrupted the open and its Python handler returned
  // normally; success returns and every other error throws.
  for (;;) {
    std::FILE* f = nullptr;
    int error = 0;
    {
      // Opening can block, so other Python threads run meanwhile; only C++ values are touched in
      // this block. errno is copied before the block ends, as taking the lock back may change it.
      const py::gil_scoped_release unlocked;
      f = platform_open_read(name.c_str());
      error = errno;
    }
    if (f != nullptr) return unique_file(f);
    if (error != EINTR) raise_os_error(error, path);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// ---------------------------------------------------------------------------------------------
// Values

py::object field_key(pfh_item_id id) {
  // Each slot is filled at first use and its reference is kept for the life of the process. Ids 0
  // to 63 have a slot; a named id from 64 up gets a new str at each call.
  static PyObject* cache[64] = {};
  const char* name = pfh_field_name(id);
  if (name == nullptr) return py::none();
  if (id >= std::size(cache)) return py::str(name);
  if (cache[id] == nullptr) cache[id] = PyUnicode_InternFromString(name);
  if (cache[id] == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(cache[id]);
}

// Takes over a new reference from a C API call. Null must mean that the call has set a Python
// error, which is then thrown.
py::object steal(PyObject* p) {
  if (p == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

namespace {

// Seconds since 1970 as an aware datetime in UTC; Python's datetime does the calendar.
py::object utc_time(std::uint32_t seconds) {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  static PyObject* epoch = nullptr;
  if (epoch == nullptr) {
    // Made once and kept, since each time value is added to this same datetime.
    epoch = PyDateTimeAPI->DateTime_FromDateAndTime(1970, 1, 1, 0, 0, 0, 0, PyDateTime_TimeZone_UTC,
                                                    PyDateTimeAPI->DateTimeType);
    if (epoch == nullptr) throw py::error_already_set();
  }
  // Split into days and seconds, every 32-bit value fits the int arguments: 4294967295 gives 49710
  // days and 23295 seconds.
  const py::object delta = steal(
      PyDelta_FromDSU(static_cast<int>(seconds / 86400), static_cast<int>(seconds % 86400), 0));
  return steal(PyNumber_Add(epoch, delta.ptr()));
}

// A text's bytes as str: UTF-8, with the bytes that are not kept by surrogateescape.
py::object text_of(const std::uint8_t* bytes, std::size_t length) {
  // A byte that is not UTF-8, such as a lone 0xE9, becomes the surrogate U+DCE9, which text_value
  // encodes back to the same byte.
  return steal(PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes),
                                    static_cast<Py_ssize_t>(length), "surrogateescape"));
}

}  // namespace

py::object python_value(const pfh_value& v) {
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
  // Reached by PFH_VALUE_BYTES, and by a type that no case names: the data is handed over
  // undecoded.
  return py::bytes(reinterpret_cast<const char*>(v.bytes), v.length);
}

// ---------------------------------------------------------------------------------------------
// The writer's arguments

namespace {

[[noreturn]] void out_of_range(const std::string& key, unsigned long long most,
                               const py::handle& value) {
  raise_python(PyExc_ValueError,
               key + " must be from 0 to " + std::to_string(most) + ", not " + short_repr(value));
}

}  // namespace

unsigned long long whole_number(const std::string& key, const py::handle& value,
                                unsigned long long most) {
  // bool is a subclass of int in Python and would pass as 0 or 1, so it is refused by name. A
  // float has no `__index__` and is refused too.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    raise_python(PyExc_TypeError, key + " must be an int, not " + type_name(value));
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  // An int too large for long long gives -1 with no Python error, only `overflow`. The sign is
  // tested before the cast, which would turn -1 into the largest unsigned value.
  if (overflow != 0 || n < 0 || static_cast<unsigned long long>(n) > most)
    out_of_range(key, most, value);
  return static_cast<unsigned long long>(n);
}

std::uint32_t time_value(const std::string& key, const py::handle& value, std::uint32_t now) {
  if (PyUnicode_Check(value.ptr())) {
    std::uint32_t out = 0;
    // parse_time returns the reason for a refusal, and an empty string once `out` is set.
    if (const std::string why = parse_time(value.cast<std::string>(), now, out); !why.empty())
      raise_python(PyExc_ValueError, key + ": " + why + ", not " + short_repr(value));
    return out;
  }
  const py::module_ dt = py::module_::import("datetime");
  if (!py::isinstance(value, dt.attr("datetime"))) return number<std::uint32_t>(key, value);
  // A tzinfo may be set and still give no offset, so utcoffset() is asked instead. Python refuses
  // to subtract an aware datetime from a naive one.
  if (value.attr("utcoffset")().is_none())
    raise_python(PyExc_ValueError,
                 key + " must be an aware datetime (with a tzinfo), not a naive one");
  const py::object epoch =
      dt.attr("datetime")(1970, 1, 1, py::arg("tzinfo") = dt.attr("timezone").attr("utc"));
  // Floor division of two timedeltas gives an exact int. Fractions go down: 1.9 seconds becomes 1,
  // and half a second before 1970 becomes -1, which whole_number refuses.
  const py::object seconds =
      (value - epoch).attr("__floordiv__")(dt.attr("timedelta")(py::arg("seconds") = 1));
  return static_cast<std::uint32_t>(whole_number(key, seconds, UINT32_MAX));
}

std::string text_value(const std::string& key, const py::handle& value, std::size_t most) {
  std::string out;
  if (PyUnicode_Check(value.ptr())) {
    out = py::reinterpret_borrow<py::str>(value)
              .attr("encode")("utf-8", "surrogateescape")
              .cast<std::string>();
  } else if (PyBytes_Check(value.ptr())) {
    out = value.cast<std::string>();
  } else {
    raise_python(PyExc_TypeError, key + " must be a str or bytes, not " + type_name(value));
  }
  if (out.find('\0') != std::string::npos)
    raise_python(PyExc_ValueError, key + " must not hold a zero byte");
  // The limit counts encoded bytes, not characters: "é" as a str takes two.
  if (out.size() > most)
    raise_python(PyExc_ValueError, key + " takes at most " + std::to_string(most) + " bytes, not " +
                                       std::to_string(out.size()));
  return out;
}

}  // namespace pfh_python
