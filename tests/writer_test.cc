/*
 * Checks the bytes pfh::write_header puts on a stream, and the 0 or -1 it returns. Most cases
 * start from a cleared descriptor, change some fields, write it to a temporary stream and compare
 * what arrived with a header assembled from the item lists below. An item is a two-byte id, a
 * one-byte length and the data, so each costs three bytes plus its data, and the expected lengths
 * follow from that. Other cases read headers back through the library's readers, or write to
 * streams that refuse some or all of the data.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include <pfh/pfh.hpp>
#include "item_model.h"

using fixtures::bytes;
using fixtures::concat;
using fixtures::header_from;
using fixtures::item;
using fixtures::kExpiry;
using fixtures::kLong300;
using fixtures::kPriority;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// Everything the stream received, from offset 0 to its end.
bytes contents(std::FILE* f) {
  // Bytes may still sit in the stream's buffer, so they are pushed out before the size is
  // measured. Reading moves the position to the end, so a caller interested in where the writer
  // stopped has to call ftell first.
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::rewind(f);
  bytes out(static_cast<std::size_t>(size));
  // An empty stream skips the read. Otherwise the result shrinks to what fread delivered, so a
  // short read shows up as a length mismatch and not as trailing zeros.
  if (size > 0) out.resize(std::fread(out.data(), 1, out.size(), f));
  return out;
}

bytes written(const pfh_descriptor& d) {
  auto f = fixtures::stream_of({});
  // A failed write is recorded without stopping, since gtest's ASSERT macros can't be used in a
  // function that returns a value. The byte comparison in the caller still runs.
  EXPECT_EQ(pfh::write_header(d, f.get()), 0);
  return contents(f.get());
}

// The descriptor starts uninitialised, so its field values come from pfh_clear_descriptor and the
// tests built on it depend on that call covering them all.
pfh_descriptor cleared() {
  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  return d;
}

// The items a cleared descriptor gives, in their order; a case swaps in its own values.
std::vector<bytes> mandatory(const bytes& name = text("        "),
                             const bytes& extension = text("   ")) {
  // The order is the one expected on disk and is not numeric: 0x12 sits between 0x06 and 0x07. The
  // items take 75 bytes; with the two magic bytes and the three-byte terminator the header is 80.
  return {
      item(0x01, le32(0)), item(0x02, name),    item(0x03, extension), item(0x04, le32(0)),
      item(0x05, le32(0)), item(0x06, le32(0)), item(0x12, le32(0)),   item(0x07, {0}),
      item(0x08, {0}),     item(0x09, le16(0)), item(0x0A, le16(0)),   item(0x0B, le16(0)),
  };
}

// The group appears as a whole as soon as one of its members or a later optional item is set. With
// empty source and destination it adds 46 bytes (3 + 9 + 4 + 3 + 9 + 7 + 7 + 4), which gives the
// 126 used in the lengths below.
std::vector<bytes> extended(const bytes& source = {}, const bytes& destination = {},
                            std::uint32_t expiry = 0, std::uint8_t priority = 0) {
  return {
      item(0x10, source),       item(0x11, text("      ")), item(0x13, {0}),
      item(0x14, destination),  item(0x15, text("      ")), item(0x16, le32(0)),
      item(0x17, le32(expiry)), item(0x18, {priority}),
  };
}

// Appends the groups in argument order without framing them, so header_from is applied once to the
// combined list and order mistakes stay visible.
std::vector<bytes> joined(std::vector<std::vector<bytes>> groups) {
  std::vector<bytes> out;
  for (auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

// One row of the layout table: a change to a cleared descriptor and the header it must produce.
struct layout_case {
  const char* name;
  // Runs before the write, and the descriptor holds plain pointers, so whatever this stores must
  // outlive the call. The rows use string literals and namespace-level constants for that reason.
  std::function<void(pfh_descriptor&)> fill;
  bytes expected;
  std::size_t length;  // stated separately, so that a builder slip shows too
};

// gtest finds this overload through the type's namespace and prints the row's name in failure
// messages in place of a dump of the struct.
void PrintTo(const layout_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<layout_case> layout_cases() {
  // The first row spells out all 80 bytes by hand, which ties the item and header builders used by
  // the later rows to a literal layout. The 255 limit in the last rows comes from the one-byte
  // length: a 300-character title gives 126 + 3 + 255 = 384 bytes, and a cut source and
  // destination give 126 + 510 = 636.
  return {
      {"cleared descriptor", [](pfh_descriptor&) {},
       concat({{0xAA, 0x55},
               {0x01, 0x00, 0x04, 0, 0, 0, 0},
               {0x02, 0x00, 0x08, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
               {0x03, 0x00, 0x03, ' ', ' ', ' '},
               {0x04, 0x00, 0x04, 0, 0, 0, 0},
               {0x05, 0x00, 0x04, 0, 0, 0, 0},
               {0x06, 0x00, 0x04, 0, 0, 0, 0},
               {0x12, 0x00, 0x04, 0, 0, 0, 0},
               {0x07, 0x00, 0x01, 0},
               {0x08, 0x00, 0x01, 0},
               {0x09, 0x00, 0x02, 0, 0},
               {0x0A, 0x00, 0x02, 0, 0},
               {0x0B, 0x00, 0x02, 0, 0},
               {0x00, 0x00, 0x00}}),
       80},
      {"numbers are little-endian",
       [](pfh_descriptor& d) {
         // Bytes within each number differ, so a swapped order can't pass: 0x11223344 has to
         // arrive as 44 33 22 11. Checksums and body offset are expected exactly as given, not
         // computed from the header.
         d.file_number = 0x11223344;
         d.file_size = 0x55667788;
         d.create_time = 0x99AABBCC;
         d.last_modified_time = 0xDDEEFF01;
         d.upload_time = 0x02030405;
         d.file_type = 0xF1;
         d.body_checksum = 0x1234;
         d.header_checksum = 0xABCD;
         d.body_offset = 0x0102;
       },
       header_from({item(0x01, le32(0x11223344)), item(0x02, text("        ")),
                    item(0x03, text("   ")), item(0x04, le32(0x55667788)),
                    item(0x05, le32(0x99AABBCC)), item(0x06, le32(0xDDEEFF01)),
                    item(0x12, le32(0x02030405)), item(0x07, {0}), item(0x08, {0xF1}),
                    item(0x09, le16(0x1234)), item(0x0A, le16(0xABCD)), item(0x0B, le16(0x0102))}),
       80},
      {"5-character source", [](pfh_descriptor& d) { d.source = "G4ABC"; },
       header_from(joined({mandatory(), extended(text("G4ABC"))})), 131},
      {"only a title brings in the extended group", [](pfh_descriptor& d) { d.title = "Hello"; },
       header_from(joined({mandatory(), extended(), {item(0x22, text("Hello"))}})), 134},
      {"an empty title is present", [](pfh_descriptor& d) { d.title = ""; },
       header_from(joined({mandatory(), extended(), {item(0x22, {})}})), 129},
      {"only a priority", [](pfh_descriptor& d) { d.priority = &kPriority; },
       header_from(joined({mandatory(), extended({}, {}, 0, 3)})), 126},
      {"every field set", [](pfh_descriptor& d) { d = fixtures::every_field_descriptor(); },
       header_from(
           joined({mandatory(text("ABCDEFGH"), text("TXT")),
                   extended(text("SRC"), text("ALL"), kExpiry, kPriority),
                   {item(0x19, {0x7E}), item(0x20, {'B'}), item(0x21, text("bid")),
                    item(0x24, text("desc")), item(0x25, text("ci")), item(0x26, text("user.txt")),
                    item(0x22, text("title")), item(0x23, text("kw"))}})),
       80 + 46 + 6 + 4 + 4 + 6 + 7 + 5 + 11 + 8 + 5},
      {"9-character name is cut to 8", [](pfh_descriptor& d) { d.file_name = "ABCDEFGHI"; },
       header_from(mandatory(text("ABCDEFGH"))), 80},
      {"short name is padded", [](pfh_descriptor& d) { d.file_name = "AB"; },
       header_from(mandatory(text("AB      "))), 80},
      {"2-character extension gets one space", [](pfh_descriptor& d) { d.file_extension = "GZ"; },
       header_from(mandatory(text("        "), text("GZ "))), 80},
      {"5-character extension is cut to 3", [](pfh_descriptor& d) { d.file_extension = "JPEGX"; },
       header_from(mandatory(text("        "), text("JPE"))), 80},
      {"300-character title is cut to 255", [](pfh_descriptor& d) { d.title = kLong300.c_str(); },
       header_from(joined({mandatory(), extended(), {item(0x22, text(kLong300.substr(0, 255)))}})),
       126 + 3 + 255},
      {"300-character source and destination are cut to 255",
       [](pfh_descriptor& d) { d.source = d.destination = kLong300.c_str(); },
       header_from(joined(
           {mandatory(), extended(text(kLong300.substr(0, 255)), text(kLong300.substr(0, 255)))})),
       126 + 510},
  };
}

class WriterLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(WriterLayout, MatchesByteForByte) {
  const layout_case& c = GetParam();
  pfh_descriptor d = cleared();
  c.fill(d);
  const bytes got = written(d);
  // The size is compared with the hand-stated length before the bytes are, so an error shared by
  // the writer and the expected-header builder can still be caught.
  EXPECT_EQ(got.size(), c.length);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterLayout, ::testing::ValuesIn(layout_cases()),
                         fixtures::case_name());

// Distinct values given in declaration order land in their own items, then clearing empties them.
TEST(Writer, FieldsAreDeclaredInOrderAndClearResetsThemAll) {
  const std::uint32_t t = 9;
  const std::uint8_t b = 10;
  const std::uint8_t c = 11;
  // Positional initialisation makes the declaration order part of the test: exchanging two fields
  // of the same type would still compile but move a value to another item. Title and keywords are
  // declared before the body description, yet are expected last in the header.
  pfh_descriptor d{7,   "N", "E", 1,  2,   3,   4,   5,   6,    7,    8,  "s",
                   "d", &t,  &b,  &c, "m", "b", "t", "k", "bd", "ci", "u"};
  EXPECT_EQ(written(d), header_from({item(0x01, le32(7)),
                                     item(0x02, text("N       ")),
                                     item(0x03, text("E  ")),
                                     item(0x04, le32(1)),
                                     item(0x05, le32(2)),
                                     item(0x06, le32(3)),
                                     item(0x12, le32(4)),
                                     item(0x07, {0}),
                                     item(0x08, {5}),
                                     item(0x09, le16(6)),
                                     item(0x0A, le16(7)),
                                     item(0x0B, le16(8)),
                                     item(0x10, text("s")),
                                     item(0x11, text("      ")),
                                     item(0x13, {0}),
                                     item(0x14, text("d")),
                                     item(0x15, text("      ")),
                                     item(0x16, le32(0)),
                                     item(0x17, le32(9)),
                                     item(0x18, {10}),
                                     item(0x19, {11}),
                                     item(0x20, {'m'}),
                                     item(0x21, text("b")),
                                     item(0x24, text("bd")),
                                     item(0x25, text("ci")),
                                     item(0x26, text("u")),
                                     item(0x22, text("t")),
                                     item(0x23, text("k"))}));
  // Shrinking back to the plain 80-byte header shows that the optional pointers are null again,
  // because one left set would bring its item or the extended group back.
  pfh_clear_descriptor(&d);
  EXPECT_EQ(written(d), header_from(mandatory()));
}

// Items of a header in their order, found by walking from the magic to the terminator.
std::vector<std::pair<pfh_item_id, bytes>> walk(const std::uint8_t* h, std::size_t length) {
  // Item positions come from the model's walker. Each position points at the id, so the data
  // begins three bytes further on.
  std::vector<std::pair<pfh_item_id, bytes>> out;
  for (const model::walked_item& i : model::walk_items(h, length))
    out.emplace_back(i.id, bytes(h + i.at + 3, h + i.at + 3 + i.length));
  return out;
}

TEST(Writer, RoundTripsThroughTheLeadingReader) {
  const std::uint32_t expiry = 1700000000;
  const std::uint8_t priority = 2;
  const std::uint8_t compression = 1;
  const char message_type = 'P';
  pfh_descriptor d = cleared();
  d.file_number = 0xCAFE;
  d.file_name = "REPORT";
  d.file_extension = "TXT";
  d.file_size = 4321;
  d.create_time = 1600000000;
  d.last_modified_time = 1600000060;
  d.upload_time = 1600000120;
  d.file_type = 9;
  d.body_checksum = 0xBEEF;
  d.header_checksum = 0x1357;
  d.body_offset = 301;
  d.source = "G4ABC";
  d.destination = "ALL";
  // Optional numbers are passed by address, which lets a null pointer mean absent while a zero
  // value can still be given. The locals must live until write_header returns.
  d.expiry_time = &expiry;
  d.priority = &priority;
  d.compression_type = &compression;
  d.mbl_message_type = &message_type;
  d.bid = "BID42";
  d.title = "Weekly bulletin";
  d.keywords = "news";
  d.body_description = "plain text";
  d.compression_info = "none";
  d.user_filename = "report.txt";

  auto f = fixtures::stream_of({});
  ASSERT_EQ(pfh::write_header(d, f.get()), 0);
  // Data after the header means the reader has to find the end from the items and terminator, not
  // from the end of the stream.
  const bytes body = repeat(0x5A, 700);
  ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), f.get()), body.size());
  std::rewind(f.get());
  std::uint16_t length = 0;
  pfh::header h = pfh::read_leading(f.get(), &length);
  ASSERT_TRUE(h);

  const std::vector<std::pair<pfh_item_id, bytes>> expected = {
      {0x01, le32(0xCAFE)},
      {0x02, text("REPORT  ")},
      {0x03, text("TXT")},
      {0x04, le32(4321)},
      {0x05, le32(1600000000)},
      {0x06, le32(1600000060)},
      {0x12, le32(1600000120)},
      {0x07, {0}},
      {0x08, {9}},
      {0x09, le16(0xBEEF)},
      {0x0A, le16(0x1357)},
      {0x0B, le16(301)},
      {0x10, text("G4ABC")},
      {0x11, text("      ")},
      {0x13, {0}},
      {0x14, text("ALL")},
      {0x15, text("      ")},
      {0x16, le32(0)},
      {0x17, le32(1700000000)},
      {0x18, {2}},
      {0x19, {1}},
      {0x20, {'P'}},
      {0x21, text("BID42")},
      {0x24, text("plain text")},
      {0x25, text("none")},
      {0x26, text("report.txt")},
      {0x22, text("Weekly bulletin")},
      {0x23, text("news")},
  };
  // The body offset of 301 doesn't match this 208-byte header; it is expected to come back
  // unchanged all the same.
  EXPECT_EQ(walk(h.get(), length), expected);
  EXPECT_EQ(length, 80 + 46 + 5 + 3 + 4 + 4 + 8 + 13 + 7 + 13 + 18 + 7);
}

TEST(Writer, WritesAtTheCurrentPositionAndEndsAfterTheHeader) {
  auto f = fixtures::stream_of(repeat(0xEE, 10));
  std::fseek(f.get(), 4, SEEK_SET);
  ASSERT_EQ(pfh::write_header(cleared(), f.get()), 0);
  // The position is checked before contents moves it: 4 + 80 = 84. The six old bytes after offset
  // 4 are overwritten, so none of them remain behind the header.
  EXPECT_EQ(std::ftell(f.get()), 84);
  const bytes got = contents(f.get());
  EXPECT_EQ(got, concat({repeat(0xEE, 4), header_from(mandatory())}));
}

TEST(Writer, BackToBackHeadersReadAsADirectory) {
  pfh_descriptor a = cleared();
  a.file_number = 1;
  pfh_descriptor b = cleared();
  b.file_number = 2;
  b.title = "second";
  auto f = fixtures::stream_of({});
  ASSERT_EQ(pfh::write_header(a, f.get()), 0);
  ASSERT_EQ(pfh::write_header(b, f.get()), 0);
  std::rewind(f.get());
  std::uint16_t length = 0;
  pfh::header first = pfh::read_next(f.get(), length);
  ASSERT_TRUE(first);
  EXPECT_EQ(length, 80);
  pfh::header second = pfh::read_next(f.get(), length);
  ASSERT_TRUE(second);
  // The second header is 126 bytes plus a three-byte item head and the six characters of its
  // title. Reading it at all requires the first read to stop exactly at offset 80.
  EXPECT_EQ(length, 126 + 3 + 6);
  EXPECT_EQ(walk(second.get(), length)[0], (std::pair<pfh_item_id, bytes>{0x01, le32(2)}));
}

TEST(Writer, NoStreamGivesMinusOne) {
  EXPECT_EQ(pfh::write_header(cleared(), nullptr), -1);
}

TEST(Writer, ReadOnlyStreamGivesMinusOneAndTheFileStaysEmpty) {
  fixtures::scratch_dir dir;
  const auto path = dir / "ro.pfh";
  // Opening with "rb" doesn't create a file, so an empty one is put in place first.
  fixtures::write_file(path, {});
  {
    fixtures::unique_file f(std::fopen(path.string().c_str(), "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(pfh::write_header(cleared(), f.get()), -1);
  }
  EXPECT_TRUE(fixtures::read_file(path).empty());
}

// An error indicator left from earlier says nothing about this write, which succeeds.
TEST(Writer, StreamAlreadyInErrorIsJudgedByTheWrite) {
  fixtures::scratch_dir dir;
  const auto path = dir / "wo.pfh";
  fixtures::unique_file f(std::fopen(path.string().c_str(), "wb"));
  ASSERT_TRUE(f);
  std::fgetc(f.get());  // reading a write-only stream sets its error indicator
  if (std::ferror(f.get()) == 0) GTEST_SKIP() << "this C runtime sets no error indicator for it";
  // Checking only ferror after the write would report failure here, since the indicator was
  // already set. The result has to come from the write itself.
  EXPECT_EQ(pfh::write_header(cleared(), f.get()), 0);
  EXPECT_NE(std::ferror(f.get()), 0) << "the caller's indicator is left alone";
  // The file is read by path next, so the stream is released first in case bytes are still
  // buffered.
  f.reset();
  EXPECT_EQ(fixtures::read_file(path).size(), 80u);
}

TEST(Writer, FullDeviceGivesMinusOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fixtures::unique_file f(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(f);
  // Writes to /dev/full fail for lack of space, but 80 bytes could wait in a buffer until close.
  // Without buffering the failure occurs during the call. setvbuf has to come before other
  // operations on the stream.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  EXPECT_EQ(pfh::write_header(cleared(), f.get()), -1);
}

#if defined(__GLIBC__)
// A stream whose medium refuses, once, the write that would carry the byte at one offset and takes
// every other write: a header that lost bytes in the middle must not be reported as written even
// when its last byte went through.
struct flaky_medium {
  // Zero-based offset, counted in bytes accepted so far.
  std::size_t fail_at;
  bool failed;
  bytes received;
};

ssize_t flaky_write(void* cookie, const char* buf, std::size_t size) {
  auto* m = static_cast<flaky_medium*>(cookie);
  const std::size_t at = m->received.size();
  // The refused bytes are not added to received, so the next write starts at the same offset or
  // earlier and could cover fail_at again. The failed flag is what limits the refusal to one. With
  // fail_at 40, a write of 4 bytes starting at 38 covers 38 to 41 and is refused.
  if (!m->failed && at <= m->fail_at && m->fail_at < at + size) {
    m->failed = true;
    return -1;
  }
  m->received.insert(m->received.end(), buf, buf + size);
  return static_cast<ssize_t>(size);
}

TEST(Writer, FailureInTheMiddleOfTheHeaderGivesMinusOne) {
  // First, middle and last byte of the 80-byte cleared header.
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{40}, std::size_t{79}}) {
    // Declared before the stream so that it is destroyed after it; the stream keeps its address as
    // the cookie.
    flaky_medium m{fail_at, false, {}};
    cookie_io_functions_t io{};
    io.write = flaky_write;
    fixtures::unique_file f(fopencookie(&m, "wb", io));
    ASSERT_TRUE(f);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    EXPECT_EQ(pfh::write_header(cleared(), f.get()), -1) << "failing at " << fail_at;
    // Confirms that the planned refusal took place, so the -1 can't have come from something else.
    EXPECT_TRUE(m.failed) << "failing at " << fail_at;
  }
}

TEST(Writer, TheFlakyMediumTakesAWholeHeaderWhenItDoesNotFail) {
  // Offset 1000 lies beyond the 80-byte header, so the refusal never triggers. This control shows
  // that the -1 results above come from the refused write and not from the custom stream.
  flaky_medium m{1000, false, {}};
  cookie_io_functions_t io{};
  io.write = flaky_write;
  {
    fixtures::unique_file f(fopencookie(&m, "wb", io));
    ASSERT_TRUE(f);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    EXPECT_EQ(pfh::write_header(cleared(), f.get()), 0);
  }
  EXPECT_EQ(m.received, header_from(mandatory()));
}
#endif

}  // namespace
