// The library's one set of hexadecimal digits, for every listing of bytes it writes.
#ifndef PFH_SRC_HEX_H
#define PFH_SRC_HEX_H

namespace pfh_internal {

// The lowercase hexadecimal digit of the low four bits of `value`.
inline char hex_digit(unsigned value) {
  return "0123456789abcdef"[value & 0x0F];
}

}  // namespace pfh_internal

#endif  // PFH_SRC_HEX_H
