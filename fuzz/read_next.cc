// Fuzz target: the sequential reader on a stream of the input, call by call against the literal
// model, and the item operations on every header it returns.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include <pfh/pfh.hpp>
#include "reader_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::memory_stream real(data, size);
  const fuzz::memory_stream literal(data, size);

  // Every call that returns none without setting the end-of-file indicator consumes at least one
  // byte, and every header at least five: the loop ends within size + 1 calls.
  for (std::size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= size + 1);
    const long start = std::ftell(real.get());
    std::uint16_t length = 0;
    const pfh::header h = pfh::read_next(real.get(), length);
    const model::result m = model::read_next(literal.get());

    FUZZ_CHECK(static_cast<bool>(h) == m.found);
    FUZZ_CHECK(std::ftell(real.get()) == std::ftell(literal.get()));
    FUZZ_CHECK((std::feof(real.get()) != 0) == (std::feof(literal.get()) != 0));
    FUZZ_CHECK(std::ferror(real.get()) == 0);
    if (h) {
      FUZZ_CHECK(length == m.header.size());
      FUZZ_CHECK(std::memcmp(h.get(), m.header.data(), length) == 0);
      FUZZ_CHECK(std::ftell(real.get()) == start + length);
      FUZZ_CHECK(std::memcmp(h.get(), data + start, length) == 0);
      fuzz::exercise_items(h.get(), length);
    } else {
      FUZZ_CHECK(std::ftell(real.get()) > start || std::feof(real.get()));
    }
    if (std::feof(real.get())) break;
  }
  return 0;
}
