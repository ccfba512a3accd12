// The package's faces over the pfh command's core (core/): what `pfh index` and the other
// subcommands decide, as Python calls.
#ifndef PFH_PYTHON_CORE_FACES_H
#define PFH_PYTHON_CORE_FACES_H

#include <pybind11/pybind11.h>

namespace pfh_python {

// Adds the calls and their result types to the module.
void register_core_faces(pybind11::module_& m);

}  // namespace pfh_python

#endif  // PFH_PYTHON_CORE_FACES_H
