// Fuzz target: the header repair with a fixed time on a scratch file holding the input, against a
// literal model of the repair on the file's bytes.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "pfh/pfh.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNow = 0x5F5E1234;
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// Index of the first data byte of the first item with this id before an id-0 item.
std::size_t data_at(const bytes& h, pfh_item_id id) {
  for (std::size_t q = 2;; q += 3 + h[q + 2]) {
    const auto here = static_cast<pfh_item_id>(h[q] | h[q + 1] << 8);
    if (here == id) return q + 3;
    if (here == 0) return kAbsent;
  }
}

std::uint16_t sum(const bytes& b, std::size_t from, std::size_t to) {
  std::uint16_t s = 0;
  for (std::size_t i = from; i < to; ++i) s = static_cast<std::uint16_t>(s + b[i]);
  return s;
}

struct outcome {
  std::int16_t status;
  bytes after;
  long position;  // -1 where the repair does not say where the stream is left
};

outcome model_fix(const bytes& file) {
  if (file.size() < 2 || file[0] != 0xAA || file[1] != 0x55) return {-1, file, -1};
  std::size_t q = 2;
  for (;;) {
    if (q + 2 >= file.size()) return {-1, file, -1};
    if (file[q] == 0 && file[q + 1] == 0 && file[q + 2] == 0) break;
    q += 3 + file[q + 2];
  }
  if (q + 3 > UINT16_MAX) return {-1, file, -1};
  bytes h(file.begin(), file.begin() + static_cast<long>(q + 3));
  const long size = static_cast<long>(file.size());
  const std::size_t offset = data_at(h, 0);
  if (offset > 32767) return {-1, file, size};

  const auto set = [&](pfh_item_id id, std::size_t width, std::uint32_t value) -> int {
    const std::size_t at = data_at(h, id);
    if (at == kAbsent) return -1;
    if (h[at - 1] < width) return -2;
    for (std::size_t i = 0; i < width; ++i) h[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return 0;
  };
  int total = set(0x04, 4, static_cast<std::uint32_t>(size));
  total += set(0x06, 4, kNow);
  total += set(0x0B, 2, static_cast<std::uint32_t>(offset));
  total += set(0x09, 2, sum(file, offset, file.size()));
  total += set(0x0A, 2, 0);
  total += set(0x0A, 2, sum(h, 0, offset));
  if (total != 0) return {static_cast<std::int16_t>(total), file, size};
  bytes after = file;
  std::copy(h.begin(), h.begin() + static_cast<long>(offset), after.begin());
  return {0, after, static_cast<long>(offset)};
}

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

  // The scratch file lives in memory and goes with its last descriptor.
  const int fd = memfd_create("pfh-fuzz-repair", 0);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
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

  const outcome m = model_fix(before);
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
