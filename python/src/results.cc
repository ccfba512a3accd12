// The records the readers hand out: Header with its Items, and Skipped.
#include <string_view>
#include <utility>

#include "binding.h"

namespace pfh_python {
namespace {

struct Item {
  pfh_item_id id;
  py::bytes data;
  py::object value;  // decoded when first asked for

  pfh_item item() const {
    return {id, static_cast<std::uint8_t>(PyBytes_GET_SIZE(data.ptr())),
            reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.ptr()))};
  }
};

py::object value_of(Item& i) {
  if (!i.value) {
    const pfh_item item = i.item();
    i.value = python_value(pfh::item_value(item));
  }
  return i.value;
}

// A new list each time, so that a caller's changes to it leave the header as it is.
py::list items_of(Header& h) {
  if (h.items.is_none()) {
    py::list out;
    // A header the library measured is terminated with every item within it.
    pfh::each_item({h.bytes(), h.length}, [&out](const pfh_item& item) {
      out.append(Item{item.id, py::bytes(reinterpret_cast<const char*>(item.data), item.length),
                      py::object()});
    });
    h.items = py::tuple(out);
  }
  return py::list(h.items);
}

py::object fields_of(Header& h) {
  if (h.fields.is_none()) h.fields = make_fields(h.raw);
  return h.fields;
}

std::string bytes_repr(const py::bytes& b) {
  return py::repr(b).cast<std::string>();
}

py::bytes bytes_of(const py::handle& value) {
  if (!PyBytes_Check(value.ptr())) raise_python(PyExc_ValueError, "not the state of a pfh record");
  return py::reinterpret_borrow<py::bytes>(value);
}

// pybind11's own making of an object of one of the package's classes, which leaves its C++ value
// unmade: the only way to a record then is its state, given at once by made_from.
newfunc g_unmade = nullptr;

// The making of an object by calling its class, or its class's __new__, which would give one
// whose C++ value was never made: using it reads memory that holds nothing.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// Every protocol: the record made anew from its state in one call.
py::tuple reduce_record(const py::object& self) {
  return py::make_tuple(py::module_::import("pfh").attr("_made_from"),
                        py::make_tuple(py::type::of(self), self.attr("__getstate__")()));
}

// The record of class `type` that `state` describes, as unpickling makes it.
py::object made_from(const py::handle& type, const py::object& state) {
  if (!PyType_Check(type.ptr()) ||
      reinterpret_cast<PyTypeObject*>(type.ptr())->tp_new != &refuse_new ||
      !py::hasattr(type, "__setstate__"))
    raise_python(PyExc_TypeError, "not a pfh record class");
  const py::tuple no_arguments;
  auto made = py::reinterpret_steal<py::object>(
      g_unmade(reinterpret_cast<PyTypeObject*>(type.ptr()), no_arguments.ptr(), nullptr));
  if (!made) throw py::error_already_set();
  type.attr("__setstate__")(made, state);
  return made;
}

[[noreturn]] void refuse_pickling(const py::object& self) {
  raise_python(
      PyExc_TypeError,
      "cannot pickle '" + py::type::of(self).attr("__qualname__").cast<std::string>() + "' object");
}

}  // namespace

// The package's classes are made from C++ alone. Calling one, or its __new__, is refused: pybind11
// would give an object whose C++ value was never made, which crashes the interpreter when used,
// and so does pickle's fallback before protocol 2. So each class that says nothing of pickling
// through __reduce__ is given one: a class with a state (py::pickle) pickles it at every protocol
// and is made again from it in one call, any other is refused at every protocol, as protocol 2
// would refuse it.
void guard_classes(py::module_& m) {
  m.def("_made_from", &made_from, py::arg("type"), py::arg("state"),
        "The record of class `type` that `state` describes: what unpickling calls.");
  for (const auto& [name, value] : m.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(value.ptr()) ||
        py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) == nullptr)
      continue;
    auto* const type = reinterpret_cast<PyTypeObject*>(value.ptr());
    if (g_unmade == nullptr) g_unmade = type->tp_new;
    if (type->tp_new == g_unmade) {  // pybind11's, as made_from takes it
      type->tp_new = &refuse_new;
      PyType_Modified(type);
    }
    const py::dict own = value.attr("__dict__").cast<py::dict>();
    if (own.contains("__reduce__") || own.contains("__reduce_ex__")) continue;
    const py::object cls = py::reinterpret_borrow<py::object>(value);
    if (own.contains("__getstate__"))
      setattr(cls, "__reduce__", py::cpp_function(&reduce_record, py::is_method(cls)));
    else
      setattr(cls, "__reduce__", py::cpp_function(&refuse_pickling, py::is_method(cls)));
  }
}

py::tuple state_of(const py::tuple& state, std::size_t size) {
  if (state.size() != size) raise_python(PyExc_ValueError, "not the state of a pfh record");
  return state;
}

bool flag_of(const py::handle& value) {
  if (!PyBool_Check(value.ptr())) raise_python(PyExc_ValueError, "not the state of a pfh record");
  return value.ptr() == Py_True;
}

py::list list_of(const py::handle& value) {
  if (!PyList_Check(value.ptr())) raise_python(PyExc_ValueError, "not the state of a pfh record");
  return py::reinterpret_borrow<py::list>(value);
}

Header make_header(py::object offset, const std::uint8_t* bytes, std::size_t length) {
  return Header{std::move(offset), length, py::bytes(reinterpret_cast<const char*>(bytes), length),
                py::none(), py::none()};
}

