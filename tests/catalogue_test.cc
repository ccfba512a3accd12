/*
 * Checks the text made from items, and the catalogue of known ids with its lookup by id, against
 * answers written out in the tests. Formatted text is obtained through one helper that calls
 * pfh_format_item on a guarded buffer, so each comparison also checks the bounds. Times are
 * compared with a calendar stepped one day at a time, and the catalogue with a second copy of its
 * rows, which then drives the name lookups too. The process's time zone is the one shared setting
 * changed here, and the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// Formats into a buffer of exactly PFH_FORMAT_BUFFER_SIZE characters followed by guard bytes, and
// fails the test when the guard was touched or the text is not terminated inside the buffer.
std::string format(pfh_item_id id, const bytes& data) {
  constexpr std::size_t kGuard = 64;
  // The fill is not zero, so a terminator written into the guard shows up, and a buffer left
  // without one is not mistaken for terminated text.
  constexpr char kFill = '\x5A';
  std::vector<char> buf(PFH_FORMAT_BUFFER_SIZE + kGuard, kFill);
  // The length is cast to 8 bits, so data must not exceed 255 bytes: 300 would be passed as 44.
  // Empty data goes in as a null pointer with length 0.
  pfh_format_item(id, static_cast<std::uint8_t>(data.size()), data.empty() ? nullptr : data.data(),
                  buf.data());
  for (std::size_t i = PFH_FORMAT_BUFFER_SIZE; i < buf.size(); ++i) {
    EXPECT_EQ(buf[i], kFill) << "written past the buffer at " << i;
  }
  // The search stops at the buffer's end, and a miss returns early, because building a string from
  // unterminated text would read on past it.
  const void* end = std::memchr(buf.data(), '\0', PFH_FORMAT_BUFFER_SIZE);
  EXPECT_NE(end, nullptr) << "not terminated within the buffer";
  if (end == nullptr) return {};
  return std::string(buf.data());
}

// The text expected for an id without a row: two hexadecimal digits and a space for each of the
// first `count` bytes, so {0x01, 0xAB} gives "01 ab ". The caller keeps `count` within the data,
// as it is not checked here.
std::string listing(const bytes& data, std::size_t count) {
  std::string out;
  char group[8];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(group, sizeof group, "%02x ", unsigned{data[i]});
    out += group;
  }
  return out;
}

// Gives 1, 8, 15 and so on, wrapping at 256. As 7 is odd, no value repeats within the first 256
// bytes, so a skipped or swapped byte changes the listing.
bytes counting(std::size_t n) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// One item and the exact text it must give; the size of `data` is the item's length, and `name`
// only labels a failure.
struct format_case {
  const char* name;
  pfh_item_id id;
  bytes data;
  std::string expected;
};

const char* const kLengthError = "data length error.";

// Wrong lengths sit beside right ones for each fixed-size kind, since some kinds demand an exact
// size while others need just one byte and ignore the rest. The listings of 84, 85 and 100 bytes
// surround the cut: 85 groups of 3 characters make 255, and a further group must not appear, not
// even in part.
std::vector<format_case> format_cases() {
  const bytes hundred = counting(100);
  return {
      // 32-bit hexadecimal
      {"file number", 0x01, {0x2A, 0x00, 0x00, 0x00}, "0x2a"},
      {"file number zero", 0x01, le32(0), "0x0"},
      {"file number all ones", 0x01, le32(0xFFFFFFFF), "0xffffffff"},
      {"file number little-endian", 0x01, le32(0x12345678), "0x12345678"},
      {"file number of 3 bytes", 0x01, {0x2A, 0x00, 0x00}, kLengthError},
      {"file number of 5 bytes", 0x01, {0x2A, 0, 0, 0, 0}, kLengthError},
      {"file number of 0 bytes", 0x01, {}, kLengthError},
      // 32-bit signed decimal
      {"file size all ones", 0x04, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"file size", 0x04, le32(25000), "25000"},
      {"file size lowest", 0x04, le32(0x80000000), "-2147483648"},
      {"file size highest", 0x04, le32(0x7FFFFFFF), "2147483647"},
      {"file size of 2 bytes", 0x04, {0x01, 0x00}, kLengthError},
      // times
      {"create date zero", 0x05, le32(0), "uninitialized"},
      {"create date 1980", 0x05, le32(315532800), "Tue Jan 01 00:00:00 1980"},
      {"create date top bit", 0x05, le32(0x80000000), "Tue Jan 19 03:14:08 2038"},
      {"create date last", 0x05, le32(0xFFFFFFFF), "Sun Feb 07 06:28:15 2106"},
      {"create date zero in 3 bytes", 0x05, {0, 0, 0}, kLengthError},
      {"create date zero in 5 bytes", 0x05, {0, 0, 0, 0, 0}, kLengthError},
      {"last modified leap day 2000", 0x06, le32(951868799), "Tue Feb 29 23:59:59 2000"},
      {"upload time 2100 has no leap day", 0x12, le32(4107542400), "Mon Mar 01 00:00:00 2100"},
      {"download time", 0x16, le32(1234567890), "Fri Feb 13 23:31:30 2009"},
      {"expiry time before 1980", 0x17, le32(1), "Thu Jan 01 00:00:01 1970"},
      {"expiry time of 0 bytes", 0x17, {}, kLengthError},
      // first byte in hexadecimal
      {"seu flag", 0x07, {0x01}, "0x01"},
      {"file type", 0x08, {0xAB}, "0xab"},
      {"compression type uses the first byte", 0x19, {0x05, 0x06, 0x07}, "0x05"},
      {"file type of 0 bytes", 0x08, {}, kLengthError},
      // 16-bit hexadecimal
      {"body checksum", 0x09, {0xFE, 0xFF}, "0xfffe"},
      {"header checksum", 0x0A, le16(1), "0x1"},
      {"header checksum zero", 0x0A, le16(0), "0x0"},
      {"body checksum of 1 byte", 0x09, {0xFE}, kLengthError},
      {"body checksum of 3 bytes", 0x09, {0xFE, 0xFF, 0x00}, kLengthError},
      // 16-bit signed decimal
      {"body offset minus two", 0x0B, {0xFE, 0xFF}, "-2"},
      {"body offset", 0x0B, le16(300), "300"},
      {"body offset lowest", 0x0B, le16(0x8000), "-32768"},
      {"body offset of 4 bytes", 0x0B, le32(300), kLengthError},
      // character
      {"mbl message type", 0x20, {0x50}, "P"},
      {"mbl message type uses the first byte", 0x20, {0x41, 0x42}, "A"},
      {"mbl message type of 0 bytes", 0x20, {}, kLengthError},
      // 3-digit decimal
      {"priority", 0x18, {7}, "007"},
      {"download count zero", 0x13, {0}, "000"},
      {"download count unsigned", 0x13, {0xFF}, "255"},
      {"priority uses the first byte", 0x18, {5, 9}, "005"},
      {"priority of 0 bytes", 0x18, {}, kLengthError},
      // text
      {"file name with spaces", 0x02, text("AB CD   "), "AB CD   "},
      {"file extension", 0x03, text("PFH"), "PFH"},
      {"title stops at a zero byte", 0x22, {'A', 'B', 0, 'C', 'D'}, "AB"},
      {"keywords empty", 0x23, {}, ""},
      {"user filename", 0x26, text("report.txt"), "report.txt"},
      {"source", 0x10, text("G0ABC"), "G0ABC"},
      // terminator
      {"terminator", 0x00, {}, kLengthError},
      {"id 0 with data", 0x00, {0x05}, "0x05"},
      // ids without a row
      {"unknown id", 0x99, {0x01, 0xAB}, "01 ab "},
      {"unknown id of 0 bytes", 0x99, {}, ""},
      {"unknown id with high bytes", 0x99, {0x80, 0xFF, 0x00, 0x7F}, "80 ff 00 7f "},
      {"unknown id 100 bytes", 0x99, hundred, listing(hundred, 85)},
      {"unknown id 85 bytes", 0x99, counting(85), listing(counting(85), 85)},
      {"unknown id 84 bytes", 0x99, counting(84), listing(counting(84), 84)},
      {"id after the last known", 0x27, {0x10}, "10 "},
      {"sentinel id", 0xFFFF, {0x12}, "12 "},
      {"known low byte, high byte set", 0x0101, le32(1), "01 00 00 00 "},
  };
}

TEST(FormatItem, RendersEveryKindAndItsLengthErrors) {
  for (const format_case& c : format_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.id, c.data), c.expected);
  }
}

// The longest inputs fill the buffer exactly and no further, for every id.
TEST(FormatItem, NeverWritesPastTheBuffer) {
  std::vector<pfh_item_id> ids{0x27, 0x99, 0x0100, 0xFFFF};
  // The last row, the sentinel, is left out; its id of -1 becomes 0xFFFF as a pfh_item_id, which
  // the list above already holds.
  for (std::size_t i = 0; i + 1 < PFH_CATALOGUE_ROWS; ++i) {
    ids.push_back(static_cast<pfh_item_id>(pfh_catalogue[i].id));
  }
  for (std::uint8_t fill : {std::uint8_t{0x41}, std::uint8_t{0xFF}}) {
    for (pfh_item_id id : ids) {
      SCOPED_TRACE(id);
      // The returned text is dropped on purpose: the guard and terminator checks inside format()
      // are the test.
      format(id, repeat(fill, 255));
    }
  }
  // As text, 255 bytes give 255 characters; as a listing, the same number of bytes is cut to 85
  // groups, which is 255 characters again.
  EXPECT_EQ(format(0x22, repeat(0x41, 255)), std::string(255, 'A'));
  EXPECT_EQ(format(0x99, repeat(0xFF, 255)).size(), 255u);
}

// A calendar kept by stepping one day at a time, with the month lengths written out: independent
// of the library's arithmetic.
struct calendar_day {
  // The starting values describe second 0, Thursday 1 January 1970, and have to agree with each
  // other, since advance() only steps on from them.
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int weekday = 4;  // Thursday; 0 is Sunday

  // Moves on one day and carries into month and year: after 31 December 1999 the day becomes 32,
  // past 31, so it turns to 1, and month 13 turns to January 2000.
  void advance() {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The && binds tighter than the ?:, so 29 is taken only for February of a leap year. 2000 is
    // one, being divisible by 400; 2100 is not.
    const int length = month == 2 && leap ? 29 : lengths[month - 1];
    weekday = (weekday + 1) % 7;
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
};

// `in_day` is the second within the day, 0 to 86399. For 86399 the hour is 23, the remaining 3599
// seconds give minute 59, and 59 seconds are left.
std::string expected_time(const calendar_day& d, std::uint32_t in_day) {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02u:%02u:%02u %d", weekdays[d.weekday],
                months[d.month - 1], d.day, unsigned(in_day / 3600), unsigned(in_day % 3600 / 60),
                unsigned(in_day % 60), d.year);
  return buf;
}

// Every day from 1970 to 2106, at its first and last second and at a second that varies from day
// to day.
TEST(FormatItem, TimeAgreesWithADayByDayCalendar) {
  // 64 bits, as the products and sums below go past the 32-bit range on the last day and would
  // wrap round.
  constexpr std::uint64_t kLast = 0xFFFFFFFF;
  calendar_day d;
  // Counts the mismatches reported, not the values checked; the 21st ends the test so that a
  // broken conversion does not flood the output.
  int checked = 0;
  bool saw_feb29_2000 = false, saw_feb29_2100 = false, saw_last = false;
  // Day number and calendar advance together. The last round is day 49710, 7 February 2106, and
  // `d` leaves the loop one day later, still in 2106.
  for (std::uint64_t day = 0; day * 86400 <= kLast; ++day, d.advance()) {
    if (d.year == 2000 && d.month == 2 && d.day == 29) saw_feb29_2000 = true;
    if (d.year == 2100 && d.month == 2 && d.day == 29) saw_feb29_2100 = true;
    // The fourth offset is 23295, or 06:28:15, the second at which the last 32-bit value falls
    // within its day; without it that value would not be reached.
    const std::uint32_t offsets[] = {0, 86399, static_cast<std::uint32_t>(day * 7919 % 86400),
                                     static_cast<std::uint32_t>(kLast % 86400)};
    for (std::uint32_t in_day : offsets) {
      const std::uint64_t value = day * 86400 + in_day;
      // Zero is left out because it is shown as "uninitialized", and values past the last would
      // wrap in the cast below.
      if (value == 0 || value > kLast) continue;
      if (value == kLast) saw_last = true;
      const std::string want = expected_time(d, in_day);
      const std::string got = format(PFH_ITEM_UPLOAD_TIME, le32(static_cast<std::uint32_t>(value)));
      if (got != want) {
        ADD_FAILURE() << value << ": got " << got << ", want " << want;
        if (++checked > 20) return;
      }
    }
  }
  EXPECT_TRUE(saw_feb29_2000);
  EXPECT_FALSE(saw_feb29_2100);
  EXPECT_TRUE(saw_last);
  EXPECT_EQ(d.year, 2106);
}

#if defined(__unix__) || defined(__APPLE__)
// Times are UTC whatever the process's time zone says.
TEST(FormatItem, TimeIgnoresTheTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may overwrite or free the text that getenv pointed to; afterwards
  // `old` is only compared with null.
  const std::string saved = old != nullptr ? old : "";
  // Five hours behind UTC in winter, so a conversion to local time would show 19:00:00 on 31
  // December 1979 instead.
  setenv("TZ", "EST5EDT", 1);
  tzset();
  const std::string got = format(PFH_ITEM_CREATE_TIME, le32(315532800));
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // A variable that was not set is removed rather than set to "", because an empty TZ does not
    // mean the same as none.
    unsetenv("TZ");
  }
  tzset();
  // Compared only after the zone is back in place, so the outcome has no bearing on the tests that
  // follow.
  EXPECT_EQ(got, "Tue Jan 01 00:00:00 1980");
}
#endif

struct row {
  pfh_item_id id;
  const char* label;
  pfh_value_kind kind;
};

// The order counts, as rows are compared by position: 0x13 stands before 0x10, and the
// terminator's id 0x00 comes last. A row added to or moved in the catalogue needs the same change
// here.
const row kRows[] = {
    {0x01, "file number", PFH_KIND_HEX32},
    {0x02, "file name", PFH_KIND_TEXT},
    {0x03, "file extension", PFH_KIND_TEXT},
    {0x04, "file size", PFH_KIND_DEC32},
    {0x05, "create date", PFH_KIND_TIME},
    {0x06, "last modified", PFH_KIND_TIME},
    {0x07, "seu flag", PFH_KIND_HEX8},
    {0x08, "file type", PFH_KIND_HEX8},
    {0x09, "body checksum", PFH_KIND_HEX16},
    {0x0A, "header checksum", PFH_KIND_HEX16},
    {0x0B, "body offset", PFH_KIND_DEC16},
    {0x13, "download count", PFH_KIND_DEC8},
    {0x10, "source", PFH_KIND_TEXT},
    {0x11, "ax25 uploader", PFH_KIND_TEXT},
    {0x12, "upload time", PFH_KIND_TIME},
    {0x14, "destination", PFH_KIND_TEXT},
    {0x15, "ax25 downloader", PFH_KIND_TEXT},
    {0x16, "download time", PFH_KIND_TIME},
    {0x17, "expiry time", PFH_KIND_TIME},
    {0x18, "priority", PFH_KIND_DEC8},
    {0x19, "compression type", PFH_KIND_HEX8},
    {0x20, "mbl message type", PFH_KIND_CHAR},
    {0x21, "bid", PFH_KIND_TEXT},
    {0x22, "title", PFH_KIND_TEXT},
    {0x23, "keywords", PFH_KIND_TEXT},
    {0x24, "body description", PFH_KIND_TEXT},
    {0x25, "compression info", PFH_KIND_TEXT},
    {0x26, "user filename", PFH_KIND_TEXT},
    {0x00, "end", PFH_KIND_HEX8},
};

TEST(Catalogue, HoldsTheRowsInOrderThenTheSentinel) {
  // One more than the rows here, for the sentinel. This has to be an ASSERT, since the loop below
  // indexes the catalogue by this table's size.
  ASSERT_EQ(PFH_CATALOGUE_ROWS, std::size(kRows) + 1);
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].label);
    // The catalogue's ids are compared as signed 16-bit numbers, which is how the sentinel can
    // hold -1.
    EXPECT_EQ(pfh_catalogue[i].id, static_cast<std::int16_t>(kRows[i].id));
    EXPECT_STREQ(pfh_catalogue[i].label, kRows[i].label);
    EXPECT_EQ(pfh_catalogue[i].kind, kRows[i].kind);
  }
  const pfh_item_info& sentinel = pfh_catalogue[PFH_CATALOGUE_ROWS - 1];
  EXPECT_STREQ(sentinel.label, "");
  EXPECT_EQ(sentinel.id, -1);
  EXPECT_EQ(sentinel.kind, PFH_KIND_HEX8);
}

TEST(ItemName, AnswersTheLabelOfKnownIds) {
  for (const row& r : kRows) {
    SCOPED_TRACE(r.label);
    const char* name = pfh_item_name(r.id);
    // Ends the test at the first id without a name.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, r.label);
  }
  // Two rows out of numeric order, written out once more so that they do not depend on the table
  // above.
  EXPECT_STREQ(pfh_item_name(0x13), "download count");
  EXPECT_STREQ(pfh_item_name(0x00), "end");
}

// 0x0113 has the low byte of "download count", so a lookup that dropped the high byte would
// wrongly find a name. 0xFFFF has the same 16 bits as the sentinel's -1, and must get null rather
// than the sentinel's empty label.
TEST(ItemName, AnswersNoneForIdsWithoutARow) {
  // 0x3F and 0x40 on either side of the ids the lookup's table holds, 0x41 and 0x62 64 past
  // ids that have rows.
  for (pfh_item_id id : {0x0C, 0x0F, 0x1A, 0x27, 0x3F, 0x40, 0x41, 0x62, 0x99, 0x0100, 0x0113,
                         0x8000, 0xFFFE, 0xFFFF}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(pfh_item_name(id), nullptr);
  }
}

}  // namespace
