// The bounded calls: measuring a header and walking its items within a size, the bounded value
// text, building a header into a caller's buffer, the status texts and the version.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"
#include "item_model.h"

using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::kId0WithData;
using fixtures::kLong300;
using fixtures::kMinimal;
using fixtures::kSmall;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// Two empty items stand before one with data: a walk taking a zero length alone for the
// terminator, whatever the id, would stop too early.
const bytes kEmptyItems = header({item(0x22, {}), item(0x7F7F, {}), item(0x23, text("k"))});

// pfh_measure_header on a copy of exactly `size` bytes, so that a read past them is caught.
pfh::measurement measure(const bytes& input, std::size_t size) {
  const bytes exact(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
  return pfh::measure_header(exact);
}

struct measure_case {
  const char* name;
  bytes input;
  pfh_status status;
  std::size_t length;  // when PFH_OK
};

// GoogleTest finds this function by the type of its argument and prints the name, where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const measure_case& c, std::ostream* os) {
  *os << c.name;
}

// The statuses part by what more input could change. A wrong magic byte is refused as soon as it
// is seen, even alone; a header that may still be completed is incomplete; one that can no longer
// end within 32767 bytes is too long. In the last case the next item starts at 32765, and even a
// three-byte terminator would end at 32768.
std::vector<measure_case> measure_cases() {
  return {
      {"minimal header", kMinimal, PFH_OK, 5},
      {"two items", kSmall, PFH_OK, kSmall.size()},
      {"id-0 item with data is stepped over", kId0WithData, PFH_OK, kId0WithData.size()},
      {"empty items", kEmptyItems, PFH_OK, kEmptyItems.size()},
      {"only the first header of two counts", concat({kSmall, kMinimal}), PFH_OK, kSmall.size()},
      {"header of 256 bytes", header_of_length(256), PFH_OK, 256},
      {"header of 32767 bytes", header_of_length(32767), PFH_OK, 32767},
      {"header of 32767 bytes with more behind it", concat({header_of_length(32767), kMinimal}),
       PFH_OK, 32767},
      {"empty input", {}, PFH_ERR_INCOMPLETE, 0},
      {"first byte of the magic", {0xAA}, PFH_ERR_INCOMPLETE, 0},
      {"magic only", {0xAA, 0x55}, PFH_ERR_INCOMPLETE, 0},
      {"item data running past the end",
       {0xAA, 0x55, 0x01, 0x00, 0xFF, 1, 2},
       PFH_ERR_INCOMPLETE,
       0},
      {"wrong first byte", {0x55, 0xAA, 0, 0, 0}, PFH_ERR_NOT_A_HEADER, 0},
      {"wrong first byte alone", {0x00}, PFH_ERR_NOT_A_HEADER, 0},
      {"wrong second byte", {0xAA, 0x54, 0, 0, 0}, PFH_ERR_NOT_A_HEADER, 0},
      {"wrong second byte alone", {0xAA, 0x56}, PFH_ERR_NOT_A_HEADER, 0},
      {"junk", repeat(0x11, 300), PFH_ERR_NOT_A_HEADER, 0},
      {"header of 32768 bytes", header_of_length(32768), PFH_ERR_TOO_LONG, 0},
      {"32767 bytes without terminator", fixtures::unterminated(32767), PFH_ERR_TOO_LONG, 0},
      {"40000 bytes without terminator", fixtures::unterminated(40000), PFH_ERR_TOO_LONG, 0},
      // Its terminator would end past 32767 bytes: no more input can make it a header.
      {"32766 bytes whose next item starts at 32765",
       concat({fixtures::unterminated(32765), {0x01}}), PFH_ERR_TOO_LONG, 0},
  };
}

// The instantiation below puts these tests in a suite named Cases/Measure, so the plain tests
// named Measure form another suite and the two may use different fixture classes.
class Measure : public ::testing::TestWithParam<measure_case> {};

