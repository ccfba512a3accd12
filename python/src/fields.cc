// Fields: a read-only mapping over a header's bytes. A lookup decodes the one field it finds;
// iterating, counting or comparing makes the dict of all fields once. Written against the C API,
// as it runs for every header of a listing.
#include "binding.h"

namespace pfh_python {
namespace {

struct FieldsObject {
  PyObject_HEAD PyObject* raw;  // the header's bytes
  PyObject* dict;               // all fields, or null until needed
};

std::span<const std::uint8_t> fields_bytes(const FieldsObject* f) {
  return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(f->raw)),
          static_cast<std::size_t>(PyBytes_GET_SIZE(f->raw))};
}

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

// The catalogue's ids by their names, for the lookups of exact str keys: a dict lookup with the
// key's cached hash, where the name's UTF-8 would be made and searched for each time.
PyObject* ids_by_name = nullptr;

// The id that the exact str `key` names: true with `id` set, false (no error set) for a name no
// field has.
bool field_id_of(PyObject* key, pfh_item_id& id) {
  PyObject* found = PyDict_GetItemWithError(ids_by_name, key);
  if (found == nullptr) return false;
  id = static_cast<pfh_item_id>(PyLong_AsUnsignedLong(found));
  return true;
}

// The value of the field `key` names; null with no error set when there is none, whether or not
// the dict has been made. Only a str names a field: any other key is absent, never a TypeError for
// an unhashable one. A str subclass may hash and compare as it likes, so it is always looked up in
// the dict.
PyObject* fields_find(FieldsObject* f, PyObject* key) {
  if (!PyUnicode_Check(key)) return nullptr;
  if (f->dict != nullptr || !PyUnicode_CheckExact(key)) {
    PyObject* const d = fields_dict(f);
    PyObject* v = d != nullptr ? PyDict_GetItemWithError(d, key) : nullptr;
    Py_XINCREF(v);
    return v;
  }
  pfh_item_id id = 0;
  pfh_value value;
  if (!field_id_of(key, id) || !find_field(fields_bytes(f), id, value)) return nullptr;
  try {
    return python_value(value).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

PyObject* fields_subscript(PyObject* self, PyObject* key) {
  PyObject* v = fields_find(reinterpret_cast<FieldsObject*>(self), key);
  if (v == nullptr && !PyErr_Occurred()) {
    // In a tuple of its own, as dict does, so that a tuple key is not taken for the arguments.
    PyObject* const args = PyTuple_Pack(1, key);
    if (args != nullptr) PyErr_SetObject(PyExc_KeyError, args);
    Py_XDECREF(args);
  }
  return v;
}

int fields_contains(PyObject* self, PyObject* key) {
  PyObject* v = fields_find(reinterpret_cast<FieldsObject*>(self), key);
  if (v == nullptr) return PyErr_Occurred() ? -1 : 0;
  Py_DECREF(v);
  return 1;
}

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
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? nullptr : PyObject_CallMethod(d, Method, nullptr);
}
constexpr char kKeys[] = "keys", kItems[] = "items", kValues[] = "values", kCopy[] = "copy";

Py_ssize_t fields_length(PyObject* self) {
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? -1 : PyDict_Size(d);
}

PyObject* fields_iter(PyObject* self) {
  PyObject* d = fields_dict(reinterpret_cast<FieldsObject*>(self));
  return d == nullptr ? nullptr : PyObject_GetIter(d);
}

PyTypeObject* fields_type = nullptr;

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

void fields_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FieldsObject*>(self);
  Py_XDECREF(f->raw);
  Py_XDECREF(f->dict);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// A Fields pickles as the fields of a Header of its bytes.
PyObject* fields_reduce(PyObject* self, PyObject*) {
  try {
    auto* f = reinterpret_cast<FieldsObject*>(self);
    const std::span<const std::uint8_t> bytes = fields_bytes(f);
    const py::object header = py::cast(make_header(py::none(), bytes.data(), bytes.size()));
    return py::make_tuple(py::module_::import("operator").attr("attrgetter")("fields"),
                          py::make_tuple(header))
        .release()
        .ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

PyMethodDef fields_methods[] = {
    {"__reduce__", fields_reduce, METH_NOARGS, nullptr},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fields_get)), METH_FASTCALL,
     "get(name, default=None): the field's value, or the default."},
    {"keys", fields_of_dict<kKeys>, METH_NOARGS, "The field names, in header order."},
    {"items", fields_of_dict<kItems>, METH_NOARGS, "(name, value) pairs, in header order."},
    {"values", fields_of_dict<kValues>, METH_NOARGS, "The values, in header order."},
    {"copy", fields_of_dict<kCopy>, METH_NOARGS, "A dict of the fields."},
    {nullptr, nullptr, 0, nullptr},
};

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

PyType_Spec fields_spec = {"pfh.Fields", sizeof(FieldsObject), 0, Py_TPFLAGS_DEFAULT, fields_slots};

}  // namespace

py::object make_fields(const py::bytes& raw) {
  auto* f = PyObject_New(FieldsObject, fields_type);
  if (f == nullptr) throw py::error_already_set();
  f->raw = raw.inc_ref().ptr();
  f->dict = nullptr;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

void bind_fields(py::module_& m) {
  fields_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&fields_spec));
  if (fields_type == nullptr) throw py::error_already_set();
  // Only a Header makes its Fields: one made by calling the type would have no bytes.
  fields_type->tp_new = nullptr;
  PyType_Modified(fields_type);
  ids_by_name = PyDict_New();
  if (ids_by_name == nullptr) throw py::error_already_set();
  for (unsigned id = 1; id <= UINT16_MAX; ++id) {
    const py::object name = field_key(static_cast<pfh_item_id>(id));
    if (!name.is_none() && PyDict_SetItem(ids_by_name, name.ptr(), py::int_(id).ptr()) != 0)
      throw py::error_already_set();
  }
  m.add_object("Fields", reinterpret_cast<PyObject*>(fields_type));
  py::module_::import("collections.abc").attr("Mapping").attr("register")(m.attr("Fields"));
}

}  // namespace pfh_python
