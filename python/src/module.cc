// The extension module under the pfh package: the library's readers, writer and repair over
// Python's objects, bound by the files of this folder.
#include <string>
#include <string_view>

#include "binding.h"
#include "core_faces.h"

namespace pfh_python {
namespace {

// Every value of pfh_status, by its C name; pfh.Status is made from this list.
#define PFH_PYTHON_STATUS(name) \
  { #name, name }
constexpr struct {
  std::string_view name;
  pfh_status value;
} kStatuses[] = {
    PFH_PYTHON_STATUS(PFH_OK),
    PFH_PYTHON_STATUS(PFH_ERR_NO_ITEM),
    PFH_PYTHON_STATUS(PFH_ERR_ITEM_TOO_SHORT),
    PFH_PYTHON_STATUS(PFH_ERR_NO_UPLOAD_TIME),
    PFH_PYTHON_STATUS(PFH_ERR_NO_FILE_NUMBER),
    PFH_PYTHON_STATUS(PFH_END),
    PFH_PYTHON_STATUS(PFH_ERR_NOT_A_HEADER),
    PFH_PYTHON_STATUS(PFH_ERR_INCOMPLETE),
    PFH_PYTHON_STATUS(PFH_ERR_TOO_LONG),
    PFH_PYTHON_STATUS(PFH_ERR_BAD_ITEM),
    PFH_PYTHON_STATUS(PFH_ERR_BUFFER_TOO_SMALL),
    PFH_PYTHON_STATUS(PFH_ERR_NO_MEMORY),
    PFH_PYTHON_STATUS(PFH_ERR_READ),
    PFH_PYTHON_STATUS(PFH_ERR_WRITE),
    PFH_PYTHON_STATUS(PFH_ERR_NOT_SEEKABLE),
    PFH_PYTHON_STATUS(PFH_ERR_ARGUMENT),
    PFH_PYTHON_STATUS(PFH_ERR_ITEMS),
    PFH_PYTHON_STATUS(PFH_ERR_ITEM_TOO_LONG),
    PFH_PYTHON_STATUS(PFH_ERR_FILE_TOO_LARGE),
};
#undef PFH_PYTHON_STATUS

// pfh.Status: an IntEnum named after the C names without their PFH_ and ERR_ prefixes.
void bind_status(py::module_& m) {
  py::list members;
  for (const auto& s : kStatuses) {
    std::string_view name = s.name.substr(4);
    if (name.starts_with("ERR_")) name.remove_prefix(4);
    members.append(py::make_tuple(py::str(name.data(), name.size()), static_cast<int>(s.value)));
  }
  const py::object status = py::module_::import("enum").attr("IntEnum")(
      "Status", members, py::arg("module") = "pfh", py::arg("qualname") = "Status");
  status.attr("__doc__") =
      "The library's statuses (pfh_status): the status of a pfh.Error, and its number.";
  m.attr("Status") = status;
}

std::string version() {
  const unsigned v = pfh_version();
  return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
         std::to_string(v % 100);
}

}  // namespace
}  // namespace pfh_python

PYBIND11_MODULE(_pfh, m) {
  using namespace pfh_python;
  m.doc() = "The PFH library's readers, writer and repair; use it through the pfh package.";
  m.attr("__version__") = version();
  bind_status(m);
  bind_fields(m);
  bind_results(m);
  bind_readers(m);
  bind_follow(m);
  register_core_faces(m);
  guard_classes(m);
}
