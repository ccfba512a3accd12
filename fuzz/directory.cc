// Fuzz target: the directory reader in both modes on a stream of the input. In splitter mode its
// records must be, one by one, what the loop of pfh_read_next gives on another stream of the same
// bytes. In searching mode the records must follow each other without gap or overlap up to the
// end at the input's length, every header must be one that pfh_measure_header measures at its
// offset with the same length, and no header may start inside a skipped run, nor two runs follow
// each other: together, exactly a literal search. The end repeats.
#include <cstdint>
#include <cstring>

#include <pfh/pfh.hpp>
#include "fuzz_support.h"

namespace {

// The smallest buffer, or one that is no multiple of 256, so that large inputs put headers across
// the buffer's end.
std::size_t buffer_size(std::size_t input_size) {
  return input_size % 2 == 0 ? PFH_DIRECTORY_MIN_BUFFER : PFH_DIRECTORY_MIN_BUFFER + 1003;
}

void check_end_repeats(pfh_directory* d, std::size_t size) {
  for (int again = 0; again < 2; ++again) {
    pfh_record r;
    FUZZ_CHECK(pfh_directory_next(d, &r) == PFH_RECORD_END);
    FUZZ_CHECK(r.kind == PFH_RECORD_END && r.offset == size && r.length == 0);
    FUZZ_CHECK(r.header == nullptr && r.status == PFH_OK);
  }
}

void check_as_splitter(const std::uint8_t* data, std::size_t size) {
  const fuzz::memory_stream input(data, size);
  const fuzz::memory_stream sequential(data, size);
  const pfh::directory d =
      pfh::open_directory(input.get(), PFH_RESUME_AS_SPLITTER, buffer_size(size));
  FUZZ_CHECK(d != nullptr);
  std::FILE* f = sequential.get();
  // Each call of the loop consumes a byte or ends it: it ends within size + 1 calls.
  for (std::size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= size + 1);
    const long before = std::ftell(f);
    std::uint16_t length = 0;
    const pfh::header h = pfh::read_next(f, length);
    const long after = std::ftell(f);
    FUZZ_CHECK(std::ferror(f) == 0);
    if (h || after > before) {
      pfh_record r;
      const pfh_record_kind kind = pfh_directory_next(d.get(), &r);
      FUZZ_CHECK(kind == r.kind && r.status == PFH_OK);
      FUZZ_CHECK(r.offset == static_cast<std::uint64_t>(before));
      if (h) {
        FUZZ_CHECK(kind == PFH_RECORD_HEADER && r.length == length);
        FUZZ_CHECK(r.header != nullptr && std::memcmp(r.header, h.get(), length) == 0);
      } else {
        FUZZ_CHECK(kind == PFH_RECORD_SKIPPED && r.header == nullptr);
        FUZZ_CHECK(r.length == static_cast<std::size_t>(after - before));
      }
    } else {
      FUZZ_CHECK(std::feof(f));
    }
    if (std::feof(f)) break;
  }
  check_end_repeats(d.get(), size);
}

bool header_at(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t& length) {
  return pfh_measure_header(data + at, size - at, &length) == PFH_OK;
}

void check_searching(const std::uint8_t* data, std::size_t size) {
  const fuzz::memory_stream input(data, size);
  const pfh::directory d =
      pfh::open_directory(input.get(), PFH_RESUME_SEARCHING, buffer_size(size));
  FUZZ_CHECK(d != nullptr);
  std::uint64_t at = 0;
  bool after_skipped = false;
  for (std::size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= size);
    pfh_record r;
    const pfh_record_kind kind = pfh_directory_next(d.get(), &r);
    FUZZ_CHECK(kind == r.kind && r.status == PFH_OK);
    if (kind == PFH_RECORD_END) {
      FUZZ_CHECK(r.offset == size);
      break;
    }
    FUZZ_CHECK(kind == PFH_RECORD_HEADER || kind == PFH_RECORD_SKIPPED);
    FUZZ_CHECK(r.offset == at && r.length > 0 && r.length <= size - at);
    const std::size_t p = static_cast<std::size_t>(at);
    if (kind == PFH_RECORD_HEADER) {
      std::size_t length = 0;
      FUZZ_CHECK(header_at(data, size, p, length) && length == r.length);
      FUZZ_CHECK(r.header != nullptr && std::memcmp(r.header, data + p, r.length) == 0);
      after_skipped = false;
    } else {
      FUZZ_CHECK(r.header == nullptr && !after_skipped);
      std::size_t length = 0;
      for (std::size_t q = p; q < p + r.length; ++q)
        FUZZ_CHECK(data[q] != PFH_MAGIC_0 || !header_at(data, size, q, length));
      after_skipped = true;
    }
    at += r.length;
  }
  FUZZ_CHECK(at == size);
  check_end_repeats(d.get(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_as_splitter(data, size);
  check_searching(data, size);
  return 0;
}