TEST_P(Measure, TellsTheLengthOrWhyNot) {
  const measure_case& c = GetParam();
  const pfh::measurement m = measure(c.input, c.input.size());
  EXPECT_EQ(m.status, c.status);
  // The length is compared for PFH_OK alone; the zeros in the table's other rows are fillers.
  if (c.status == PFH_OK) {
    EXPECT_EQ(m.length, c.length);
  }
}

// The sequential reader on the same bytes returns a header when the measurement is OK, of the
// same length, and none otherwise; a header longer than 32512 bytes it finds only when the input
// ends within 32768 bytes.
TEST_P(Measure, AgreesWithTheSequentialReader) {
  const measure_case& c = GetParam();
  const pfh::measurement m = measure(c.input, c.input.size());
  // The two 32767-byte cases show both sides: alone, the input is shorter than 32768 bytes and the
  // reader finds the header; with five bytes behind it the input is 32772 bytes and the reader
  // finds none, though the measurement is still OK.
  const bool found = m.status == PFH_OK && (m.length <= 32512 || c.input.size() < 32768);
  auto f = fixtures::stream_of(c.input);
  std::uint16_t length = 0;
  const pfh::header h = pfh::read_next(f.get(), length);
  ASSERT_EQ(static_cast<bool>(h), found);
  if (h) {
    EXPECT_EQ(length, m.length);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Measure, ::testing::ValuesIn(measure_cases()),
                         fixtures::case_name());

// Every prefix of a header is incomplete, and needs no byte beyond itself to say so.
TEST(Measure, EveryPrefixOfAHeaderIsIncomplete) {
  const bytes headers[] = {kMinimal,
                           kSmall,
                           kId0WithData,
                           kEmptyItems,
                           fixtures::sample_entry(3),
                           header_of_length(1000),
                           header_of_length(32767)};
  for (const bytes& h : headers) {
    // Each size makes a fresh copy, so the cost grows with the square of the length: the
    // 32767-byte header alone copies about 537 million bytes. Think of that before adding longer
    // ones.
    for (std::size_t size = 0; size < h.size(); ++size) {
      const pfh::measurement m = measure(h, size);
      // An assertion ends the test at the first wrong cut, where an expectation could repeat the
      // failure for thousands of sizes.
      ASSERT_EQ(m.status, PFH_ERR_INCOMPLETE) << h.size() << "-byte header cut at " << size;
    }
    const pfh::measurement m = measure(h, h.size());
    EXPECT_EQ(m.status, PFH_OK);
    EXPECT_EQ(m.length, h.size());
  }
}

TEST(Measure, TheLengthOutputIsOptional) {
  EXPECT_EQ(pfh_measure_header(kSmall.data(), kSmall.size(), nullptr), PFH_OK);
  // A null pointer with size 0 counts as empty input, not as a bad argument.
  EXPECT_EQ(pfh_measure_header(nullptr, 0, nullptr), PFH_ERR_INCOMPLETE);
}

// ---------------------------------------------------------------------------------------------
// Items within a length

// An item as a literal walk of the bytes finds it.
using walked = model::walked_item;

// The expected items come from the model's own walk, so the library is not checked against itself.
// It is given whole, terminated headers here; the tests make their cuts afterwards.
std::vector<walked> walk(const bytes& h) {
  return model::walk_items(h.data(), h.size());
}

// Each header here must end with a terminator, since the lookup test below hands them to a call
// that takes no size. Among them are an item of 255 bytes, the most a length byte can tell, and
// one id given twice, for which a lookup must choose.
const std::vector<bytes>& item_headers() {
  static const std::vector<bytes> all = {kMinimal,
                                         kSmall,
                                         kId0WithData,
                                         kEmptyItems,
                                         header({item(0x22, repeat('t', 255)), item(0x01, {9})}),
                                         header({item(0x05, le32(1)), item(0x05, le32(2))}),
                                         fixtures::sample_entry(7)};
  return all;
}

TEST(ItemCursor, GivesEveryItemInOrderThenTheEnd) {
  for (const bytes& h : item_headers()) {
    const std::vector<walked> expected = walk(h);
    pfh_item_cursor cursor;
    pfh_item_cursor_init(&cursor, h.data(), h.size());
    for (const walked& w : expected) {
      pfh_item got{};
      ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_OK) << "item at " << w.at;
      EXPECT_EQ(got.id, w.id);
      EXPECT_EQ(got.length, w.length);
      // An item is two id bytes, a length byte and its data, so data starts three bytes after the
      // item. The first item is at offset 2, behind the magic, and its data at 5.
      EXPECT_EQ(got.data, h.data() + w.at + 3);
    }
    pfh_item got{};
    EXPECT_EQ(pfh_next_item(&cursor, &got), PFH_END);
    // The second call checks that the end stays the end and that the cursor does not run on past
    // the terminator.
    EXPECT_EQ(pfh_next_item(&cursor, &got), PFH_END);
  }
}

