// A look at the bytes a C stream has buffered ahead of its position, where the C library shows
// them (glibc); elsewhere there are none and callers take their portable path.
#ifndef PFH_SRC_STDIO_PEEK_H
#define PFH_SRC_STDIO_PEEK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pfh_internal {

// The bytes buffered ahead of the stream's position and not yet consumed, when the stream's
// position can be told without a call: none otherwise, or while it holds unwritten output.
std::size_t buffered_ahead(std::FILE* stream, const std::uint8_t*& bytes);

// Consumes `n` of the bytes buffered_ahead showed, as an fread of them would, without its call.
void consume_buffered(std::FILE* stream, std::size_t n);

}  // namespace pfh_internal

#endif  // PFH_SRC_STDIO_PEEK_H
