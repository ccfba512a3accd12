// The directory reader's walk ahead: the lengths of many headers back to back, found by walking
// several stretches of its buffer side by side. The reader built with PFH_PLAIN_DIRECTORY_WALK
// walks each header alone, as it is asked for, and this file's code is not built.
#ifndef PFH_SRC_WALK_AHEAD_H
#define PFH_SRC_WALK_AHEAD_H

#include <cstddef>
#include <cstdint>

namespace pfh_internal {

#if defined(PFH_PLAIN_DIRECTORY_WALK)
constexpr bool kWalkAhead = false;
#else
constexpr bool kWalkAhead = true;
#endif

// The most lengths one walk ahead finds: up to kLaneHeaders in each of kWalkLanes lanes.
constexpr unsigned kWalkLanes = 8;
constexpr unsigned kLaneHeaders = 48;
constexpr unsigned kMostWalkedAhead = kWalkLanes * kLaneHeaders;

// Fills `lengths` with the lengths of the headers that lie back to back from `bytes`, found
// within its first `n` bytes, and returns how many there are (0 to kMostWalkedAhead). `bytes`
// starts with the magic. A length L says that the header there starts with the magic and that
// scan_for_terminator, from its first item, stops on the terminator at L - 3.
//
// `last_length`, the length of the header before (0 if none), tells how far apart the lanes
// start; `items`, the number of items of the last header walked item by item, is the number a
// lane first tries to step over, and is updated.
unsigned walk_ahead(const std::uint8_t* bytes, std::size_t n, std::size_t last_length,
                    unsigned& items, std::uint16_t (&lengths)[kMostWalkedAhead]);

}  // namespace pfh_internal

#endif  // PFH_SRC_WALK_AHEAD_H
