// Fuzz target: the leading reader and the magic test on a stream of the input, against the
// literal model, and the item operations on the header it returns.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include <pfh/pfh.hpp>
#include "reader_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::memory_stream real(data, size);
  const fuzz::memory_stream literal(data, size);

  std::uint16_t length = 0;
  const pfh::header h = pfh::read_leading(real.get(), &length);
  const model::result m = model::read_leading(literal.get());
  FUZZ_CHECK(static_cast<bool>(h) == m.found);
  if (h) {
    FUZZ_CHECK(length == m.header.size());
    FUZZ_CHECK(std::memcmp(h.get(), m.header.data(), length) == 0);
    FUZZ_CHECK(std::ftell(real.get()) == std::ftell(literal.get()));
    FUZZ_CHECK((std::feof(real.get()) != 0) == (std::feof(literal.get()) != 0));
    // The returned buffer may be longer than the header; the items are exercised both in it and
    // in a copy of exactly the header's length.
    fuzz::exercise_items(h.get(), length);
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length]);
    std::memcpy(exact.get(), h.get(), length);
    fuzz::exercise_items(exact.get(), length);
  }

  // Without a length output the answer is the same.
  const fuzz::memory_stream again(data, size);
  FUZZ_CHECK(static_cast<bool>(pfh::read_leading(again.get())) == static_cast<bool>(h));

  const bool magic = size >= 2 && data[0] == 0xAA && data[1] == 0x55;
  FUZZ_CHECK(pfh_is_pfh_file(real.get()) == (magic ? 1 : 0));
  FUZZ_CHECK(std::ftell(real.get()) == static_cast<long>(size < 2 ? size : 2));
  return 0;
}