// For the cursor only an id-0 item of length 0 is the end. This one has three data bytes, so it is
// given, and id 1 after it is reached.
TEST(ItemCursor, GivesAnId0ItemWithDataLikeAnyOther) {
  pfh_item_cursor cursor;
  pfh_item_cursor_init(&cursor, kId0WithData.data(), kId0WithData.size());
  pfh_item got{};
  ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_OK);
  EXPECT_EQ(got.id, 0);
  EXPECT_EQ(got.length, 3);
  ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_OK);
  EXPECT_EQ(got.id, 1);
  EXPECT_EQ(pfh_next_item(&cursor, &got), PFH_END);
}

// Cut anywhere, a header gives the items that lie whole within the cut, then PFH_ERR_BAD_ITEM,
// again and again, with the cursor staying where it was.
TEST(ItemCursor, StopsAtAnItemRunningPastTheLength) {
  for (const bytes& h : item_headers()) {
    const std::vector<walked> items = walk(h);
    // The whole size is left out: any shorter cut takes at least the terminator's last byte, so
    // the walk must end in an error and not in PFH_END. Sizes 0 and 1, which do not even hold the
    // magic, must give the same error.
    for (std::size_t size = 0; size < h.size(); ++size) {
      const bytes exact(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(size));
      pfh_item_cursor cursor;
      pfh_item_cursor_init(&cursor, exact.data(), exact.size());
      for (const walked& w : items) {
        // An item counts only when its last byte is inside the cut: one at offset 2 with four data
        // bytes ends at 9, so it is given from size 9 on and not at size 8.
        if (w.at + 3 + w.length > size) break;
        pfh_item got{};
        ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_OK) << h.size() << " cut at " << size;
        ASSERT_EQ(got.data, exact.data() + w.at + 3);
      }
      // This copy is taken after the last whole item, so that the offset can be compared once two
      // calls have failed.
      const pfh_item_cursor before = cursor;
      pfh_item got{};
      ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_ERR_BAD_ITEM) << h.size() << " cut at " << size;
      ASSERT_EQ(pfh_next_item(&cursor, &got), PFH_ERR_BAD_ITEM);
      ASSERT_EQ(cursor.offset, before.offset);
    }
  }
}

// On a terminated header the bounded lookup answers as the unbounded one: the same item, or none
// where an id-0 item comes first.
TEST(FindItemIn, AgreesWithTheUnboundedLookup) {
  // 0x0101 has the same low byte as id 0x01, which some of the headers hold, so a lookup comparing
  // a single byte of the id would give itself away.
  std::vector<pfh_item_id> ids = {0x0000, 0x7F7F, 0xFFFF, 0x0101};
  for (pfh_item_id id = 1; id <= 0x30; ++id) ids.push_back(id);
  for (const bytes& h : item_headers()) {
    for (const pfh_item_id id : ids) {
      // The unbounded lookup starts behind the two magic bytes and returns the address of the
      // item's length byte, or null. The data therefore begins one byte after what it returns.
      const std::uint8_t* length_byte = pfh::find_item(id, h.data() + 2);
      pfh_item got{};
      const pfh_status s = pfh_find_item_in(h.data(), h.size(), id, &got);
      if (length_byte == nullptr) {
        EXPECT_EQ(s, PFH_ERR_NO_ITEM) << "id " << id;
        continue;
      }
      ASSERT_EQ(s, PFH_OK) << "id " << id;
      EXPECT_EQ(got.id, id);
      EXPECT_EQ(got.length, *length_byte);
      EXPECT_EQ(got.data, length_byte + 1);
    }
  }
}

