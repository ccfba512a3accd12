// A C++ caller of the C interface keeps its own standard: this unit is built as C++17, which the
// library must not raise.
#include <pfh/pfh.h>

static_assert(__cplusplus < 202002L, "linking the library raised the caller's C++ standard");

int main() {
  return pfh_version() == PFH_VERSION_NUMBER ? 0 : 1;
}
