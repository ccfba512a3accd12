// Which items of a header are its fields: the first item of each catalogue id whose length its
// kind takes, the rule that every listing by field name follows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::header_from;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::text;

namespace {

// Each item's id and whether it is a field, in header order, and how the walk ended.
struct sorted_items {
  std::vector<std::pair<pfh_item_id, bool>> items;
  pfh_status end;
};

sorted_items sort_items(const bytes& h) {
  sorted_items out;
  out.end = pfh::each_field_item(
      h, [&](const pfh_item& i, bool is_field) { out.items.emplace_back(i.id, is_field); });
  return out;
}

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
    EXPECT_EQ(got.end, PFH_END) << c.name;
    EXPECT_EQ(got.items, c.expected) << c.name;
  }
}

TEST(FieldItems, EndsAsTheItemCursorDoes) {
  // Cut inside the second item's data: the first is still told, then the walk stops there.
  bytes h = header_from({item(0x01, le32(7)), item(0x22, text("title"))});
  h.resize(h.size() - 5);
  const sorted_items got = sort_items(h);
  EXPECT_EQ(got.end, PFH_ERR_BAD_ITEM);
  EXPECT_EQ(got.items, (std::vector<std::pair<pfh_item_id, bool>>{{0x01, true}}));

  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, h.data(), h.size());
  pfh_item i;
  int is_field = 7;
  ASSERT_EQ(pfh_next_field_item(&cursor, &i, &is_field), PFH_OK);
  EXPECT_EQ(is_field, 1);
  is_field = 7;
  EXPECT_EQ(pfh_next_field_item(&cursor, &i, &is_field), PFH_ERR_BAD_ITEM);
  EXPECT_EQ(is_field, 7);
}

}  // namespace
