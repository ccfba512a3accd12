// Item values for programs (typed values, their one rendering, field names, times) and the store
// of a file's values into a header in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::concat;
using fixtures::header_from;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// The item points at the bytes of `data` and takes no copy, so the vector must live for as long as
// the item's bytes are read. The length is cut to 8 bits, so `data` may hold at most 255 bytes. An
// empty vector gives a null pointer, because data() of an empty vector is not a fixed value to
// compare with.
pfh_item item_of(pfh_item_id id, const bytes& data) {
  return {id, static_cast<std::uint8_t>(data.size()), data.empty() ? nullptr : data.data()};
}

// ---------------------------------------------------------------------------------------------
// field names

const struct {
  // The ids ascend but leave gaps, such as 0x0C to 0x0F and 0x1A to 0x1F; the catalogue test
  // expects a null name for each id that is not listed here.
  pfh_item_id id;
  const char* name;
} kFieldNames[] = {
    {0x01, "file_number"},
    {0x02, "file_name"},
    {0x03, "file_extension"},
    {0x04, "file_size"},
    {0x05, "create_time"},
    {0x06, "last_modified_time"},
    {0x07, "seu_flag"},
    {0x08, "file_type"},
    {0x09, "body_checksum"},
    {0x0A, "header_checksum"},
    {0x0B, "body_offset"},
    {0x10, "source"},
    {0x11, "ax25_uploader"},
    {0x12, "upload_time"},
    {0x13, "download_count"},
    {0x14, "destination"},
    {0x15, "ax25_downloader"},
    {0x16, "download_time"},
    {0x17, "expiry_time"},
    {0x18, "priority"},
    {0x19, "compression_type"},
    {0x20, "mbl_message_type"},
    {0x21, "bid"},
    {0x22, "title"},
    {0x23, "keywords"},
    {0x24, "body_description"},
    {0x25, "compression_info"},
    {0x26, "user_filename"},
};

TEST(FieldName, EveryCatalogueIdHasOneNameThatLeadsBackToIt) {
  for (const auto& f : kFieldNames) {
    // An assertion, not an expectation: an id without a name ends the test here, before its name
    // is used further.
    ASSERT_NE(pfh_field_name(f.id), nullptr) << f.name;
    EXPECT_STREQ(pfh_field_name(f.id), f.name);
    // 0 is no catalogue id, so a lookup that reports PFH_OK without storing an id fails the next
    // comparison.
    pfh_item_id id = 0;
    EXPECT_EQ(pfh_field_id(f.name, &id), PFH_OK) << f.name;
    EXPECT_EQ(id, f.id) << f.name;
    EXPECT_EQ(pfh::field_id(f.name), f.id) << f.name;
    EXPECT_NE(pfh_item_info_of(f.id), nullptr) << f.name;
  }
  // Every other id has none: 0, the gaps, and everything past the catalogue.
  std::set<pfh_item_id> named;
  for (const auto& f : kFieldNames) named.insert(f.id);
  // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (named.count(static_cast<pfh_item_id>(id)) != 0) continue;
    EXPECT_EQ(pfh_field_name(static_cast<pfh_item_id>(id)), nullptr) << id;
  }
  // The std::string on the right makes this a comparison of characters and not of two pointers.
  EXPECT_EQ(pfh::field_name(0x04), std::string("file_size"));
}

