// Headers kept in memory to be shown or written in another order.
#ifndef PFH_CORE_ARENA_H
#define PFH_CORE_ARENA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <pfh/pfh.h>
#include "platform.h"

// The kept headers' bytes, in blocks that never move: one growing array would copy them all
// whenever it grew, and hold both copies meanwhile. Each block is backed by memory in one call:
// a page fault for each of its pages took a fifth of a sorted listing's time.
class arena {
 public:
  const std::uint8_t* keep(std::span<const std::uint8_t> h) {
    if (blocks_.empty() || kBlock - used_ < h.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
      platform_prefault(blocks_.back().get(), kBlock);
      used_ = 0;
    }
    std::uint8_t* at = blocks_.back().get() + used_;
    std::copy(h.begin(), h.end(), at);
    used_ += h.size();
    return at;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static_assert(kBlock >= PFH_MAX_HEADER_SIZE);
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t used_ = 0;
};

#endif  // PFH_CORE_ARENA_H
