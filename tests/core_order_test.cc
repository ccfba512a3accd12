// Kept headers: the arena hands back each one's bytes unchanged wherever its blocks end, and the
// numbered orders are the stable sort by the largest key first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "arena.h"
#include "order.h"

namespace {

TEST(Arena, KeepsEveryHeaderAsItWasAcrossBlocks) {
  std::mt19937 random(7);
  arena kept;
  std::vector<std::vector<std::uint8_t>> given;
  std::vector<const std::uint8_t*> at;
  // Lengths up to the longest header make many not fit at a block's end.
  for (std::size_t total = 0; total < (std::size_t{40} << 20);) {
    std::vector<std::uint8_t> h(1 + random() % PFH_MAX_HEADER_SIZE);
    for (auto& b : h) b = static_cast<std::uint8_t>(random());
    at.push_back(kept.keep(h));
    total += h.size();
    given.push_back(std::move(h));
  }
  for (std::size_t i = 0; i < given.size(); ++i)
    ASSERT_TRUE(std::equal(given[i].begin(), given[i].end(), at[i])) << "header " << i;
}

struct item {
  std::uint32_t key;
  std::size_t place;
  bool operator==(const item&) const = default;
};

TEST(SortHeaders, NumberedOrdersAreTheStableSortByTheLargestKey) {
  std::mt19937 random(11);
  for (const std::uint32_t spread : {1u, 2u, 10u, 1000u, UINT32_MAX}) {
    for (const std::size_t n : {0u, 1u, 2u, 3u, 100u, 100000u}) {
      std::vector<item> items;
      for (std::size_t i = 0; i < n; ++i) {
        // The ends of the key's range as well as values between them.
        const std::uint32_t r = static_cast<std::uint32_t>(random());
        const std::uint32_t key = r % 16 == 0 ? 0 : r % 16 == 1 ? UINT32_MAX : r % spread;
        items.push_back({key, i});
      }
      std::vector<item> expected(items.begin(), items.end());
      std::stable_sort(expected.begin(), expected.end(),
                       [](const item& a, const item& b) { return a.key > b.key; });
      for (const sort_key key : {sort_key::upload, sort_key::number}) {
        std::vector<item> sorted = items;
        sort_headers(
            sorted, key, [](const item&) { return std::span<const std::uint8_t>(); },
            [](const item& i) { return i.key; });
        ASSERT_TRUE(std::equal(sorted.begin(), sorted.end(), expected.begin(), expected.end()))
            << n << " items, keys below " << spread;
      }
    }
  }
}

// Counts the items' memory that a vector of them asks for.
std::size_t asked = 0;

template <class T>
struct counted_allocator {
  using value_type = T;
  counted_allocator() = default;
  template <class U>
  counted_allocator(const counted_allocator<U>&) {}
  T* allocate(std::size_t n) {
    asked += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const counted_allocator<U>&) const {
    return true;
  }
};

// The items are put in order where they are: a second array of them beside the first would
// add their whole size to a sorted listing's peak.
TEST(SortHeaders, EveryOrderMovesTheItemsWhereTheyAre) {
  std::vector<item, counted_allocator<item>> items;
  for (std::size_t i = 0; i < 1000; ++i) items.push_back({static_cast<std::uint32_t>(i % 7), i});
  for (const sort_key key : {sort_key::upload, sort_key::number, sort_key::name}) {
    asked = 0;
    sort_headers(
        items, key, [](const item&) { return std::span<const std::uint8_t>(); },
        [](const item& i) { return i.key; });
    EXPECT_EQ(asked, 0u) << static_cast<int>(key);
  }
  // Sorted last by name, all names empty: the order of the number sort above.
  for (std::size_t i = 1; i < items.size(); ++i)
    ASSERT_TRUE(items[i - 1].key > items[i].key ||
                (items[i - 1].key == items[i].key && items[i - 1].place < items[i].place))
        << i;
}

}  // namespace
