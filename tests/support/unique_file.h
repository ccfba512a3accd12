// A stream that is closed when it goes, for the tests and the fuzz targets alike.
#ifndef PFH_TESTS_UNIQUE_FILE_H
#define PFH_TESTS_UNIQUE_FILE_H

#include <cstdio>
#include <memory>

namespace fixtures {

struct file_closer {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

}  // namespace fixtures

#endif  // PFH_TESTS_UNIQUE_FILE_H
