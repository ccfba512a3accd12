// Positions in a stream as 64-bit numbers on every platform: fseek and ftell take a long, which
// is 32 bits on Windows, so that a file of 2 GiB or more would have no size there.
#ifndef PFH_SRC_STREAM_SIZE_H
#define PFH_SRC_STREAM_SIZE_H

#include <climits>
#include <cstdint>
#include <cstdio>

namespace pfh_internal {

// The stream's position, or -1 when it cannot be told.
inline std::int64_t stream_tell(std::FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// fseek with a 64-bit offset: 0 on success.
inline int stream_seek(std::FILE* stream, std::int64_t offset, int whence) {
#ifdef _WIN32
  // Not every Windows runtime's _fseeki64 clears the end-of-file indicator, which the readers'
  // callers rely on a seek to do; fseek does, for every offset a long holds.
  if (offset >= LONG_MIN && offset <= LONG_MAX)
    return std::fseek(stream, static_cast<long>(offset), whence);
  return _fseeki64(stream, offset, whence);
#else
  return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

// The stream's size, found by seeking to its end (where the stream is left), or -1 when the seek
// fails or the position cannot be told (a pipe).
inline std::int64_t stream_size(std::FILE* stream) {
  if (stream_seek(stream, 0, SEEK_END) != 0) return -1;
  return stream_tell(stream);
}

}  // namespace pfh_internal

#endif  // PFH_SRC_STREAM_SIZE_H
