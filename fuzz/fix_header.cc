// Fuzz target: the header repair with a fixed time on a scratch file holding the input, against a
// literal model of the repair on the file's bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include <pfh/pfh.hpp>
#include "repair_model.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNow = 0x5F5E1234;

using model::data_at;
using model::kAbsent;

// The bytes that a successful repair may change: the first data bytes of the five items it fills.
std::vector<bool> repairable(const bytes& file) {
  std::vector<bool> may(file.size(), false);
  for (const auto& [id, width] :
       {std::pair<pfh_item_id, std::size_t>{0x04, 4}, {0x06, 4}, {0x09, 2}, {0x0A, 2}, {0x0B, 2}}) {
    const std::size_t at = data_at(file, id);
    FUZZ_CHECK(at != kAbsent);
    for (std::size_t i = 0; i < width; ++i) may[at + i] = true;
  }
  return may;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bytes before(data, data + size);

  const int fd = fuzz::memory_file(data, size);
  std::FILE* stream = fdopen(dup(fd), "r+b");
  FUZZ_CHECK(stream != nullptr);
  const std::int16_t status = pfh_fix_header_at(stream, kNow);
  const long position = std::ftell(stream);
  FUZZ_CHECK(std::fclose(stream) == 0);

  struct stat st {};
  FUZZ_CHECK(fstat(fd, &st) == 0);
  FUZZ_CHECK(static_cast<std::size_t>(st.st_size) == size);
  bytes after(size);
  FUZZ_CHECK(pread(fd, after.data(), size, 0) == static_cast<ssize_t>(size));
  close(fd);

  const model::repair_result m = model::fix(before, kNow);
  FUZZ_CHECK(status == m.status);
  if (status != 0) {
    FUZZ_CHECK(after == before);
  } else {
    const std::vector<bool> may = repairable(before);
    for (std::size_t i = 0; i < size; ++i) FUZZ_CHECK(may[i] || after[i] == before[i]);
  }
  FUZZ_CHECK(after == m.after);
  if (m.position >= 0) FUZZ_CHECK(position == m.position);
  return 0;
}