// The lookup differs here from the cursor, which steps over the id-0 item and reaches id 1. A
// search stops at the first id-0 item whatever its length, and gives that item only when id 0 was
// asked for.
TEST(FindItemIn, AnId0ItemWithDataEndsTheSearchAndIsFoundAsId0) {
  pfh_item got{};
  EXPECT_EQ(pfh_find_item_in(kId0WithData.data(), kId0WithData.size(), 0x01, &got),
            PFH_ERR_NO_ITEM);
  ASSERT_EQ(pfh_find_item_in(kId0WithData.data(), kId0WithData.size(), 0x00, &got), PFH_OK);
  EXPECT_EQ(got.length, 3);
  EXPECT_EQ(got.data, kId0WithData.data() + 5);
}

// Cut anywhere, the lookup finds an item only when it and every item before it lie whole within
// the cut; the item that ends the search of an absent id must lie within it too.
TEST(FindItemIn, GivesBadItemWhenTheWalkRunsPastTheLength) {
  for (const bytes& h : item_headers()) {
    const std::vector<walked> items = walk(h);
    std::vector<pfh_item_id> ids = {0x0000, 0x4242};
    for (const walked& w : items) ids.push_back(w.id);
    // The uncut size is included, so each id is also looked up where the whole header can be read.
    for (std::size_t size = 0; size <= h.size(); ++size) {
      const bytes exact(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(size));
      for (const pfh_item_id id : ids) {
        // Where the search ends: the first item of this id or of id 0, else the terminator.
        std::size_t end_at = 0;
        // The model tells the status and, through end_at, the offset of the item that ended the
        // search; the checks below find the expected data and length byte from that offset.
        const pfh_status expected = model::bounded_lookup(items, h.size(), size, id, end_at);
        pfh_item got{};
        const pfh_status s = pfh_find_item_in(exact.data(), exact.size(), id, &got);
        ASSERT_EQ(s, expected) << h.size() << "-byte header cut at " << size << ", id " << id;
        if (s == PFH_OK) {
          ASSERT_EQ(got.data, exact.data() + end_at + 3);
          ASSERT_EQ(got.length, h[end_at + 2]);
        }
      }
    }
  }
}

// The highest byte of each number has its top bit set, so a sign carried upwards would show. Bytes
// 0x01 and 0x82 give 0x82 * 256 + 1 = 0x8201, and no bytes give 0.
TEST(ItemNumber, ReadsLittleEndianNumbersUpToFourBytes) {
  const struct {
    bytes data;
    pfh_status status;
    std::uint32_t value;
  } cases[] = {
      {{}, PFH_OK, 0},
      {{0x81}, PFH_OK, 0x81},
      {{0x01, 0x82}, PFH_OK, 0x8201},
      {{0x01, 0x02, 0x83}, PFH_OK, 0x830201},
      {{0x01, 0x02, 0x03, 0x84}, PFH_OK, 0x84030201},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, PFH_ERR_ITEM_TOO_LONG, 0xDEADBEEF},
      {repeat(0xFF, 255), PFH_ERR_ITEM_TOO_LONG, 0xDEADBEEF},
  };
  for (const auto& c : cases) {
    // An empty item carries a null pointer, so the number 0 must come from the length alone,
    // without a read of the data.
    const pfh_item i{0x01, static_cast<std::uint8_t>(c.data.size()),
                     c.data.empty() ? nullptr : c.data.data()};
    // The two cases that are too long expect this same value back: a refused item leaves the
    // output as it was.
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(pfh_item_number(&i, &out), c.status) << c.data.size() << " bytes";
    EXPECT_EQ(out, c.value) << c.data.size() << " bytes";
  }
}

