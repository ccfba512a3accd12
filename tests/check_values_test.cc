// pfh_check_values: a header compared with its file's values, item by item, within its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::header_from;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;

namespace {

// Positions in the output array of pfh_check_values. They follow its fixed item order 0x04, 0x0B,
// 0x09, 0x0A, which the first test pins down, so a change of that order must be made here too.
constexpr std::size_t kFileSize = 0, kBodyOffset = 1, kBodySum = 2, kHeaderSum = 3;

// Each item but the last holds a filler unlike the others', so a value reported under the wrong
// item shows. With the default widths the header takes 38 bytes: 2 of magic, items of 7, 7, 5, 5,
// 5 and 4, and a 3-byte terminator. Items 0x06 and 0x22 are not among those checked.
bytes checked_header(std::size_t size_width = 4, std::size_t sum_width = 2) {
  return header_from({item(0x04, bytes(size_width, 0x11)), item(0x06, le32(5)),
                      item(0x0B, le16(0x2222)), item(0x09, le16(0x3333)),
                      item(0x0A, bytes(sum_width, 0x44)), item(0x22, {'T'})});
}

struct checked {
  pfh_status status;
  std::vector<pfh_checked_item> items;
};

checked check(const bytes& h, const pfh_file_values& values, std::size_t size) {
  // Filled with values a successful check would replace, so that a test can tell an untouched
  // array from a written one.
  std::vector<pfh_checked_item> out(PFH_CHECK_ITEM_COUNT, {0, PFH_ERR_ARGUMENT, 7, 7});
  const pfh_status s = pfh_check_values(h.data(), size, &values, out.data());
  return {s, out};
}

TEST(CheckValues, GivesEachItemStoredAndActualInOrder) {
  const bytes h = checked_header();
  const pfh_file_values values{1000, static_cast<std::uint16_t>(h.size()), 0x3333};
  const checked c = check(h, values, h.size());
  ASSERT_EQ(c.status, PFH_OK);
  const pfh_item_id ids[] = {0x04, 0x0B, 0x09, 0x0A};
  for (std::size_t i = 0; i < PFH_CHECK_ITEM_COUNT; ++i) {
    EXPECT_EQ(c.items[i].id, ids[i]);
    // The status tells whether the stored value could be read, not whether it agrees: the file
    // size passes here with 0x11111111 against 1000.
    EXPECT_EQ(c.items[i].status, PFH_OK);
  }
  EXPECT_EQ(c.items[kFileSize].stored, 0x11111111u);
  EXPECT_EQ(c.items[kFileSize].actual, 1000u);
  EXPECT_EQ(c.items[kBodyOffset].stored, 0x2222u);
  EXPECT_EQ(c.items[kBodyOffset].actual, h.size());
  EXPECT_EQ(c.items[kBodySum].stored, c.items[kBodySum].actual);
  EXPECT_EQ(c.items[kHeaderSum].stored, 0x4444u);
  EXPECT_EQ(c.items[kHeaderSum].actual, pfh_header_checksum(h.data(), h.size()));
}

TEST(CheckValues, AHeaderStoredWithTheValuesAgrees) {
  bytes h = checked_header(6, 3);  // longer items: their first bytes count
  const pfh_file_values values{123456, static_cast<std::uint16_t>(h.size()), 0xBEEF};
  ASSERT_EQ(pfh::store_values(h, values, 99), PFH_OK);
  const checked c = check(h, values, h.size());
  ASSERT_EQ(c.status, PFH_OK);
  for (const pfh_checked_item& i : c.items) {
    EXPECT_EQ(i.status, PFH_OK);
    // The header checksum is not part of the values passed in, so its agreement shows that the
    // store computed it over the finished header.
    EXPECT_EQ(i.stored, i.actual) << i.id;
  }
}

TEST(CheckValues, MissingAndShortItemsAreToldApart) {
  // Item 0x04 has 2 bytes where 4 are needed, 0x0A has 1 where 2 are needed, and 0x09 is absent.
  // The call itself still returns PFH_OK.
  const bytes h = header_from({item(0x04, le16(1)), item(0x0B, le16(2)), item(0x0A, {1})});
  const pfh_file_values values{1, static_cast<std::uint16_t>(h.size()), 0};
  const checked c = check(h, values, h.size());
  ASSERT_EQ(c.status, PFH_OK);
  EXPECT_EQ(c.items[kFileSize].status, PFH_ERR_ITEM_TOO_SHORT);
  EXPECT_EQ(c.items[kFileSize].stored, 0u);
  EXPECT_EQ(c.items[kBodyOffset].status, PFH_OK);
  EXPECT_EQ(c.items[kBodySum].status, PFH_ERR_NO_ITEM);
  EXPECT_EQ(c.items[kHeaderSum].status, PFH_ERR_ITEM_TOO_SHORT);
  // A one-byte checksum item is summed like any other byte, as pfh_header_checksum sums it.
  EXPECT_EQ(c.items[kHeaderSum].actual, pfh_header_checksum(h.data(), h.size()));
}

TEST(CheckValues, NeverReadsPastTheSizeNorChangesOutOnFailure) {
  const bytes h = checked_header();
  // Offset 10 lies within the 38 bytes, so in the last two calls below only the null pointer can
  // cause the error.
  const pfh_file_values fits{1, 10, 0};
  // Cut before the end of the header checksum item (bytes 26 to 30): a search runs past it.
  for (const std::size_t size : {std::size_t{3}, std::size_t{9}, std::size_t{30}}) {
    const bytes cut(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(size));
    // A body offset of 0 fits every cut, so the error comes from the items and not from the
    // offset.
    const checked c = check(cut, {1, 0, 0}, cut.size());
    EXPECT_EQ(c.status, PFH_ERR_BAD_ITEM) << size;
    EXPECT_EQ(c.items[0].status, PFH_ERR_ARGUMENT) << size;  // as it was
  }
  // One past the end, 39 for 38 bytes, is refused; an offset equal to the size is accepted in the
  // tests above.
  const pfh_file_values past{1, static_cast<std::uint16_t>(h.size() + 1), 0};
  EXPECT_EQ(check(h, past, h.size()).status, PFH_ERR_ARGUMENT);
  pfh_checked_item out[PFH_CHECK_ITEM_COUNT];
  EXPECT_EQ(pfh_check_values(nullptr, 0, &fits, out), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_check_values(h.data(), h.size(), nullptr, out), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_check_values(h.data(), h.size(), &fits, nullptr), PFH_ERR_ARGUMENT);
}

}  // namespace
