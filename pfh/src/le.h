// The library's one little-endian coder: every number in a header is read and written here.
#ifndef PFH_SRC_LE_H
#define PFH_SRC_LE_H

#include <cstddef>
#include <cstdint>

namespace pfh_internal {

// Spelt out, so that the compiler reads each number with one load.
inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The `width` bytes at `p` (at most 4) as an unsigned little-endian number.
inline std::uint32_t get_le(const std::uint8_t* p, std::size_t width) {
  if (width == 4) return get_le32(p);  // the common widths in one load
  if (width == 2) return get_le16(p);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{p[i]} << (8 * i);
  return value;
}

// Writes the low `width` bytes of `value` (at most 4), least significant first.
inline void put_le(std::uint8_t* p, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace pfh_internal

#endif  // PFH_SRC_LE_H
