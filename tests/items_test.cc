#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::header;
using fixtures::item;
using fixtures::le32;
using fixtures::text;

namespace {

// A heap copy of exactly the header's bytes, so that the sanitizer catches any read beyond them.
pfh::header exact(const bytes& b) {
  pfh::header h(new std::uint8_t[b.size()]);
  std::memcpy(h.get(), b.data(), b.size());
  return h;
}

bytes contents(const pfh::header& h, std::size_t n) {
  return bytes(h.get(), h.get() + n);
}

// Items with data of 4, 2 and 0 bytes, a duplicated id, an id-0 item with data and an item behind
// it that no search reaches. `title` and `second` fill in the two 0x22 items.
bytes sample(const std::string& title = "ABCDEF", const std::string& second = "second",
             const bytes& file_number = le32(0x11223344), const bytes& size = {1, 2},
             const bytes& id0 = {9, 8, 7}) {
  return header({item(0x01, file_number), item(0x04, size), item(0x07, {}), item(0x22, text(title)),
                 item(0x22, text(second)), item(0x00, id0), item(0x30, {5, 6})});
}

TEST(FindItem, ReturnsTheLengthByteOfTheFirstMatch) {
  const bytes b = sample();
  pfh::header h = exact(b);
  const std::uint8_t* ro = h.get();
  // magic (2), item 0x01 (7): item 0x04 starts at 9, its length byte is at 11.
  EXPECT_EQ(pfh_find_item(0x04, ro + 2), ro + 11);
  EXPECT_EQ(pfh_find_item(0x01, ro + 2), ro + 4);
  // The first 0x22 comes after 0x04 (5 bytes) and 0x07 (3 bytes).
  EXPECT_EQ(pfh_find_item(0x22, ro + 2), ro + 19);
  // The id-0 item with data is found by a search for id 0 and hides what follows it.
  EXPECT_EQ(pfh_find_item(0x00, ro + 2), ro + 2 + 7 + 5 + 3 + 9 + 9 + 2);
  EXPECT_EQ(pfh_find_item(0x30, ro + 2), nullptr);
  EXPECT_EQ(pfh_find_item(0x05, ro + 2), nullptr);
  std::uint8_t* rw = h.get();
  EXPECT_EQ(pfh_find_item(0x04, rw + 2), rw + 11);
  EXPECT_EQ(pfh_find_item(0x30, rw + 2), nullptr);
}

TEST(FindItem, ASearchForIdZeroInAPlainHeaderFindsTheTerminator) {
  const bytes b = header({item(0x01, le32(1))});
  pfh::header h = exact(b);
  const std::uint8_t* ro = h.get();
  EXPECT_EQ(pfh_find_item(0x00, ro + 2), ro + b.size() - 1);
}

struct access_case {
  const char* name;
  pfh_item_id id;
  std::uint8_t length;
  std::int16_t status;
  bytes value;             // get: the bytes the destination holds afterwards; set: the source
  bytes header_after_set;  // the whole header after the set
};

const bytes kUntouched(8, 0xEE);  // what the destination holds before a get

std::vector<access_case> access_cases() {
  const bytes original = sample();
  return {
      {"whole item",
       0x01,
       4,
       PFH_OK,
       {0xA1, 0xA2, 0xA3, 0xA4},
       sample("ABCDEF", "second", {0xA1, 0xA2, 0xA3, 0xA4})},
      {"first bytes of a longer item", 0x22, 2, PFH_OK, {'X', 'Y'}, sample("XYCDEF")},
      {"first occurrence of a duplicated id", 0x22, 6, PFH_OK, text("uvwxyz"), sample("uvwxyz")},
      {"absent id", 0x05, 1, PFH_ERR_NO_ITEM, {0x99}, original},
      {"absent id with length 0", 0x05, 0, PFH_ERR_NO_ITEM, {}, original},
      {"item too short", 0x04, 4, PFH_ERR_ITEM_TOO_SHORT, {1, 2, 3, 4}, original},
      {"length 255 of a 4-byte item", 0x01, 255, PFH_ERR_ITEM_TOO_SHORT, bytes(255, 0x77),
       original},
      {"empty item asked for one byte", 0x07, 1, PFH_ERR_ITEM_TOO_SHORT, {0x42}, original},
      {"length 0 of an empty item", 0x07, 0, PFH_OK, {}, original},
      {"length 0 of a longer item", 0x01, 0, PFH_OK, {}, original},
      {"item behind an id-0 item", 0x30, 2, PFH_ERR_NO_ITEM, {0x55, 0x66}, original},
      {"the id-0 item itself",
       0x00,
       3,
       PFH_OK,
       {1, 1, 1},
       sample("ABCDEF", "second", le32(0x11223344), {1, 2}, {1, 1, 1})},
  };
}

void PrintTo(const access_case& c, std::ostream* os) {
  *os << c.name;
}

class ItemAccess : public ::testing::TestWithParam<access_case> {};

TEST_P(ItemAccess, GetCopiesOutOrLeavesTheDestinationAlone) {
  const access_case& c = GetParam();
  const bytes b = sample();
  pfh::header h = exact(b);
  bytes destination(c.length > kUntouched.size() ? c.length : kUntouched.size(), 0xEE);
  const bytes before = destination;
  EXPECT_EQ(pfh_get_item(c.id, h.get(), c.length, destination.data()), c.status);
  bytes expected = before;
  if (c.status == PFH_OK) {
    // The item's data, as built into the header, independently of the library.
    std::size_t at = 2;
    for (;;) {
      const pfh_item_id here = static_cast<pfh_item_id>(b[at] | (b[at + 1] << 8));
      if (here == c.id) break;
      at += 3 + b[at + 2];
    }
    std::copy(b.begin() + at + 3, b.begin() + at + 3 + c.length, expected.begin());
  }
  EXPECT_EQ(destination, expected);
  EXPECT_EQ(contents(h, b.size()), b);
}

TEST_P(ItemAccess, SetCopiesInOrLeavesTheHeaderAlone) {
  const access_case& c = GetParam();
  const bytes b = sample();
  pfh::header h = exact(b);
  const bytes source = c.value;
  EXPECT_EQ(pfh_set_item(c.id, h.get(), c.length, source.data()), c.status);
  EXPECT_EQ(contents(h, b.size()), c.header_after_set);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemAccess, ::testing::ValuesIn(access_cases()),
                         fixtures::case_name());

TEST(ItemAccess, GetAndSetRoundTripOnTheFirstDuplicateOnly) {
  pfh::header h = exact(sample());
  const bytes value = text("QRSTUV");
  ASSERT_EQ(pfh_set_item(0x22, h.get(), 6, value.data()), PFH_OK);
  bytes got(6);
  ASSERT_EQ(pfh_get_item(0x22, h.get(), 6, got.data()), PFH_OK);
  EXPECT_EQ(got, value);
  EXPECT_EQ(contents(h, sample().size()), sample("QRSTUV", "second"));
}

// ---------------------------------------------------------------------------------------------
// Typed getters

struct getter_case {
  const char* name;
  bytes header;
  std::int16_t status;
  std::uint32_t value;  // what `out` holds afterwards (it starts as 0xDEADBEEF)
};

// The item of `id` in the different shapes the getters must cope with. A non-zero item follows
// each one so that a read past the item's data would show in the value.
std::vector<getter_case> getter_cases(pfh_item_id id, std::int16_t absent) {
  const bytes tail = item(0x7F, {0xFF, 0xFF, 0xFF, 0xFF});
  return {
      {"four bytes", header({item(0x7E, {}), item(id, le32(0x89ABCDEF)), tail}), 0, 0x89ABCDEF},
      {"longer item: first four bytes", header({item(id, {1, 2, 3, 4, 5, 6}), tail}), 0,
       0x04030201},
      {"two bytes: a 16-bit number", header({item(id, {0x34, 0x12}), tail}), 0, 0x1234},
      {"three bytes", header({item(id, {0x56, 0x34, 0x12}), tail}), 0, 0x123456},
      {"empty item: 0", header({item(id, {}), tail}), 0, 0},
      {"first of two", header({item(id, le32(7)), item(id, le32(8))}), 0, 7},
      {"absent", header({tail}), absent, 0xDEADBEEF},
      {"empty header", header({}), absent, 0xDEADBEEF},
      {"behind an id-0 item", header({item(0x00, {1}), item(id, le32(5))}), absent, 0xDEADBEEF},
  };
}

TEST(TypedGetters, UploadTime) {
  for (const getter_case& c : getter_cases(PFH_ITEM_UPLOAD_TIME, PFH_ERR_NO_UPLOAD_TIME)) {
    pfh::header h = exact(c.header);
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(pfh_get_upload_time(h.get(), &out), c.status) << c.name;
    EXPECT_EQ(out, c.value) << c.name;
  }
}

TEST(TypedGetters, FileNumber) {
  for (const getter_case& c : getter_cases(PFH_ITEM_FILE_NUMBER, PFH_ERR_NO_FILE_NUMBER)) {
    pfh::header h = exact(c.header);
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(pfh_get_file_number(h.get(), &out), c.status) << c.name;
    EXPECT_EQ(out, c.value) << c.name;
  }
}

TEST(TypedGetters, EachReadsItsOwnItem) {
  pfh::header h = exact(header({item(0x01, le32(11)), item(0x12, le32(22))}));
  std::uint32_t number = 0, time = 0;
  EXPECT_EQ(pfh_get_file_number(h.get(), &number), 0);
  EXPECT_EQ(pfh_get_upload_time(h.get(), &time), 0);
  EXPECT_EQ(number, 11u);
  EXPECT_EQ(time, 22u);
}

// The cases above name the statuses; callers rely on their numbers.
static_assert(PFH_OK == 0 && PFH_ERR_NO_ITEM == -1 && PFH_ERR_ITEM_TOO_SHORT == -2);
static_assert(PFH_ERR_NO_UPLOAD_TIME == 130 && PFH_ERR_NO_FILE_NUMBER == 140);

}  // namespace
