// What pfh list holds back of a pipe comes back in the order it was held, byte for byte, also
// when most of it went to the temporary file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "held_records.h"

namespace {

struct seen {
  pfh_record_kind kind;
  std::uint64_t offset;
  std::size_t length;
  fixtures::bytes header;
};

// Headers of growing lengths with runs of skipped bytes between them, `total` bytes of headers.
std::vector<seen> records(std::size_t total) {
  std::vector<seen> out;
  std::uint64_t offset = 0;
  for (std::size_t i = 0, held = 0; held < total; ++i) {
    const fixtures::bytes h =
        fixtures::header_of_length(5 + 3 * (i % 1000), static_cast<std::uint8_t>(0x30 + i % 50));
    out.push_back({PFH_RECORD_HEADER, offset, h.size(), h});
    offset += h.size();
    held += h.size();
    if (i % 7 == 0) {
      out.push_back({PFH_RECORD_SKIPPED, offset, i + 1, {}});
      offset += i + 1;
    }
  }
  return out;
}

// Holds each of `in`; false, with the failure told, when one could not be held.
::testing::AssertionResult hold_all(held_records& held, const std::vector<seen>& in) {
  for (const seen& s : in) {
    const pfh_record r{s.kind,   s.offset,
                       s.length, s.kind == PFH_RECORD_HEADER ? s.header.data() : nullptr,
                       PFH_OK,   0};
    if (const std::string why = held.hold(r); !why.empty())
      return ::testing::AssertionFailure() << "holding offset " << s.offset << ": " << why;
  }
  return ::testing::AssertionSuccess();
}

TEST(HeldRecords, GivesBackWhatWasHeldInOrder) {
  // Below what is kept in memory, and far above it.
  for (const std::size_t total : {std::size_t{1000}, std::size_t{20} << 20}) {
    SCOPED_TRACE(total);
    const std::vector<seen> in = records(total);
    held_records held;
    ASSERT_TRUE(hold_all(held, in));
    std::size_t at = 0;
    std::string why;
    const bool all = held.release(
        [&](const pfh_record& r) {
          if (at >= in.size()) return false;
          const seen& s = in[at++];
          EXPECT_EQ(r.kind, s.kind);
          EXPECT_EQ(r.offset, s.offset);
          EXPECT_EQ(r.length, s.length);
          if (r.kind == PFH_RECORD_HEADER)
            EXPECT_EQ(fixtures::bytes(r.header, r.header + r.length), s.header);
          else
            EXPECT_EQ(r.header, nullptr);
          return !::testing::Test::HasFailure();
        },
        why);
    EXPECT_TRUE(all) << why;
    EXPECT_EQ(at, in.size());
    // Released, nothing is held any more.
    std::size_t again = 0;
    EXPECT_TRUE(held.release([&](const pfh_record&) { return ++again, true; }, why));
    EXPECT_EQ(again, 0u);
  }
}

// A taker that fails (standard output did) stops the release there.
TEST(HeldRecords, StopsWhereTheTakerFails) {
  const std::vector<seen> in = records(std::size_t{8} << 20);
  held_records held;
  ASSERT_TRUE(hold_all(held, in));
  std::size_t taken = 0;
  std::string why;
  EXPECT_FALSE(held.release([&](const pfh_record&) { return ++taken < 10; }, why));
  EXPECT_EQ(taken, 10u);
  EXPECT_EQ(why, "");
}

}  // namespace
