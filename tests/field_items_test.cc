// Which items of a header are its fields: the first item of each catalogue id whose length its
// kind takes, the rule that every listing by field name follows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <random>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::header_from;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// Each item's id and whether it is a field, in header order, and how the walk ended.
struct sorted_items {
  std::vector<std::pair<pfh_item_id, bool>> items;
  pfh_status end;
};

// The callback runs once for each item told, so whatever was gathered before a failure stays in
// items; the status that ended the walk is kept beside it and not turned into a test failure here.
sorted_items sort_items(const bytes& h) {
  sorted_items out;
  out.end = pfh::each_field_item(
      h, [&](const pfh_item& i, bool is_field) { out.items.emplace_back(i.id, is_field); });
  return out;
}

// Whole lists are compared, so an item missing, added or out of order fails as well as a wrong
// flag. In the third case id 0x04 comes with 2, 4 and 4 bytes and gives false, true, false: a
// length the kind does not take leaves the id free for a later item, while a good one uses it up.
TEST(FieldItems, FirstWellFormedItemOfEachCatalogueIdIsItsField) {
  const struct {
    const char* name;
    std::vector<bytes> items;
    std::vector<std::pair<pfh_item_id, bool>> expected;
  } cases[] = {
      {"one of each kind",
       {item(0x01, le32(7)), item(0x22, text("A title  ")), item(0x12, le32(0)),
        item(0x20, text("B")), item(0x09, le16(1))},
       {{0x01, true}, {0x22, true}, {0x12, true}, {0x20, true}, {0x09, true}}},
      {"a repeated id: the first is the field",
       {item(0x22, text("first")), item(0x22, text("second"))},
       {{0x22, true}, {0x22, false}}},
      {"a length the kind does not take, then one it takes",
       {item(0x04, le16(5)), item(0x04, le32(5)), item(0x04, le32(6))},
       {{0x04, false}, {0x04, true}, {0x04, false}}},
      {"numbers one byte short and long",
       {item(0x01, {1, 2, 3}), item(0x0A, {1, 2, 3})},
       {{0x01, false}, {0x0A, false}}},
      {"an empty item of a one-byte kind, an empty text",
       {item(0x18, {}), item(0x23, {})},
       {{0x18, false}, {0x23, true}}},
      {"ids the catalogue lacks",
       {item(0x0C, {1}), item(0x99, {}), item(0xFFFF, {2})},
       {{0x0C, false}, {0x99, false}, {0xFFFF, false}}},
      {"an id whose bit an unknown id would share, then an id-0 item with data: no field after it",
       {item(0x41, {1}), item(0x01, le32(1)), item(0x00, {1, 2}), item(0x02, text("A")),
        item(0x01, le32(2))},
       {{0x41, false}, {0x01, true}, {0x00, false}, {0x02, false}, {0x01, false}}},
  };
  for (const auto& c : cases) {
    const sorted_items got = sort_items(header_from(c.items));
    // PFH_END is expected for the last case too: an id-0 item with data stops the marking of
    // fields, but the items behind it are still told.
    EXPECT_EQ(got.end, PFH_END) << c.name;
    EXPECT_EQ(got.items, c.expected) << c.name;
  }
}

TEST(FieldItems, EndsAsTheItemCursorDoes) {
  // Cut inside the second item's data: the first is still told, then the walk stops there.
  bytes h = header_from({item(0x01, le32(7)), item(0x22, text("title"))});
  // Five bytes are the three-byte terminator and the last two letters of "title", so the second
  // item tells a length of 5 with only 3 bytes left.
  h.resize(h.size() - 5);
  const sorted_items got = sort_items(h);
  EXPECT_EQ(got.end, PFH_ERR_BAD_ITEM);
  EXPECT_EQ(got.items, (std::vector<std::pair<pfh_item_id, bool>>{{0x01, true}}));

  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, h.data(), h.size());
  pfh_item i;
  // 7 is neither answer the call gives, so it shows whether the output was written: a told item
  // replaces it with 1, and the failing call below must leave it alone.
  int is_field = 7;
  ASSERT_EQ(pfh_next_field_item(&cursor, &i, &is_field), PFH_OK);
  EXPECT_EQ(is_field, 1);
  is_field = 7;
  EXPECT_EQ(pfh_next_field_item(&cursor, &i, &is_field), PFH_ERR_BAD_ITEM);
  EXPECT_EQ(is_field, 7);
}