namespace {

template <class T>
py::object as_object(T&& record) {
  static const py::detail::type_info* const type = py::detail::get_type_info(typeid(T));
  const auto move = [](const void* p) -> void* {
    return new T(std::move(*const_cast<T*>(static_cast<const T*>(p))));
  };
  return py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
      &record, py::return_value_policy::move, py::handle(), type, nullptr, move));
}

// Header.fields, the one attribute a listing asks for on every header, as a slot of the C API:
// pybind11's call of a property takes longer than making the Fields.
PyObject* get_fields(PyObject* self, void*) {
  return guarded([self]() -> PyObject* {
    Header* h = held<Header>(self);
    return h == nullptr ? nullptr : fields_of(*h).inc_ref().ptr();
  });
}

PyGetSetDef fields_property = {
    "fields", get_fields, nullptr,
    "The header's fields: a dict from field name to value (as Item.value gives it),\n"
    "made when first asked for and the same dict afterwards. It holds, of each catalogue\n"
    "id, the first item well formed for its kind before any item of id 0: an id-0 item\n"
    "ends the search, as item lookup has it, so the items behind it are no field. Id 0,\n"
    "unknown ids, items of a length their kind does not take and the items behind an\n"
    "id-0 item are only in items. The JSON of pfh list names and values the same\n"
    "fields, by the same rule.",
    nullptr};

}  // namespace

py::object record_object(Header&& h) {
  return as_object(std::move(h));
}

py::object record_object(Skipped s) {
  return as_object(std::move(s));
}

// Records compare equal to records of their own kind alone: with anything else __eq__ gives
// NotImplemented (py::is_operator), so that `==` is False and list.index works on mixed records.
// They are values that never change: equal records hash alike, for sets and dict keys.
void bind_results(py::module_& m) {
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
      .def(
          "__eq__",
          [](const Item& a, const Item& b) { return a.id == b.id && a.data.equal(b.data); },
          py::is_operator())
      .def("__hash__", [](const Item& i) { return py::hash(py::make_tuple(i.id, i.data)); })
      .def(py::pickle([](const Item& i) { return py::make_tuple(i.id, i.data); },
                      [](const py::tuple& t) {
                        const py::tuple state = state_of(t, 2);
                        const py::bytes data = bytes_of(state[1]);
                        if (PyBytes_GET_SIZE(data.ptr()) > UINT8_MAX)
                          raise_python(PyExc_ValueError, "an item holds at most 255 bytes");
                        return Item{number<pfh_item_id>("id", state[0]), data, py::object()};
                      }))
      .def("__repr__", [](const Item& i) {
        return "Item(id=" + std::to_string(i.id) + ", data=" + bytes_repr(i.data) + ")";
      });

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
                             "The items in header order, up to the terminator (a new list of\n"
                             "Item each time).")
      .def(
          "__eq__",
          [](const Header& a, const Header& b) {
            return a.offset.equal(b.offset) && a.raw.equal(b.raw);
          },
          py::is_operator())
      .def("__hash__", [](const Header& h) { return py::hash(py::make_tuple(h.offset, h.raw)); })
      // The bytes are measured again: a Header holds a whole header, and nothing after it.
      .def(py::pickle([](const Header& h) { return py::make_tuple(h.offset, h.raw); },
                      [](const py::tuple& t) {
                        const py::tuple state = state_of(t, 2);
                        const py::bytes raw = bytes_of(state[1]);
                        const std::string_view bytes = raw;
                        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
                        const pfh::measurement m = pfh::measure_header({data, bytes.size()});
                        if (m.status != PFH_OK || m.length != bytes.size())
                          raise_python(PyExc_ValueError, "not the bytes of one whole header");
                        py::object offset = py::none();
                        if (!state[0].is_none())
                          offset = py::int_(number<std::uint64_t>("offset", state[0]));
                        return make_header(std::move(offset), data, bytes.size());
                      }))
      .def("__repr__", [](const Header& h) {
        return "<pfh.Header at " + py::str(h.offset).cast<std::string>() + " of " +
               std::to_string(h.length) + " bytes>";
      });

  const py::object descriptor = steal(
      PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(m.attr("Header").ptr()), &fields_property));
  if (PyObject_SetAttrString(m.attr("Header").ptr(), "fields", descriptor.ptr()) != 0)
    throw py::error_already_set();

  py::class_<Skipped>(m, "Skipped", "A run of bytes that form no header.")
      .def_readonly("offset", &Skipped::offset, "Where the run starts in the file.")
      .def_readonly("length", &Skipped::length, "The number of bytes in the run.")
      .def(
          "__eq__",
          [](const Skipped& a, const Skipped& b) {
            return a.offset == b.offset && a.length == b.length;
          },
          py::is_operator())
      .def("__hash__",
           [](const Skipped& s) { return py::hash(py::make_tuple(s.offset, s.length)); })
      .def(py::pickle([](const Skipped& s) { return py::make_tuple(s.offset, s.length); },
                      [](const py::tuple& t) {
                        const py::tuple state = state_of(t, 2);
                        return Skipped{number<std::uint64_t>("offset", state[0]),
                                       number<std::size_t>("length", state[1])};
                      }))
      .def("__repr__", [](const Skipped& s) {
        return "Skipped(offset=" + std::to_string(s.offset) +
               ", length=" + std::to_string(s.length) + ")";
      });
}

}  // namespace pfh_python
