// A slow, literal model of the header repair on a file's bytes, independent of the library. The
// tests and the fuzz target compare the real repair with it.
#ifndef PFH_TESTS_REPAIR_MODEL_H
#define PFH_TESTS_REPAIR_MODEL_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace model {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// The index of the first data byte of the first item with this id before an id-0 item, or
// kAbsent. The items must be terminated.
inline std::size_t data_at(const bytes& b, std::uint16_t id) {
  for (std::size_t q = 2;; q += 3 + b[q + 2]) {
    const auto here = static_cast<std::uint16_t>(b[q] | (b[q + 1] << 8));
    if (here == id) return q + 3;
    if (here == 0) return kAbsent;
  }
}

// The 16-bit sum of the bytes from `from` up to `to`.
inline std::uint16_t sum(const bytes& b, std::size_t from, std::size_t to) {
  std::uint32_t s = 0;
  for (std::size_t i = from; i < to; ++i) s += b[i];
  return static_cast<std::uint16_t>(s);
}

struct repair_result {
  std::int16_t status;
  bytes after;    // the file's bytes after the repair
  long position;  // where the stream is left; -1 where the repair does not say
};

// The repair of `file` at time `now`: the header read as the leading reader does, the five items
// updated in order, the header written back only when every update succeeded.
inline repair_result fix(const bytes& file, std::uint32_t now) {
  if (file.size() < 2 || file[0] != 0xAA || file[1] != 0x55) return {-1, file, -1};
  std::size_t q = 2;
  for (;;) {
    if (q + 2 >= file.size()) return {-1, file, -1};
    if (file[q] == 0 && file[q + 1] == 0 && file[q + 2] == 0) break;
    q += 3 + file[q + 2];
  }
  if (q + 3 > 65535) return {-1, file, -1};
  bytes h(file.begin(), file.begin() + static_cast<long>(q + 3));
  const long size = static_cast<long>(file.size());
  const std::size_t offset = data_at(h, 0);
  if (offset > 32767) return {-1, file, size};

  const auto set = [&h](std::uint16_t id, std::size_t width, std::uint32_t value) -> int {
    const std::size_t at = data_at(h, id);
    if (at == kAbsent) return -1;
    if (h[at - 1] < width) return -2;
    for (std::size_t i = 0; i < width; ++i) h[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return 0;
  };
  int total = set(0x04, 4, static_cast<std::uint32_t>(size));
  total += set(0x06, 4, now);
  total += set(0x0B, 2, static_cast<std::uint32_t>(offset));
  total += set(0x09, 2, sum(file, offset, file.size()));
  total += set(0x0A, 2, 0);
  total += set(0x0A, 2, sum(h, 0, offset));
  if (total != 0) return {static_cast<std::int16_t>(total), file, size};
  bytes after = file;
  std::copy(h.begin(), h.begin() + static_cast<long>(offset), after.begin());
  return {0, after, static_cast<long>(offset)};
}

}  // namespace model

#endif  // PFH_TESTS_REPAIR_MODEL_H
