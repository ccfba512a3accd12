#include "stdio_peek.h"

#include <climits>

// With glibc a seek costs a system call even within the stream's buffer, so the sequential
// reader takes a header that lies whole in the buffer straight out of it. These are the fields
// that glibc's getc_unlocked and ftell use; like getc_unlocked, no lock is taken.
//
// PFH_PORTABLE_STDIO builds what other C libraries get, so that it can be tested with glibc.
#if defined(__GLIBC__) && !defined(PFH_PORTABLE_STDIO)
#define PFH_STDIO_PEEK 1
#else
#define PFH_STDIO_PEEK 0
#endif

namespace pfh_internal {

std::size_t buffered_ahead(std::FILE* stream, const std::uint8_t*& bytes) {
#if PFH_STDIO_PEEK
  // Once glibc knows the descriptor's offset, ftell answers from it and cannot fail.
  if (stream->_offset < 0 || stream->_offset > LONG_MAX) return 0;
  if (stream->_IO_write_ptr > stream->_IO_write_base || stream->_IO_read_ptr == nullptr) return 0;
  bytes = reinterpret_cast<const std::uint8_t*>(stream->_IO_read_ptr);
  return static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
#else
  (void)stream;
  (void)bytes;
  return 0;
#endif
}

void consume_buffered(std::FILE* stream, std::size_t n) {
#if PFH_STDIO_PEEK
  stream->_IO_read_ptr += n;
#else
  (void)stream;
  (void)n;
#endif
}

}  // namespace pfh_internal
