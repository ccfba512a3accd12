// Headers kept in memory to be shown or written in another order.
#ifndef PFH_CORE_ARENA_H
#define PFH_CORE_ARENA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <pfh/pfh.h>
#include "platform.h"

// The size of a large page on common machines: memory that starts on one can be backed by them.
inline constexpr std::align_val_t kLargePage{std::size_t{2} << 20};

// Memory for a vector of many kept records: from a large page up it starts on one and asks for
// large pages, so that growing it faults a page in far fewer times.
template <class T>
struct held_allocator {
  using value_type = T;
  held_allocator() = default;
  template <class U>
  held_allocator(const held_allocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (!large(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* p = ::operator new(n * sizeof(T), kLargePage);
    platform_large_pages(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (large(n))
      ::operator delete(p, kLargePage);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const held_allocator<U>&) const {
    return true;
  }

 private:
  static bool large(std::size_t n) { return n * sizeof(T) >= static_cast<std::size_t>(kLargePage); }
};

template <class T>
using held_vector = std::vector<T, held_allocator<T>>;

// The kept headers' bytes, in blocks that never move: one growing array would copy them all
// whenever it grew, and hold both copies meanwhile. Each block is backed by memory in one call,
// in large pages where it is big enough: backing each small page as it was first written took
// half of what sorting adds to a listing. Blocks double up to the largest, so that a few kept
// headers cost little.
class arena {
 public:
  const std::uint8_t* keep(std::span<const std::uint8_t> h) {
    if (blocks_.empty() || size_ - used_ < h.size()) {
      const std::size_t size = blocks_.empty() ? kFirstBlock : std::min(size_ * 2, kLargestBlock);
      // Owned before the list of blocks grows, which may fail.
      block b(static_cast<std::uint8_t*>(::operator new(size, kLargePage)));
      blocks_.push_back(std::move(b));
      platform_prefault(blocks_.back().get(), size);
      size_ = size;
      used_ = 0;
    }
    std::uint8_t* at = blocks_.back().get() + used_;
    std::copy(h.begin(), h.end(), at);
    used_ += h.size();
    return at;
  }

 private:
  static constexpr std::size_t kFirstBlock = std::size_t{1} << 20;
  // One large page: each block is backed whole, so the last one's unused part stays below that.
  static constexpr std::size_t kLargestBlock = static_cast<std::size_t>(kLargePage);
  static_assert(kFirstBlock >= PFH_MAX_HEADER_SIZE);
  struct release {
    void operator()(std::uint8_t* p) const { ::operator delete(p, kLargePage); }
  };
  using block = std::unique_ptr<std::uint8_t, release>;
  std::vector<block> blocks_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

#endif  // PFH_CORE_ARENA_H
