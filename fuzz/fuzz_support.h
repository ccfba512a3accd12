// What the fuzz targets share: a check that stops the run, a stream over the fuzz input, and the
// exercise of every item of a header that a reader returned.
#ifndef PFH_FUZZ_SUPPORT_H
#define PFH_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "unique_file.h"

// A failed check aborts, so that libFuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) ::fuzz::check_failed(#condition, __FILE__, __LINE__); \
  } while (0)

namespace fuzz {

[[noreturn]] void check_failed(const char* condition, const char* file, int line);

using ::unique_file;

// A file in memory holding `size` bytes, its descriptor at offset 0; it goes with its last
// descriptor.
int memory_file(const std::uint8_t* data, std::size_t size);

// A read-only binary stream over a copy of the input, positioned at offset 0.
class memory_stream {
 public:
  memory_stream(const std::uint8_t* data, std::size_t size);
  std::FILE* get() const { return file_.get(); }

 private:
  unique_file file_;
};

// Walks the items of a header of `length` bytes as the readers' scan does, renders the value text
// of every item into a buffer of exactly the documented size, and compares item lookup, get and
// set (of the first items and the last few) and the typed getters with a plain walk of the bytes.
// `header` must be a terminated header, as every reader returns.
void exercise_items(const std::uint8_t* header, std::size_t length);

}  // namespace fuzz

#endif  // PFH_FUZZ_SUPPORT_H