// ---------------------------------------------------------------------------------------------
// Bounded value text

struct text_case {
  const char* name;
  pfh_item_id id;
  bytes data;
};

std::vector<text_case> text_cases() {
  bytes hundred(100);
  // The product is cut to a byte, so the values wrap: index 36 gives 252 and index 37 gives 259 -
  // 256 = 3. The listing thus meets low, high and unprintable bytes.
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i * 7);
  return {
      {"title", PFH_ITEM_TITLE, text("Weekly notes")},
      {"title of 255 characters", PFH_ITEM_TITLE, repeat('t', 255)},
      {"empty title", PFH_ITEM_TITLE, {}},
      {"upload time", PFH_ITEM_UPLOAD_TIME, le32(1234567890)},
      {"listing of an unknown id", 0x7F7F, hundred},
      {"data length error", PFH_ITEM_FILE_SIZE, le16(7)},
      {"file number", PFH_ITEM_FILE_NUMBER, le32(0x1234)},
  };
}

// Like snprintf: whatever the buffer's size, the text is cut to fit, terminated, never written
// past the size, and its whole length is returned.
TEST(FormatItemN, CutsTheTextToTheBufferAndTellsItsWholeLength) {
  constexpr char kCanary = '\x5A';
  // The guard bytes lie behind the size that is told to the call, so a write past it lands in
  // memory the test owns and shows as a changed canary.
  constexpr std::size_t kGuard = 32;
  for (const text_case& c : text_cases()) {
    const bytes data = c.data;  // of its exact size, so that a read past it is caught
    const std::uint8_t length = static_cast<std::uint8_t>(data.size());
    const std::uint8_t* d = data.empty() ? nullptr : data.data();
    char whole[PFH_FORMAT_BUFFER_SIZE];
    pfh_format_item(c.id, length, d, whole);
    const std::string expected = whole;
    // Strictly less, because the terminating zero needs a place in the buffer too.
    ASSERT_LT(expected.size(), std::size_t{PFH_FORMAT_BUFFER_SIZE}) << c.name;

    // A null buffer with size 0 is the way to ask for the length before allocating.
    EXPECT_EQ(pfh_format_item_n(c.id, length, d, nullptr, 0), expected.size()) << c.name;
    for (std::size_t size = 0; size <= PFH_FORMAT_BUFFER_SIZE + 1; ++size) {
      std::vector<char> out(size + kGuard, kCanary);
      ASSERT_EQ(pfh_format_item_n(c.id, length, d, out.data(), size), expected.size())
          << c.name << ", buffer of " << size;
      for (std::size_t i = size; i < out.size(); ++i)
        ASSERT_EQ(out[i], kCanary) << c.name << ", buffer of " << size << ", written at " << i;
      // With size 0 there is no room even for the terminating zero, and size - 1 below would wrap
      // to a huge number.
      if (size == 0) continue;
      // One byte goes to the terminating zero: a text of 10 characters in a buffer of 4 keeps 3,
      // and in a buffer of 11 or more keeps all 10.
      const std::size_t kept = std::min(expected.size(), size - 1);
      ASSERT_EQ(std::string(out.data(), kept), expected.substr(0, kept))
          << c.name << ", buffer of " << size;
      ASSERT_EQ(out[kept], '\0') << c.name << ", buffer of " << size;
    }
    EXPECT_EQ(pfh::format_item(c.id, length, d), expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Building a header into a buffer

struct build_case {
  const char* name;
  pfh_descriptor descriptor;
};

std::vector<build_case> build_cases() {
  pfh_descriptor every = fixtures::every_field_descriptor();
  every.file_number = 0x11223344;
  every.file_size = 0x55667788;
  every.create_time = 1;
  every.last_modified_time = 2;
  every.upload_time = 3;
  every.file_type = 4;
  every.body_checksum = 0x1234;
  every.header_checksum = 0xABCD;
  every.body_offset = 300;
  every.compression_info = "";  // an empty text is written too

  pfh_descriptor longest = every;
  // The descriptor holds plain pointers, so the strings must outlive it; kLong300 lives at
  // namespace scope and outlasts the returned cases.
  longest.file_name = longest.file_extension = kLong300.c_str();
  longest.source = longest.destination = longest.bid = longest.title = longest.keywords =
      longest.body_description = longest.compression_info = longest.user_filename =
          kLong300.c_str();

  pfh_descriptor title_only = pfh::cleared_descriptor();
  title_only.title = kLong300.c_str();

  // The longest descriptor must stay last, because the test of the size bound takes it with
  // back().
  return {{"cleared", pfh::cleared_descriptor()},
          {"every field set", every},
          {"300-character title", title_only},
          {"every text of 300 characters", longest}};
}

bytes written(const pfh_descriptor& d) {
  auto f = fixtures::stream_of({});
  // An expectation is used because GoogleTest's assertions return without a value and so do not
  // compile in a function that returns bytes.
  EXPECT_EQ(pfh::write_header(d, f.get()), 0);
  // A stream that was just written must be flushed or repositioned before it is read. The end
  // position then gives the size, and the rewind brings the reading back to the start.
  std::fflush(f.get());
  std::fseek(f.get(), 0, SEEK_END);
  bytes out(static_cast<std::size_t>(std::ftell(f.get())));
  std::rewind(f.get());
  // The result shrinks to what was really read, so a short read shows as a wrong length and not as
  // trailing zeros.
  out.resize(std::fread(out.data(), 1, out.size(), f.get()));
  return out;
}

TEST(BuildHeader, BuildsWhatTheWriterWrites) {
  for (const build_case& c : build_cases()) {
    const bytes expected = written(c.descriptor);
    // The buffer has exactly the header's size, so a builder that asks for a spare byte fails
    // here.
    bytes out(expected.size());
    std::size_t length = 0;
    ASSERT_EQ(pfh_build_header(&c.descriptor, out.data(), out.size(), &length), PFH_OK) << c.name;
    EXPECT_EQ(length, expected.size()) << c.name;
    EXPECT_EQ(out, expected) << c.name;
  }
}

// Below the header's length nothing is written and the needed length is told; from it on the
// header is written and nothing past it.
TEST(BuildHeader, TellsTheLengthAndLeavesATooSmallBufferUntouched) {
  constexpr std::uint8_t kCanary = 0xC3;
  for (const build_case& c : build_cases()) {
    const bytes expected = written(c.descriptor);
    // The sizes run from nothing to one byte more than needed. The needed length must be told at
    // each of them, also at size 0, where the buffer is null.
    for (std::size_t size = 0; size <= expected.size() + 1; ++size) {
      bytes out(expected.size() + 8, kCanary);
      std::size_t length = 0;
      const pfh_status s =
          pfh_build_header(&c.descriptor, size == 0 ? nullptr : out.data(), size, &length);
      ASSERT_EQ(length, expected.size()) << c.name << ", buffer of " << size;
      if (size < expected.size()) {
        ASSERT_EQ(s, PFH_ERR_BUFFER_TOO_SMALL) << c.name << ", buffer of " << size;
        ASSERT_EQ(out, bytes(out.size(), kCanary)) << c.name << ", buffer of " << size;
      } else {
        ASSERT_EQ(s, PFH_OK) << c.name << ", buffer of " << size;
        ASSERT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        // At the largest size one of these eight bytes is within the buffer the call was given,
        // and it too must stay untouched: the call does not fill up what it does not need.
        ASSERT_EQ(bytes(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end()),
                  bytes(8, kCanary));
      }
    }
  }
}

TEST(BuildHeader, RefusesMissingArguments) {
  const pfh_descriptor d = pfh::cleared_descriptor();
  bytes out(PFH_MAX_WRITTEN_HEADER_SIZE, 0xC3);
  // 77 shows that a refused call leaves the length alone. Unlike in pfh_measure_header, the length
  // output is required here, and leaving it out must not write the header either.
  std::size_t length = 77;
  EXPECT_EQ(pfh_build_header(nullptr, out.data(), out.size(), &length), PFH_ERR_ARGUMENT);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(pfh_build_header(&d, out.data(), out.size(), nullptr), PFH_ERR_ARGUMENT);
  EXPECT_EQ(out, bytes(PFH_MAX_WRITTEN_HEADER_SIZE, 0xC3));
}

// The largest header any descriptor gives takes the documented bound, not a byte less or more.
TEST(BuildHeader, TheLargestDescriptorFillsTheBoundExactly) {
  // A length byte can tell at most 255, so texts of 300 characters are more than any item can
  // hold, and longer ones could not make the header grow.
  const pfh_descriptor longest = build_cases().back().descriptor;
  bytes out(PFH_MAX_WRITTEN_HEADER_SIZE);
  std::size_t length = 0;
  ASSERT_EQ(pfh_build_header(&longest, out.data(), out.size(), &length), PFH_OK);
  EXPECT_EQ(length, std::size_t{PFH_MAX_WRITTEN_HEADER_SIZE});
  // Measuring the result shows that the terminator ends on the buffer's last byte, so the bound
  // holds a whole header and nothing else.
  EXPECT_EQ(pfh::measure_header(out).length, length);
  EXPECT_EQ(pfh::build_header(longest), out);
}

// ---------------------------------------------------------------------------------------------
// Status texts

TEST(StatusText, NamesEveryStatus) {
  // The list is kept by hand: a new status is checked only once it is added here.
  const pfh_status all[] = {
      PFH_OK,
      PFH_ERR_NO_ITEM,
      PFH_ERR_ITEM_TOO_SHORT,
      PFH_ERR_NO_UPLOAD_TIME,
      PFH_ERR_NO_FILE_NUMBER,
      PFH_END,
      PFH_ERR_NOT_A_HEADER,
      PFH_ERR_INCOMPLETE,
      PFH_ERR_TOO_LONG,
      PFH_ERR_BAD_ITEM,
      PFH_ERR_BUFFER_TOO_SMALL,
      PFH_ERR_NO_MEMORY,
      PFH_ERR_READ,
      PFH_ERR_WRITE,
      PFH_ERR_NOT_SEEKABLE,
      PFH_ERR_ARGUMENT,
      PFH_ERR_ITEMS,
      PFH_ERR_ITEM_TOO_LONG,
  };
  std::set<std::string> texts;
  for (const pfh_status s : all) {
    const char* t = pfh_status_text(s);
    // This has to be an assertion, since building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(t, nullptr) << s;
    EXPECT_NE(std::string(t), "") << s;
    EXPECT_NE(std::string(t), "unknown status") << s;
    // The insertion reports false when the text is already in the set, which is how two statuses
    // sharing one text are found.
    EXPECT_TRUE(texts.insert(t).second) << "the text of " << s << " is another's: " << t;
  }
}

TEST(StatusText, NamesARepairsSumOfItemStatuses) {
  // These sums have no names of their own, yet each from -3 down to -12 must have a text; the next
  // test starts at -13, the first value below them.
  for (int sum = -3; sum >= -12; --sum) {
    const char* t = pfh_status_text(sum);
    ASSERT_NE(t, nullptr) << sum;
    EXPECT_NE(std::string(t), "") << sum;
    EXPECT_NE(std::string(t), "unknown status") << sum;
  }
}

TEST(StatusText, AnUnknownValueIsUnknown) {
  // INT_MIN and INT_MAX are there because a lookup that uses the value as an index, or negates it,
  // would go wrong at the ends of the range first.
  for (const int s : {-13, 2, 129, 200, 214, 1000, INT_MIN, INT_MAX}) {
    EXPECT_STREQ(pfh_status_text(s), "unknown status") << s;
  }
}

TEST(Version, TheStringIsTheNumbersVersion) {
  // The macros are fixed when this test is compiled, while the calls answer from the library it is
  // linked with, so a header and a library of different versions do not pass.
  EXPECT_STREQ(pfh_version_string(), PFH_VERSION_STRING);
  EXPECT_EQ(pfh_version(), unsigned{PFH_VERSION_NUMBER});
  // The major number is written out, so raising it means changing this line as well.
  EXPECT_EQ(PFH_VERSION_MAJOR, 1);
}

}  // namespace

// A leading header describes its file only when its size item gives the file's size and a body
// follows; a directory file's first entry gives another file's size.
TEST(DescribesFile, TheSizeItemMustGiveTheFileSizeWithABody) {
  const bytes with_size = header({item(PFH_ITEM_FILE_SIZE, le32(100))});
  const bytes narrow = header({item(PFH_ITEM_FILE_SIZE, {100})});
  // The value would still be 100, but five bytes are more than a number may have, so the item
  // gives no size.
  const bytes wide = header({item(PFH_ITEM_FILE_SIZE, {100, 0, 0, 0, 0})});
  const bytes none = header({item(PFH_ITEM_FILE_NUMBER, le32(100))});
  const bytes zero_size = header({item(PFH_ITEM_FILE_SIZE, le32(0))});
  const struct {
    const char* name;
    // The reference may bind a header built inside the table: brace initialisation keeps such a
    // temporary alive as long as the array.
    const bytes& h;
    // Adding 2^32 to 100 leaves the low 32 bits equal to the item's number, so a comparison cut to
    // 32 bits would wrongly match.
    std::uint64_t file_size;
    int expected;
  } cases[] = {
      {"size given", with_size, 100, 1},
      {"a byte more", with_size, 101, 0},
      {"a byte less", with_size, 99, 0},
      {"beyond 32 bits", with_size, (std::uint64_t{1} << 32) + 100, 0},
      {"one-byte item", narrow, 100, 1},
      {"item wider than a number", wide, 100, 0},
      {"no size item", none, 100, 0},
      {"only the header", zero_size, 0, 0},
      {"the header's own length, no body", header({item(PFH_ITEM_FILE_SIZE, le32(12))}), 12, 0},
      {"a byte of body", header({item(PFH_ITEM_FILE_SIZE, le32(13))}), 13, 1},
  };
  // A header with one four-byte size item takes 2 + 7 + 3 = 12 bytes. A file of 12 bytes therefore
  // has no body, though its size matches, and one of 13 bytes has a body of one byte.
  for (const auto& c : cases)
    EXPECT_EQ(pfh_describes_file(c.h.data(), c.h.size(), c.file_size), c.expected) << c.name;
}

// A directory file's first entry describes another file and another header follows it at once;
// a file whose header describes it, or whose stale header is followed by a plain body, is one file.
TEST(IsDirectoryFile, TheHeaderDoesNotDescribeTheFileAndAHeaderFollows) {
  const bytes first = header({item(PFH_ITEM_FILE_SIZE, le32(100))});
  const bytes second = header({item(PFH_ITEM_FILE_NUMBER, le32(2))});
  const bytes plain = text("plain body");
  // Without the last byte of its terminator this is only the start of a header, and that must not
  // count as a header following.
  const bytes cut(second.begin(), second.end() - 1);
  const struct {
    const char* name;
    std::uint64_t file_size;
    const bytes& after;
    int expected;
  } cases[] = {
      {"a header follows, the size is another file's", 50, second, 1},
      {"a header follows, the size is the file's own", 100, second, 0},
      {"a plain body, the size stale", 50, plain, 0},
      {"a cut header follows", 50, cut, 0},
      {"nothing follows", 12, {}, 0},
  };
  // The bytes behind the header are handed over as a buffer of their own, so they need not lie
  // next to the header in memory.
  for (const auto& c : cases)
    EXPECT_EQ(pfh_is_directory_file(first.data(), first.size(), c.file_size, c.after.data(),
                                    c.after.size()),
              c.expected)
        << c.name;
}
