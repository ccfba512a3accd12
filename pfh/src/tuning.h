// Sizes the readers and the repair work with. Most are fixed by the readers' observable
// behaviour (which bytes a call consumes); the others only by speed.
#ifndef PFH_SRC_TUNING_H
#define PFH_SRC_TUNING_H

#include <cstddef>

namespace pfh_internal {

// The sequential reader starts with this many bytes and grows by the step until the terminator
// lies within what it read; a read of kReadLimit bytes or more is rejected.
constexpr std::size_t kReadInitial = 256;
constexpr std::size_t kReadStep = 256;
constexpr std::size_t kReadLimit = 32768;
// The leading reader starts with this many bytes and grows by the same step.
constexpr std::size_t kLeadingInitial = 500;

// Capacity of a reader's first buffer: larger than the first read, so that a typical header of a
// few hundred bytes needs no second allocation while its terminator is looked for.
constexpr std::size_t kFirstCapacity = 1024;

// The repair's work buffer, and the chunk in which it reads a body into it.
constexpr std::size_t kRepairBufferSize = 1024;
constexpr std::size_t kBodyChunk = 1008;

}  // namespace pfh_internal

#endif  // PFH_SRC_TUNING_H
