// A slow, literal model of the readers: every retry seeks back and re-reads the whole block from
// the header's start. The real readers resume instead; tests compare the two call by call.
#ifndef PFH_TESTS_READER_MODEL_H
#define PFH_TESTS_READER_MODEL_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace model {

struct result {
  bool found = false;
  std::vector<std::uint8_t> header;  // exactly the header's bytes when found
};

inline bool scan(const std::vector<std::uint8_t>& buf, std::size_t n, std::size_t& q) {
  q = 2;
  while (q + 2 < n) {
    if (buf[q] == 0 && buf[q + 1] == 0 && buf[q + 2] == 0) return true;
    q += 3 + buf[q + 2];
  }
  return false;
}

inline result read_next(std::FILE* f) {
  const long start = std::ftell(f);
  std::size_t size = 256;
  for (;;) {
    std::vector<std::uint8_t> buf(size);
    const std::size_t n = std::fread(buf.data(), 1, size, f);
    if (n < 5 || buf[0] != 0xAA || buf[1] != 0x55 || n >= 32768) return {};
    std::size_t q;
    if (scan(buf, n, q)) {
      const std::size_t length = q + 3;
      std::fseek(f, static_cast<long>(length) - static_cast<long>(n), SEEK_CUR);
      return {true, std::vector<std::uint8_t>(buf.begin(), buf.begin() + length)};
    }
    if (std::feof(f)) return {};
    std::fseek(f, start, SEEK_SET);
    size += 256;
  }
}

inline result read_leading(std::FILE* f) {
  std::size_t size = 500;
  for (;;) {
    std::vector<std::uint8_t> buf(size);
    const std::size_t n = std::fread(buf.data(), 1, size, f);
    if (n < 2 || buf[0] != 0xAA || buf[1] != 0x55) return {};
    std::size_t q;
    if (scan(buf, n, q)) {
      const std::size_t length = q + 3;
      if (length > UINT16_MAX) return {};  // its length could not be told to the caller
      return {true, std::vector<std::uint8_t>(buf.begin(), buf.begin() + length)};
    }
    if (std::feof(f)) return {};
    std::fseek(f, 0, SEEK_SET);
    size += 256;
  }
}

}  // namespace model

#endif  // PFH_TESTS_READER_MODEL_H