// The batch walk gives, for any batch size, what the item walk and pfh_item_value give item by
// item, and ends as it does.
TEST(FieldItems, BatchesGiveWhatTheWalkAndTheValuesGive) {
  // Each header brings its own difficulty: plain fields, repeated ids with lengths their kinds
  // refuse, id-0 items among unknown ids, and no items at all.
  std::vector<bytes> headers = {
      header_from({item(0x01, le32(7)), item(0x22, text("A title  ")), item(0x12, le32(0)),
                   item(0x20, text("B")), item(0x09, le16(1)), item(0x05, le32(0xFFFFFFFF))}),
      header_from({item(0x22, text("first")), item(0x22, text("second")), item(0x04, le16(5)),
                   item(0x04, le32(5)), item(0x18, {}), item(0x23, {}), item(0x13, {200, 1})}),
      header_from({item(0x41, {1}), item(0x01, le32(1)), item(0x00, {1, 2}), item(0x02, text("A")),
                   item(0xFFFF, repeat(0xEE, 255)), item(0x00, {})}),
      header_from({}),
  };
  // Six bytes are the terminator and three of the last item's four data bytes, so this walk ends
  // in an error after five items.
  bytes cut = headers[0];
  cut.resize(cut.size() - 6);
  headers.push_back(cut);
  // The fixed seed gives the same headers on each run, so a failure can be repeated.
  std::mt19937 rng(27);
  for (int i = 0; i < 40; ++i) {
    std::vector<bytes> items;
    // Up to 69 items are drawn, more than the largest batch of 64, so that even that batch can
    // come back full.
    for (int n = static_cast<int>(rng() % 70); n > 0; --n) {
      const pfh_item_id ids[] = {0x00, 0x01, 0x04, 0x09, 0x0B, 0x12, 0x13, 0x20, 0x22, 0x41, 0x99};
      // Lengths of 0 to 5 fall on both sides of what the one-, two- and four-byte kinds take. An
      // id-0 item drawn with no data reads as the terminator, and both walks then end there.
      bytes data(rng() % 6);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
      items.push_back(item(ids[rng() % std::size(ids)], data));
    }
    headers.push_back(header_from(items));
  }
  for (const bytes& h : headers) {
    std::vector<pfh_field_value> expected;
    pfh_field_cursor one;
    pfh_field_cursor_init(&one, h.data(), h.size());
    pfh_field_value f{};
    pfh_status end;
    // The loop leaves in end the status that stopped it, PFH_END or an error, which each batch
    // size must give as well.
    while ((end = pfh_next_field_item(&one, &f.item, &f.is_field)) == PFH_OK) {
      ASSERT_EQ(pfh_item_value(&f.item, &f.value), PFH_OK);
      expected.push_back(f);
    }
    for (const std::size_t capacity : {1, 2, 3, 7, 64}) {
      pfh_field_cursor cursor;
      pfh_field_cursor_init(&cursor, h.data(), h.size());
      std::vector<pfh_field_value> got;
      std::vector<pfh_field_value> batch(capacity);
      pfh_status s;
      do {
        // Starting above the capacity makes a call that leaves n unset fail the check below.
        std::size_t n = capacity + 1;
        s = pfh_next_field_values(&cursor, batch.data(), capacity, &n);
        ASSERT_LE(n, capacity);
        // PFH_OK stands for a full batch. With six items and a capacity of 7 the first call
        // already gives the ending status, and n tells the six items that came with it.
        if (s == PFH_OK) {
          ASSERT_EQ(n, capacity);
        }
        // The items are taken before the status is tested, since the call that ends the walk may
        // still bring some.
        got.insert(got.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
      } while (s == PFH_OK);
      EXPECT_EQ(s, end) << capacity;
      ASSERT_EQ(got.size(), expected.size()) << capacity;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const pfh_field_value &a = got[i], &b = expected[i];
        // Item data is compared by address, so a batch must point into the header's own bytes just
        // as the single walk does.
        EXPECT_TRUE(a.item.id == b.item.id && a.item.length == b.item.length &&
                    a.item.data == b.item.data && a.is_field == b.is_field &&
                    a.value.type == b.value.type && a.value.number == b.value.number &&
                    a.value.bytes == b.value.bytes && a.value.length == b.value.length &&
                    a.value.is_checksum == b.value.is_checksum)
            << "item " << i << " of batches of " << capacity;
      }
    }
  }
  pfh_field_cursor cursor;
  pfh_field_value f;
  std::size_t n = 0;
  // Each call has one null pointer, so that each argument's check is met on its own.
  EXPECT_EQ(pfh_next_field_values(nullptr, &f, 1, &n), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_next_field_values(&cursor, nullptr, 1, &n), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_next_field_values(&cursor, &f, 1, nullptr), PFH_ERR_ARGUMENT);
}

}  // namespace