// Near misses of "file_size" cover a missing or added letter, outer blanks, a blank for the
// underscore and other letter cases. None of them may fall back to the closest name.
TEST(FieldName, OnlyAnExactNameIsTaken) {
  for (const char* name : {"", "file", "file_siz", "file_size ", " file_size", "File_size",
                           "FILE_SIZE", "file_sizes", "file size", "end", "user_filename_"}) {
    // A marker outside the catalogue: if it is still there afterwards, the failed lookup has left
    // the caller's id alone.
    pfh_item_id id = 0x7777;
    EXPECT_EQ(pfh_field_id(name, &id), PFH_ERR_NO_ITEM) << name;
    EXPECT_EQ(id, 0x7777) << name;
  }
  pfh_item_id id = 0;
  // A null argument is a different error from a name that is well formed but unknown, which gives
  // PFH_ERR_NO_ITEM.
  EXPECT_EQ(pfh_field_id(nullptr, &id), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_field_id("title", nullptr), PFH_ERR_ARGUMENT);
  // The explicit length 7 keeps the zero byte and the "x" in the string. If the wrapper handed
  // over just the characters up to the zero, it would find "title" and wrongly return an id.
  EXPECT_EQ(pfh::field_id(std::string("title\0x", 7)), std::nullopt);
  EXPECT_EQ(pfh::field_id("bogus"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// typed values

TEST(ItemValue, TypesEachKindAndLength) {
  const bytes kTitle = text("Notes \t ");
  const struct {
    const char* name;
    pfh_item_id id;
    bytes data;
    pfh_value_type type;
    // For text and raw bytes this is 0. A character gives its code, and a one-byte kind gives its
    // first byte even when more follow: {200, 1, 2} gives 200 with length 3.
    std::uint32_t number;
    // It can be less than the item's length: "Notes \t " holds 8 bytes but its value ends after
    // "Notes", so 5; the character item "PX" counts 1.
    std::size_t length;  // of the value's bytes
    // Set for ids 0x09 and 0x0A when they hold exactly two bytes. With one or three bytes the
    // value falls back to PFH_VALUE_BYTES and the flag stays 0.
    int is_checksum;
  } cases[] = {
      {"file size", 0x04, le32(0xFFFFFFFF), PFH_VALUE_NUMBER, 0xFFFFFFFF, 4, 0},
      {"file number", 0x01, le32(42), PFH_VALUE_NUMBER, 42, 4, 0},
      {"body offset", 0x0B, le16(0xFFFF), PFH_VALUE_NUMBER, 0xFFFF, 2, 0},
      {"body checksum", 0x09, le16(0xBEEF), PFH_VALUE_NUMBER, 0xBEEF, 2, 1},
      {"header checksum", 0x0A, le16(0), PFH_VALUE_NUMBER, 0, 2, 1},
      {"one-byte kind", 0x18, {7}, PFH_VALUE_NUMBER, 7, 1, 0},
      {"one-byte kind, longer", 0x13, {200, 1, 2}, PFH_VALUE_NUMBER, 200, 3, 0},
      {"hex byte kind", 0x08, {0xFF}, PFH_VALUE_NUMBER, 0xFF, 1, 0},
      {"id 0 with data", 0x00, {9, 9}, PFH_VALUE_NUMBER, 9, 2, 0},
      {"time", 0x05, le32(1), PFH_VALUE_TIME, 1, 4, 0},
      {"unset time", 0x12, le32(0), PFH_VALUE_UNSET_TIME, 0, 4, 0},
      {"character", 0x20, text("PX"), PFH_VALUE_CHARACTER, 'P', 1, 0},
      {"zero character", 0x20, {0}, PFH_VALUE_CHARACTER, 0, 1, 0},
      {"text", 0x22, kTitle, PFH_VALUE_TEXT, 0, 5, 0},
      {"text up to its zero byte", 0x22, text(std::string("a \0b", 4)), PFH_VALUE_TEXT, 0, 1, 0},
      {"blank text", 0x02, text("        "), PFH_VALUE_TEXT, 0, 0, 0},
      {"empty text", 0x26, {}, PFH_VALUE_TEXT, 0, 0, 0},
      {"unknown id", 0x99, {1, 2}, PFH_VALUE_BYTES, 0, 2, 0},
      {"file size of 3 bytes", 0x04, {1, 2, 3}, PFH_VALUE_BYTES, 0, 3, 0},
      {"file size of 5 bytes", 0x04, {1, 2, 3, 4, 5}, PFH_VALUE_BYTES, 0, 5, 0},
      {"time of 3 bytes", 0x06, {1, 2, 3}, PFH_VALUE_BYTES, 0, 3, 0},
      {"time of 5 bytes", 0x17, {0, 0, 0, 0, 0}, PFH_VALUE_BYTES, 0, 5, 0},
      {"checksum of 1 byte", 0x09, {1}, PFH_VALUE_BYTES, 0, 1, 0},
      {"checksum of 3 bytes", 0x0A, {1, 2, 3}, PFH_VALUE_BYTES, 0, 3, 0},
      {"offset of 4 bytes", 0x0B, le32(5), PFH_VALUE_BYTES, 0, 4, 0},
      {"empty one-byte kind", 0x18, {}, PFH_VALUE_BYTES, 0, 0, 0},
      {"empty character", 0x20, {}, PFH_VALUE_BYTES, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const pfh_item it = item_of(c.id, c.data);
    pfh_value v;
    // `v` starts uninitialised, so the comparisons below mean something only after a successful
    // call; hence the assertion.
    ASSERT_EQ(pfh_item_value(&it, &v), PFH_OK) << c.name;
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(v.number, c.number) << c.name;
    EXPECT_EQ(v.length, c.length) << c.name;
    EXPECT_EQ(v.is_checksum, c.is_checksum) << c.name;
    EXPECT_EQ(v.bytes, it.data) << c.name;  // a view of the item's own bytes
  }
  pfh_value v;
  const pfh_item it = item_of(0x04, le32(1));
  EXPECT_EQ(pfh_item_value(nullptr, &v), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_item_value(&it, nullptr), PFH_ERR_ARGUMENT);
}

// ---------------------------------------------------------------------------------------------
// the one rendering

TEST(RenderValue, RendersEachKindAndItsEdges) {
  const struct {
    const char* name;
    pfh_item_id id;
    bytes data;
    // A std::string, so that its size can be compared with the returned length. Numbers are read
    // low byte first: le32(951782400) is 11016 days after 1970-01-01, which is 2000-02-29. An item
    // of the wrong length for its kind shows its bytes in stored order, so le16(0x1234) gives "34
    // 12".
    std::string text;
  } cases[] = {
      {"zero size", 0x04, le32(0), "0"},
      {"size past 2^31", 0x04, le32(0x80000000u), "2147483648"},
      {"largest size", 0x04, le32(0xFFFFFFFF), "4294967295"},
      {"file number, unsigned decimal", 0x01, le32(0xFFFFFFFF), "4294967295"},
      {"largest body offset", 0x0B, le16(0xFFFF), "65535"},
      {"checksum", 0x09, le16(0x0600), "0x0600"},
      {"zero checksum", 0x0A, le16(0), "0x0000"},
      {"largest checksum", 0x09, le16(0xFFFF), "0xffff"},
      {"unset time", 0x12, le32(0), "unset"},
      {"first second", 0x05, le32(1), "1970-01-01T00:00:01Z"},
      {"end of the first day", 0x06, le32(86399), "1970-01-01T23:59:59Z"},
      {"leap day", 0x05, le32(951782400), "2000-02-29T00:00:00Z"},
      {"day after a leap day", 0x05, le32(951868800), "2000-03-01T00:00:00Z"},
      {"past 2^31 seconds", 0x12, le32(0x80000000u), "2038-01-19T03:14:08Z"},
      {"latest time", 0x17, le32(0xFFFFFFFF), "2106-02-07T06:28:15Z"},
      {"one-byte kind", 0x18, {0}, "0"},
      {"one-byte kind, longer", 0x13, {255, 1}, "255"},
      {"character", 0x20, text("P"), "P"},
      {"character as it is", 0x20, {0x1B}, "\x1b"},
      {"text without trailing blanks", 0x22, text("Notes \t "), "Notes"},
      {"inner blanks stay", 0x22, text(" a  b "), " a  b"},
      {"up to the zero byte", 0x22, text(std::string("a \0hidden", 9)), "a"},
      {"control bytes as they are", 0x22, text("a\x1b[2J\n"), "a\x1b[2J\n"},
      {"empty text", 0x26, {}, ""},
      {"unknown id", 0x99, {0x01, 0xAB}, "01 ab"},
      {"unknown id, no data", 0x7F7F, {}, ""},
      {"size of 2 bytes", 0x04, le16(0x1234), "34 12"},
      {"time of 3 bytes", 0x12, {1, 2, 3}, "01 02 03"},
      {"checksum of 4 bytes", 0x09, le32(1), "01 00 00 00"},
      {"empty character", 0x20, {}, ""},
  };
  for (const auto& c : cases) {
    const pfh_item it = item_of(c.id, c.data);
    EXPECT_EQ(pfh::render_value(it), c.text) << c.name;
    char out[PFH_RENDER_BUFFER_SIZE];
    // The returned length leaves out the closing zero, as the size of a std::string does.
    EXPECT_EQ(pfh_render_value(&it, out, sizeof out), c.text.size()) << c.name;
  }
  // A character may be a zero byte: the length tells it.
  const bytes zero{0};
  const pfh_item nul = item_of(0x20, zero);
  // Built from a count and a character, because a std::string made from the literal "\0" would be
  // empty and would hide a lost byte.
  EXPECT_EQ(pfh::render_value(nul), std::string(1, '\0'));
}

TEST(RenderValue, TheLongestRenderingFitsTheBufferSize) {
  // An unknown id is shown in hex, two digits a byte with a blank between. At the greatest item
  // length, 255, that is 255 * 2 + 254 = 764 characters, and one more for the closing zero makes
  // 765.
  const bytes data = repeat(0xFF, 255);
  const pfh_item it = item_of(0x99, data);
  const std::string shown = pfh::render_value(it);
  EXPECT_EQ(shown.size(), std::size_t{PFH_RENDER_BUFFER_SIZE - 1});
  EXPECT_EQ(shown.substr(0, 6), "ff ff ");
  EXPECT_EQ(shown.substr(shown.size() - 3), " ff");
}

// Every buffer size gives the whole text's length, writes no more than it is given and ends what
// it wrote with a zero: the text's beginning.
TEST(RenderValue, ASmallBufferGetsTheNeededLengthAndACutTerminatedText) {
  // Named vectors, since the items made from them below hold just pointers to their bytes.
  const bytes time = le32(951782400), title = text("Weekly notes"), unknown = {1, 2, 3},
              unset = le32(0);
  const pfh_item items[] = {item_of(0x05, time), item_of(0x22, title), item_of(0x99, unknown),
                            item_of(0x12, unset)};
  for (const pfh_item& it : items) {
    const std::string whole = pfh::render_value(it);
    // The sizes run from no room at all, through whole.size(), where the last character must give
    // way to the zero, and whole.size() + 1, the exact fit, to one byte to spare.
    for (std::size_t size = 0; size <= whole.size() + 2; ++size) {
      // Eight extra bytes of a known pattern stand behind the size that the function is told, so a
      // write past the end shows up without leaving the vector.
      std::vector<char> buf(size + 8, '\x5A');
      EXPECT_EQ(pfh_render_value(&it, buf.data(), size), whole.size()) << whole << " " << size;
      for (std::size_t i = size; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], '\x5A') << "written past " << size << " for " << whole;
      // With size 0 not even the closing zero may be written, and size - 1 below would wrap to a
      // huge number.
      if (size == 0) continue;
      // One byte is set aside for the zero. For the 20 characters of "2000-02-29T00:00:00Z", size
      // 5 keeps "2000" with the zero at index 4, and size 22 keeps all 20 with the zero at index
      // 20.
      const std::size_t kept = std::min(size - 1, whole.size());
      EXPECT_EQ(std::string(buf.data(), kept), whole.substr(0, kept)) << size;
      EXPECT_EQ(buf[kept], '\0') << size;
    }
    // A null buffer of size 0 is a way to ask for the length alone.
    EXPECT_EQ(pfh_render_value(&it, nullptr, 0), whole.size());
  }
  // Filled beforehand, so the empty string expected below proves that the zero was written even
  // for a null item.
  char out[4] = "xyz";
  EXPECT_EQ(pfh_render_value(nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

// A time written the slow way: the days counted off year by year and month by month.
std::string literal_time(std::uint32_t seconds) {
  // Counts plainly so that it shares no method with the library. It knows nothing of "unset": 0
  // gives 1970-01-01T00:00:00Z, so callers must not compare it for 0.
  std::uint32_t days = seconds / 86400, year = 1970, month = 1;
  const auto leap = [](std::uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  // Takes off whole years until `days` is the zero-based day of `year`. For 951782400 seconds,
  // 11016 days less the 10957 of 1970 to 1999 leave day 59 of 2000.
  for (; days >= (leap(year) ? 366u : 365u); ++year) days -= leap(year) ? 366 : 365;
  // Built after the year loop, because February's length depends on the final year.
  const std::uint32_t lengths[] = {31, leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                                   31};
  // Day 59 of 2000 loses January's 31 and leaves 28, less than February's 29, so the month is 2
  // and the day 28 + 1 = 29. The index stays in the table because `days` is less than the length
  // of the year.
  for (; days >= lengths[month - 1]; ++month) days -= lengths[month - 1];
  const std::uint32_t in_day = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{year},
                unsigned{month}, unsigned{days + 1}, unsigned{in_day / 3600},
                unsigned{in_day / 60 % 60}, unsigned{in_day % 60});
  return text;
}

// Every day a time can fall on, at a second that moves through the day, and the last second.
TEST(RenderTime, WritesEveryDayAsTheCalendarHasIt) {
  // 64-bit arithmetic lets day * 86400 pass the 32-bit limit and end the loop. The last day is
  // 49710, of which only the part up to 06:28:15 can be expressed.
  for (std::uint64_t day = 0; day * 86400 <= 0xFFFFFFFFu; ++day) {
    // 7919 shares no factor with 86400, so no two of these days get the same second of the day;
    // day 1 falls on 02:11:59. The minimum keeps the partial last day within 32 bits.
    const std::uint64_t s = std::min<std::uint64_t>(day * 86400 + day * 7919 % 86400, 0xFFFFFFFFu);
    // 0 is replaced by 1, since it is rendered as "unset" and has no calendar form.
    const auto seconds = static_cast<std::uint32_t>(s == 0 ? 1 : s);
    // Twenty characters and the closing zero: an exact fit.
    char out[21];
    // Assertions stop at the first wrong day; expectations could report tens of thousands.
    ASSERT_EQ(pfh_render_time(seconds, out, sizeof out), 20u) << seconds;
    ASSERT_EQ(std::string(out), literal_time(seconds)) << seconds;
  }
  char out[21];
  EXPECT_EQ(pfh_render_time(0xFFFFFFFF, out, sizeof out), 20u);
  EXPECT_STREQ(out, "2106-02-07T06:28:15Z");
  EXPECT_EQ(pfh_render_time(0, out, sizeof out), 5u);
  EXPECT_STREQ(out, "unset");
}

// As pfh_render_value renders a time item, cut as snprintf cuts, whatever the buffer's size.
TEST(RenderTime, IsTheRenderingOfATimeItem) {
  // 0 brings in the short form "unset", so cutting is tried on both a 5-character and a
  // 20-character text.
  for (const std::uint32_t seconds : {0u, 1u, 951782400u, 0x80000000u, 0xFFFFFFFFu}) {
    const bytes data = le32(seconds);
    const std::string whole = pfh::render_value(item_of(0x12, data));
    for (std::size_t size = 0; size <= whole.size() + 2; ++size) {
      std::vector<char> buf(size + 8, '\x5A');
      EXPECT_EQ(pfh_render_time(seconds, buf.data(), size), whole.size()) << size;
      for (std::size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << size;
      if (size == 0) continue;
      const std::size_t kept = std::min(size - 1, whole.size());
      EXPECT_EQ(std::string(buf.data(), kept), whole.substr(0, kept)) << size;
      EXPECT_EQ(buf[kept], '\0') << size;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// times as they are rendered, read back

TEST(ParseTime, TakesTheRenderedFormsAndTheirLimits) {
  const struct {
    const char* text;
    std::uint32_t seconds;
  } valid[] = {
      {"1970-01-01", 0},
      {"1970-01-01T00:00:01Z", 1},
      {"1970-01-01 23:59:59", 86399},
      {"2000-02-29T00:00:00+00:00", 951782400},
      {"2000-03-01", 951868800},
      {"2038-01-19T03:14:08Z", 0x80000000u},
      {"2106-02-07T06:28:15Z", 0xFFFFFFFF},
      {"2024-12-31T23:59:59", 1735689599},
  };
  for (const auto& c : valid) {
    // No expected result is 7, so a parse that reports success without storing a time is noticed.
    std::uint32_t t = 7;
    EXPECT_EQ(pfh_parse_time(c.text, std::strlen(c.text), &t), PFH_OK) << c.text;
    EXPECT_EQ(t, c.seconds) << c.text;
  }
  // Among these are the second just past 0xFFFFFFFF, days that their month lacks, a zone without a
  // time, a time without seconds, an offset other than zero, and a sign or a missing digit where
  // the width is fixed.
  for (const char* text : {"",
                           "1970",
                           "1969-12-31T23:59:59Z",
                           "2106-02-07T06:28:16Z",
                           "2106-02-08",
                           "2023-02-29",
                           "1900-02-29",
                           "2024-04-31",
                           "2024-13-01",
                           "2024-00-10",
                           "2024-01-00",
                           "2024-01-01T24:00:00",
                           "2024-01-01T23:60:00",
                           "2024-01-01T23:00:60",
                           "2024-01-01Z",
                           "2024-01-01T10:00",
                           "2024-01-01T10:00:00+01:00",
                           "2024-01-01T10:00:00ZZ",
                           "2024-1-01",
                           "+024-01-01",
                           "2024-01-01x",
                           "2024-01-01T10:00:00 "}) {
    std::uint32_t t = 7;
    EXPECT_EQ(pfh_parse_time(text, std::strlen(text), &t), PFH_ERR_ARGUMENT) << text;
    // A refused text leaves the caller's time as it was.
    EXPECT_EQ(t, 7u) << text;
  }
  // Only the given length is read.
  std::uint32_t t = 0;
  // The first 20 characters end at the "Z"; reading on into "junk" would make the text invalid.
  EXPECT_EQ(pfh_parse_time("2000-03-01T00:00:00Zjunk", 20, &t), PFH_OK);
  EXPECT_EQ(t, 951868800u);
  EXPECT_EQ(pfh_parse_time(nullptr, 0, &t), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_parse_time("2000-03-01", 10, nullptr), PFH_ERR_ARGUMENT);
}

TEST(ParseTime, ReadsBackEveryRenderedTime) {
  // Starts at 1 because 0 is rendered as "unset", which is not a date. Roughly tripling gives 13
  // times spread over the whole range, and the 64-bit counter can step past the limit instead of
  // wrapping.
  for (std::uint64_t s = 1; s <= 0xFFFFFFFFu; s = s * 3 + 7919) {
    const bytes data = le32(static_cast<std::uint32_t>(s));
    const std::string shown = pfh::render_value(item_of(0x05, data));
    EXPECT_EQ(pfh::parse_time(shown), s) << shown;
  }
}

// ---------------------------------------------------------------------------------------------
// storing a file's values

// The five items with stale values, between others, as a writer leaves them.
bytes five_item_header(std::size_t size_width = 4, std::size_t checksum_width = 2) {
  // 0xC7 fills the file size and header checksum at whatever width is asked for; widths other than
  // 4 and 2 make items that cannot be updated. Items 0x01 and 0x22 are not among the five and must
  // come through unchanged.
  return header_from({item(0x01, le32(0x1234)), item(0x04, repeat(0xC7, size_width)),
                      item(0x06, le32(111)), item(0x09, le16(0x0102)),
                      item(0x0A, repeat(0xC7, checksum_width)), item(0x0B, le16(3)),
                      item(0x22, text("Title \xE9"))});
}

// The same bytes as a repair of the file `header` + `body` stores.
TEST(StoreValues, StoresWhatTheRepairStores) {
  const std::uint32_t now = 0x5F5E1234;
  for (const std::size_t body_size : {0, 1, 700, 5000}) {
    const bytes h = five_item_header();
    const bytes body = repeat(0xE5, body_size);
    const fixtures::unique_file f = fixtures::stream_of(concat({h, body}));
    pfh_repair_report repaired;
    ASSERT_EQ(pfh_repair_file(f.get(), now, &repaired), PFH_OK);
    // The stream was written to last, so it must be flushed and repositioned before it may be
    // read.
    std::fflush(f.get());
    std::rewind(f.get());
    bytes after(h.size());
    ASSERT_EQ(std::fread(after.data(), 1, after.size(), f.get()), after.size());

    // Starts from the same stale header as the file, so both ways of storing have the same work to
    // do.
    bytes stored = h;
    // What the repair finds out from the file is given here by hand: the length of header and body
    // together, the offset where the body starts, which is the header's length, and the checksum
    // of the body alone.
    const pfh_file_values values{static_cast<std::uint32_t>(h.size() + body_size),
                                 static_cast<std::uint16_t>(h.size()),
                                 pfh_checksum(body.data(), body.size())};
    pfh_repair_report report;
    ASSERT_EQ(pfh::store_values(stored, values, now, &report), PFH_OK);
    EXPECT_EQ(stored, after) << body_size;
    EXPECT_EQ(report.total, 0);
    // Both reports tell the old and the new value of each item, in the repair's order.
    const std::uint32_t old_values[] = {0xC7C7C7C7, 111, 3, 0x0102, 0xC7C7};
    for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
      EXPECT_EQ(report.old_value[i], old_values[i]) << i;
      EXPECT_EQ(repaired.old_value[i], old_values[i]) << i;
      EXPECT_EQ(repaired.new_value[i], report.new_value[i]) << i;
      // Reads the value back from the header itself, so a report that is right about bytes that
      // are wrong does not pass.
      const auto found = pfh::find_item(stored, pfh_repair_items[i].id);
      ASSERT_TRUE(found);
      EXPECT_EQ(pfh::number(*found), report.new_value[i]) << i;
    }
    EXPECT_EQ(report.new_value[0], values.file_size);
    EXPECT_EQ(report.new_value[1], now);
    // The checksum of the finished header, with the new value already in place, must equal that
    // value. It depends on the other four items, so they have to be stored before it is worked
    // out.
    EXPECT_EQ(report.new_value[4], pfh_header_checksum(stored.data(), stored.size()));
  }
}

TEST(StoreValues, FailsWithoutTouchingTheHeader) {
  const pfh_file_values values{100, 0, 0x0101};
  const struct {
    const char* name;
    bytes header;
    std::size_t size;  // 0: the header's length
    pfh_status status;
    // The sum over all updates, where a wrong length counts -2 and a missing item -1. The header
    // checksum is updated twice, so its wrong length gives -4, and five missing items give six
    // times -1. A header that cannot be walked gives 0.
    std::int16_t total;
  } cases[] = {
      {"file size of 3 bytes", five_item_header(3), 0, PFH_ERR_ITEMS, -2},
      {"header checksum of 1 byte: both updates count", five_item_header(4, 1), 0, PFH_ERR_ITEMS,
       -4},
      {"no items", fixtures::header({item(0x22, text("x"))}), 0, PFH_ERR_ITEMS, -6},
      {"an item runs past the size", five_item_header(), 10, PFH_ERR_BAD_ITEM, 0},
  };
  for (const auto& c : cases) {
    bytes h = c.header;
    const std::size_t size = c.size != 0 ? c.size : h.size();
    pfh_file_values v = values;
    // Keeps the body offset within the size passed. Otherwise the case with size 10 could be
    // refused for its offset, as `past` is below, before its bad item is met.
    v.body_offset = static_cast<std::uint16_t>(std::min<std::size_t>(size, h.size()));
    pfh_repair_report report;
    EXPECT_EQ(pfh_store_values(h.data(), size, &v, 1, &report), c.status) << c.name;
    EXPECT_EQ(report.total, c.total) << c.name;
    // Compares the whole vector: where one item of five cannot be updated, the four others must
    // not be stored either.
    EXPECT_EQ(h, c.header) << c.name;
  }
  // The item statuses and the sum are those that the repair of the same file reports.
  const bytes h = five_item_header(3, 1);
  // Both the file size and the header checksum have a wrong width here, so several failures have
  // to add up alike in the two functions.
  const fixtures::unique_file f = fixtures::stream_of(concat({h, repeat(1, 10)}));
  pfh_repair_report repaired, stored;
  ASSERT_EQ(pfh_repair_file(f.get(), 1, &repaired), PFH_ERR_ITEMS);
  bytes copy = h;
  const pfh_file_values v{static_cast<std::uint32_t>(h.size() + 10),
                          static_cast<std::uint16_t>(h.size()), 10};
  ASSERT_EQ(pfh_store_values(copy.data(), copy.size(), &v, 1, &stored), PFH_ERR_ITEMS);
  EXPECT_EQ(std::memcmp(stored.item_status, repaired.item_status, sizeof stored.item_status), 0);
  EXPECT_EQ(stored.total, repaired.total);
  // This call returns the sum itself, not a status, and must reach the same sum on the file whose
  // repair has just failed.
  EXPECT_EQ(pfh_fix_header_at(f.get(), 1), repaired.total);

  bytes whole = five_item_header();
  // An offset one byte past the end of the header is the smallest that is refused; the earlier
  // test stores with an offset equal to the length.
  const pfh_file_values past{1, static_cast<std::uint16_t>(whole.size() + 1), 0};
  EXPECT_EQ(pfh::store_values(whole, past, 1), PFH_ERR_ARGUMENT);
  EXPECT_EQ(whole, five_item_header());
  EXPECT_EQ(pfh_store_values(nullptr, 0, &values, 1, nullptr), PFH_ERR_ARGUMENT);
  EXPECT_EQ(pfh_store_values(whole.data(), whole.size(), nullptr, 1, nullptr), PFH_ERR_ARGUMENT);
}

}  // namespace
