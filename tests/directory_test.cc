// The directory reader: in splitter mode record for record what the sequential reader's loop
// gives, in searching mode every header however junk surrounds it, on files and pipes, whatever
// its buffer size, with the end and errors repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"
#include "unreadable_medium.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <thread>
#endif

using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::kId0WithData;
using fixtures::kMinimal;
using fixtures::kSmall;
using fixtures::repeat;
using fixtures::unterminated;

namespace {

// The buffer sizes every comparison runs with: the smallest, one that is no multiple of 256, the
// default; a smaller request is raised to the smallest.
const std::size_t kBufferSizes[] = {PFH_DIRECTORY_MIN_BUFFER, 100003, 0, 1};

struct record {
  pfh_record_kind kind;
  std::uint64_t offset;
  std::size_t length;
  bytes header;  // a header's bytes; empty otherwise
  pfh_status status;
};

bool operator==(const record& a, const record& b) {
  return a.kind == b.kind && a.offset == b.offset && a.length == b.length && a.header == b.header &&
         a.status == b.status;
}

std::ostream& operator<<(std::ostream& os, const record& r) {
  static const char* const kKinds[] = {"header", "skipped", "end", "error"};
  os << kKinds[r.kind] << " at " << r.offset << " of " << r.length;
  if (r.status != PFH_OK) os << " (" << pfh_status_text(r.status) << ")";
  return os;
}

record header_record(std::uint64_t offset, const bytes& h) {
  return {PFH_RECORD_HEADER, offset, h.size(), h, PFH_OK};
}
record skipped_record(std::uint64_t offset, std::size_t count) {
  return {PFH_RECORD_SKIPPED, offset, count, {}, PFH_OK};
}
record end_record(std::uint64_t offset) {
  return {PFH_RECORD_END, offset, 0, {}, PFH_OK};
}

record from(const pfh_record& r) {
  record out{r.kind, r.offset, r.length, {}, r.status};
  if (r.kind == PFH_RECORD_HEADER && r.header != nullptr)
    out.header.assign(r.header, r.header + r.length);
  return out;
}

// Every record of the stream up to the end or an error, that one included.
std::vector<record> read_all(std::FILE* f, pfh_resume resume, std::size_t buffer_size,
                             std::size_t most = 1000000) {
  std::vector<record> out;
  const pfh::directory d = pfh::open_directory(f, resume, buffer_size);
  EXPECT_TRUE(d);
  if (!d) return out;
  for (;;) {
    pfh_record r;
    const pfh_record_kind kind = pfh_directory_next(d.get(), &r);
    EXPECT_EQ(kind, r.kind);
    EXPECT_EQ(r.header != nullptr, r.kind == PFH_RECORD_HEADER);
    out.push_back(from(r));
    if (kind == PFH_RECORD_END || kind == PFH_RECORD_ERROR) break;
    if (out.size() > most) {
      ADD_FAILURE() << "no end after " << most << " records";
      break;
    }
  }
  return out;
}

std::vector<record> read_all(const bytes& input, pfh_resume resume, std::size_t buffer_size) {
  auto f = fixtures::stream_of(input);
  return read_all(f.get(), resume, buffer_size, input.size() + 1);
}

// What a caller of pfh_read_next sees in the splitter's loop: the headers, and one skipped run
// for each call that returned none after consuming bytes; the loop ends at the end-of-file
// indicator, or at a call that returned none after a read of its own failed.
std::vector<record> as_read_next(std::FILE* f, std::size_t most) {
  std::vector<record> out;
  do {
    std::clearerr(f);  // an indicator left from an earlier call tells nothing of this one
    const long before = std::ftell(f);
    std::uint16_t length = 0;
    const pfh::header h = pfh::read_next(f, length);
    const long after = std::ftell(f);
    if (h) {
      out.push_back(header_record(before, bytes(h.get(), h.get() + length)));
      continue;
    }
    if (after > before) out.push_back(skipped_record(before, after - before));
    if (std::ferror(f)) {
      out.push_back({PFH_RECORD_ERROR, static_cast<std::uint64_t>(after), 0, {}, PFH_ERR_READ});
      return out;
    }
    EXPECT_TRUE(after > before || std::feof(f)) << "a call consumed nothing at " << before;
  } while (!std::feof(f) && out.size() <= most);
  out.push_back(end_record(static_cast<std::uint64_t>(std::ftell(f))));
  return out;
}

std::vector<record> as_read_next(const bytes& input) {
  auto f = fixtures::stream_of(input);
  return as_read_next(f.get(), input.size());
}

// Whether a complete header starts at `p`, by a literal walk: the magic, items within the
// input, a terminator, at most 32767 bytes in all.
bool header_at(const bytes& in, std::size_t p, std::size_t& length) {
  if (p + 1 >= in.size() || in[p] != 0xAA || in[p + 1] != 0x55) return false;
  const std::size_t limit = std::min(in.size(), p + 32767);
  for (std::size_t q = p + 2; q + 2 < limit; q += 3 + in[q + 2]) {
    if (in[q] == 0 && in[q + 1] == 0 && in[q + 2] == 0) {
      length = q + 3 - p;
      return true;
    }
  }
  return false;
}

// Searching mode, literally: a header wherever one starts, the bytes between as one run.
std::vector<record> as_searched(const bytes& in) {
  std::vector<record> out;
  std::size_t p = 0;
  std::size_t length = 0;
  while (p < in.size()) {
    if (header_at(in, p, length)) {
      out.push_back(header_record(p, bytes(in.begin() + p, in.begin() + p + length)));
      p += length;
      continue;
    }
    const std::size_t start = p;
    do ++p;
    while (p < in.size() && !header_at(in, p, length));
    out.push_back(skipped_record(start, p - start));
  }
  out.push_back(end_record(in.size()));
  return out;
}

// The records tile the input: each starts where the one before ended, the end at its length, a
// header holds the input's bytes, and no two skipped runs follow each other.
void expect_tiling(const std::vector<record>& records, const bytes& input,
                   const std::string& what) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const record& r = records[i];
    ASSERT_EQ(r.offset, at) << what << ", record " << i;
    if (r.kind == PFH_RECORD_END) {
      ASSERT_EQ(i + 1, records.size()) << what;
      ASSERT_EQ(at, input.size()) << what;
      return;
    }
    ASSERT_GT(r.length, 0u) << what << ", record " << i;
    if (r.kind == PFH_RECORD_HEADER) {
      ASSERT_TRUE(std::equal(r.header.begin(), r.header.end(), input.begin() + r.offset))
          << what << ", record " << i;
    }
    if (r.kind == PFH_RECORD_SKIPPED && i > 0) {
      ASSERT_NE(records[i - 1].kind, PFH_RECORD_SKIPPED) << what << ", record " << i;
    }
    at += r.length;
  }
  ADD_FAILURE() << what << ": no end record";
}

void expect_records(const std::vector<record>& got, const std::vector<record>& expected,
                    const std::string& what) {
  for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << what << ", record " << i;
  }
  ASSERT_EQ(got.size(), expected.size()) << what;
}

// ---------------------------------------------------------------------------------------------
// Splitter mode

struct input_case {
  const char* name;
  bytes input;
};

void PrintTo(const input_case& c, std::ostream* os) {
  *os << c.name;
}

// A long directory of realistic entries, some damaged and some long, so that headers straddle
// the end of every buffer size.
bytes long_directory() {
  std::mt19937 rng(5);
  bytes input;
  for (std::uint32_t i = 0; i < 1500; ++i) {
    bytes e = fixtures::sample_entry(i);
    if (i % 97 == 0) e[rng() % e.size()] = static_cast<std::uint8_t>(rng());
    if (i % 301 == 0) e = header_of_length(30000 + rng() % 2512);
    input.insert(input.end(), e.begin(), e.end());
  }
  return input;
}

std::vector<input_case> input_cases() {
  bytes long_headers;
  for (int i = 0; i < 12; ++i) long_headers = concat({long_headers, header_of_length(32000)});
  return {
      {"empty input", {}},
      {"minimal header", kMinimal},
      {"two back to back", concat({kSmall, kMinimal})},
      {"junk of 256 bytes then a header", concat({repeat(0x11, 256), kSmall})},
      {"a header that begins inside skipped bytes", concat({repeat(0x11, 10), kSmall})},
      {"junk shorter than a block at the end", concat({kSmall, repeat(0x11, 100)})},
      {"trailing fragment of 2 bytes", concat({kMinimal, {0xAA, 0x55}})},
      {"trailing fragment of 4 bytes", concat({kMinimal, {0xAA, 0x55, 0, 0}})},
      {"unterminated trailing header",
       concat({kSmall, bytes{0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2, 3, 4}})},
      {"item data reaching past the end", {0xAA, 0x55, 0x01, 0x00, 0xFF, 1, 2}},
      {"id-0 items with data", concat({kId0WithData, kSmall, kId0WithData})},
      {"header of 256 bytes", concat({header_of_length(256), kSmall})},
      {"header of 257 bytes", concat({header_of_length(257), kSmall})},
      {"header of 32512 bytes", concat({header_of_length(32512), kMinimal})},
      {"header of 32513 bytes with more behind it",
       concat({header_of_length(32513), repeat(0x22, 255), kMinimal})},
      {"header of 32767 bytes at the end", concat({kSmall, header_of_length(32767)})},
      {"header of 32767 bytes with more behind it", concat({header_of_length(32767), kSmall})},
      {"block of 32768 bytes without terminator", unterminated(32768)},
      {"no terminator in the first 32512 bytes", concat({unterminated(33280), kMinimal})},
      {"long unterminated block at the end", concat({kSmall, unterminated(5000)})},
      {"8 bytes of junk before 152 entries",
       concat({repeat(0x11, 8), fixtures::sample_directory(152)})},
      {"headers of 32000 bytes", long_headers},
      {"a long directory", long_directory()},
  };
}

class SplitterMode : public ::testing::TestWithParam<input_case> {};

TEST_P(SplitterMode, GivesWhatTheSequentialReaderGives) {
  const input_case& c = GetParam();
  const std::vector<record> expected = as_read_next(c.input);
  for (const std::size_t size : kBufferSizes) {
    expect_records(read_all(c.input, PFH_RESUME_AS_SPLITTER, size), expected,
                   "buffer " + std::to_string(size));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitterMode, ::testing::ValuesIn(input_cases()),
                         fixtures::case_name());

TEST(SplitterMode, AgreesWithTheSequentialReaderOnRandomDirectories) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 300; ++round) {
    const bytes input = fixtures::random_directory(rng);
    const std::vector<record> expected = as_read_next(input);
    for (const std::size_t size : kBufferSizes) {
      expect_records(read_all(input, PFH_RESUME_AS_SPLITTER, size), expected,
                     "round " + std::to_string(round) + ", buffer " + std::to_string(size));
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Searching mode

TEST_P(SplitterMode, SearchingModeFindsWhatALiteralSearchFinds) {
  const input_case& c = GetParam();
  const std::vector<record> expected = as_searched(c.input);
  for (const std::size_t size : kBufferSizes) {
    const std::vector<record> got = read_all(c.input, PFH_RESUME_SEARCHING, size);
    expect_records(got, expected, "buffer " + std::to_string(size));
    expect_tiling(got, c.input, "buffer " + std::to_string(size));
  }
}

TEST(SearchingMode, AgreesWithALiteralSearchOnRandomDirectories) {
  std::mt19937 rng(1221);
  for (int round = 0; round < 300; ++round) {
    const bytes input = fixtures::random_directory(rng);
    const std::vector<record> expected = as_searched(input);
    for (const std::size_t size : kBufferSizes) {
      const std::string what =
          "round " + std::to_string(round) + ", buffer " + std::to_string(size);
      const std::vector<record> got = read_all(input, PFH_RESUME_SEARCHING, size);
      expect_records(got, expected, what);
      expect_tiling(got, input, what);
      if (HasFatalFailure()) return;
    }
  }
}

// Junk whose magic bytes never stand in the magic's order, so that no header can start in it.
bytes harmless_junk(std::mt19937& rng, std::size_t n) {
  const std::uint8_t kinds[] = {0xAA, 0x55, 0x00, 0xFF};
  bytes out(n);
  for (std::uint8_t& b : out) b = rng() % 3 < 2 ? kinds[rng() % 4] : rng();
  for (std::size_t i = 1; i < n; ++i)
    if (out[i - 1] == 0xAA && out[i] == 0x55) out[i] = 0x56;
  return out;
}

// Headers with junk put before, between and after them: every header is found at its offset and
// each run of junk between two headers is one skipped record. Among the junk are blocks that
// start with the magic but hold no terminator within 32767 bytes, and at the very end the start
// of a header that the input cuts off.
TEST(SearchingMode, FindsEveryHeaderAroundJunk) {
  std::mt19937 rng(77);
  for (int round = 0; round < 200; ++round) {
    bytes input;
    std::vector<record> expected;
    const auto add_junk = [&](const bytes& j) {
      if (j.empty()) return;
      if (!expected.empty() && expected.back().kind == PFH_RECORD_SKIPPED) {
        expected.back().length += j.size();
      } else {
        expected.push_back(skipped_record(input.size(), j.size()));
      }
      input.insert(input.end(), j.begin(), j.end());
    };
    const auto add_junk_at_random = [&] {
      switch (rng() % 6) {
        case 0:
          add_junk(harmless_junk(rng, 1 + rng() % 300));
          break;
        case 1:
          add_junk(unterminated(32767 + rng() % 2000));
          break;
        case 2:
          add_junk(harmless_junk(rng, 1 + rng() % 5));
          break;
        default:
          break;  // none here
      }
    };
    const int headers = std::uniform_int_distribution<int>(0, 40)(rng);
    add_junk_at_random();
    for (int i = 0; i < headers; ++i) {
      bytes h;
      switch (rng() % 8) {
        case 0: {
          const std::size_t length = 5 + rng() % 3000;
          h = length == 6 || length == 7 ? kMinimal : header_of_length(length);
          break;
        }
        case 1:
          h = header_of_length(32000 + rng() % 768);
          break;
        case 2:
          h = kId0WithData;
          break;
        default:
          h = fixtures::sample_entry(static_cast<std::uint32_t>(rng()));
      }
      expected.push_back(header_record(input.size(), h));
      input.insert(input.end(), h.begin(), h.end());
      add_junk_at_random();
    }
    if (rng() % 3 == 0) {
      const bytes h = header_of_length(400);
      add_junk(bytes(h.begin(), h.begin() + 1 + rng() % (h.size() - 1)));
    }
    expected.push_back(end_record(input.size()));

    for (const std::size_t size : kBufferSizes) {
      const std::string what =
          "round " + std::to_string(round) + ", buffer " + std::to_string(size);
      const std::vector<record> got = read_all(input, PFH_RESUME_SEARCHING, size);
      expect_records(got, expected, what);
      expect_tiling(got, input, what);
      if (HasFatalFailure()) return;
    }
  }
}

// Headers back to back that the sequential reader finds give the same records in both modes.
TEST(SearchingMode, WithoutJunkBothModesAgree) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    bytes input;
    const int headers = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < headers; ++i) {
      const bytes h = rng() % 10 == 0 ? header_of_length(257 + rng() % 32256)
                                      : fixtures::sample_entry(static_cast<std::uint32_t>(rng()));
      input.insert(input.end(), h.begin(), h.end());
    }
    if (rng() % 2 == 0) input = concat({input, header_of_length(32767)});
    const std::vector<record> splitter = read_all(input, PFH_RESUME_AS_SPLITTER, 0);
    for (const record& r : splitter) ASSERT_NE(r.kind, PFH_RECORD_SKIPPED) << "round " << round;
    expect_records(read_all(input, PFH_RESUME_SEARCHING, 0), splitter,
                   "round " + std::to_string(round));
  }
}

// After 8 bytes of junk the sequential reader's blocks of 256 bytes find a header only where one
// happens to start on a block's first byte; searching finds them all.
TEST(SearchingMode, FindsEveryEntryAfterEightBytesOfJunk) {
  const bytes directory = fixtures::sample_directory(152);
  const bytes input = concat({repeat(0x11, 8), directory});
  const std::vector<record> got = read_all(input, PFH_RESUME_SEARCHING, 0);
  ASSERT_EQ(got.size(), 1u + 152u + 1u);
  EXPECT_EQ(got.front(), skipped_record(0, 8));
  std::uint64_t at = 8;
  for (std::uint32_t i = 0; i < 152; ++i) {
    const bytes e = fixtures::sample_entry(i);
    EXPECT_EQ(got[1 + i], header_record(at, e)) << "entry " << i;
    at += e.size();
  }
  EXPECT_EQ(got.back(), end_record(input.size()));

  const std::vector<record> splitter = read_all(input, PFH_RESUME_AS_SPLITTER, 0);
  expect_records(splitter, as_read_next(input), "splitter mode");
  EXPECT_LT(std::count_if(splitter.begin(), splitter.end(),
                          [](const record& r) { return r.kind == PFH_RECORD_HEADER; }),
            152);
}

// ---------------------------------------------------------------------------------------------
// Walking ahead: the reader steps over as many items as the header before had, and takes the
// length found only when no terminator came earlier and the end lies within a header's reach.

// A header of `count` items of `id` and `data`.
bytes header_of_items(std::size_t count, std::uint16_t id, const bytes& data) {
  return fixtures::header_from(std::vector<bytes>(count, item(id, data)));
}

std::vector<input_case> walk_ahead_cases() {
  // Enough headers behind each case that the walk ahead has room for its lanes.
  const bytes behind = fixtures::sample_directory(200);
  // As many items as the header before, of 255 bytes each: their terminator lies past 65536.
  const bytes far = header_of_items(300, 0x7F7F, repeat(0x41, 255));
  // Headers of four items, then one of one item: four steps pass its terminator, and the two items
  // of length 0 after it end on three zero bytes.
  bytes fewer;
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 40; ++k) fewer = concat({fewer, header_of_items(4, 0x0101, {0x42})});
    fewer = concat({fewer,
                    header_of_items(1, 0x0101, {0x42}),
                    {0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}});
  }
  // For each count of items from 4 to 9 and each smaller count: headers of as many items, then
  // one of fewer items, whose terminator the steps pass at each place of their groups of four
  // (and after them), with items of length 0 after it up to three zero bytes where the steps end;
  // filler up to 256 bytes from the junk's start, where the splitter's reader starts again.
  bytes passed;
  for (std::size_t steps = 4; steps <= 9; ++steps) {
    for (std::size_t fewer_items = 0; fewer_items < steps; ++fewer_items) {
      for (int k = 0; k < 40; ++k)
        passed = concat({passed, header_of_items(steps, 0x0101, {0x42})});
      bytes junk;
      for (std::size_t k = fewer_items + 1; k < steps; ++k)
        junk = concat({junk, {0x01, 0x01, 0x00}});
      junk = concat({junk, {0x00, 0x00, 0x00}});
      junk.resize(256, 0x11);
      passed = concat({passed, header_of_items(fewer_items, 0x0101, {0x42}), junk});
    }
  }
  bytes changing;
  for (std::size_t i = 0; i < 60; ++i)
    changing = concat({changing, header_of_items(1 + i % 7 / 2, 0x0102, {0x42})});
  bytes stray_magic;
  for (std::uint32_t i = 0; i < 200; ++i)
    stray_magic = concat({stray_magic, header({item(0x01, fixtures::le32(i)),
                                               item(0x02, {0xAA, 0x55, 0x01, 0x00, 0x00}),
                                               item(0x03, repeat(0xAA, 1 + i % 9))})});
  return {
      {"as many items as before reaching past any header's end",
       concat({header_of_items(300, 0x0101, {}), far, behind})},
      {"fewer items than before, then junk ending on three zero bytes", concat({fewer, behind})},
      {"a terminator passed at each place of the steps", concat({passed, behind})},
      {"items of length 0 with ids",
       concat({header_of_items(40, 0x0100, {}), behind, header_of_items(40, 0x0001, {}), behind})},
      {"item counts changing from header to header", concat({changing, behind, changing})},
      {"magic bytes within headers' data", concat({stray_magic, behind})},
  };
}

class WalkAhead : public ::testing::TestWithParam<input_case> {};

TEST_P(WalkAhead, GivesTheRecordsOfBothModes) {
  const input_case& c = GetParam();
  const std::vector<record> splitter = as_read_next(c.input);
  const std::vector<record> searched = as_searched(c.input);
  for (const std::size_t size : kBufferSizes) {
    expect_records(read_all(c.input, PFH_RESUME_AS_SPLITTER, size), splitter,
                   "splitter mode, buffer " + std::to_string(size));
    expect_records(read_all(c.input, PFH_RESUME_SEARCHING, size), searched,
                   "searching mode, buffer " + std::to_string(size));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkAhead, ::testing::ValuesIn(walk_ahead_cases()),
                         fixtures::case_name());

// ---------------------------------------------------------------------------------------------
// Both modes

const pfh_resume kModes[] = {PFH_RESUME_AS_SPLITTER, PFH_RESUME_SEARCHING};

TEST(Directory, TheEndIsRepeatedAndTheStreamIsLeftAtIt) {
  const bytes input = concat({kSmall, repeat(0x11, 20), kMinimal});
  for (const pfh_resume mode : kModes) {
    auto f = fixtures::stream_of(input);
    const std::vector<record> all = read_all(f.get(), mode, 0);
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back(), end_record(input.size()));
    EXPECT_EQ(std::ftell(f.get()), static_cast<long>(input.size()));

    std::rewind(f.get());
    const pfh::directory d = pfh::open_directory(f.get(), mode);
    ASSERT_TRUE(d);
    pfh_record r;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) pfh_directory_next(d.get(), &r);
    for (int again = 0; again < 3; ++again) {
      std::memset(&r, 0x5A, sizeof r);
      ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_END);
      EXPECT_EQ(from(r), all.back());
      EXPECT_EQ(r.header, nullptr);
    }
  }
}

// Offsets count from where the reader began.
TEST(Directory, CountsOffsetsFromTheStreamsPosition) {
  const bytes rest = concat({kSmall, repeat(0x11, 300), kMinimal});
  const bytes input = concat({repeat(0x33, 1000), rest});
  for (const pfh_resume mode : kModes) {
    auto f = fixtures::stream_of(input);
    ASSERT_EQ(std::fseek(f.get(), 1000, SEEK_SET), 0);
    expect_records(read_all(f.get(), mode, 0), read_all(rest, mode, 0),
                   "mode " + std::to_string(mode));
  }
}

TEST(Directory, OpensNoReaderWithoutAStream) {
  EXPECT_FALSE(pfh::open_directory(nullptr, PFH_RESUME_SEARCHING));
  EXPECT_FALSE(pfh::open_directory(nullptr, PFH_RESUME_AS_SPLITTER));
}

// A stream that cannot be read (opened for writing only) gives a read error at once, again and
// again.
TEST(Directory, AStreamThatCannotBeReadGivesAReadErrorAgainAndAgain) {
  fixtures::scratch_dir dir;
  const auto path = dir / "PFHDIR.PFH";
  fixtures::write_file(path, concat({kSmall, kSmall}));
  for (const pfh_resume mode : kModes) {
    fixtures::unique_file f(std::fopen(path.string().c_str(), "ab"));
    ASSERT_TRUE(f);
    const pfh::directory d = pfh::open_directory(f.get(), mode);
    ASSERT_TRUE(d);
    for (int again = 0; again < 3; ++again) {
      pfh_record r;
      ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_ERROR) << "mode " << mode;
      EXPECT_EQ(r.status, PFH_ERR_READ);
      EXPECT_EQ(r.offset, 0u);
      EXPECT_EQ(r.header, nullptr);
    }
  }
}

#ifdef __GLIBC__
using fixtures::open_medium;
using fixtures::unreadable_medium;

// The bytes read before a failed read give the records that an input ending there gives, then
// the error takes the end's place; in splitter mode these are the records of pfh_read_next's
// loop on the same medium, whose headers read before the failure are returned too.
TEST(Directory, AReadErrorPartwayComesAfterTheRecordsOfTheBytesReadBeforeIt) {
  const bytes input = concat({repeat(0x11, 8), long_directory()});
  for (const long fail_from : {0L, 30L, 1000L, 40000L, 100000L, 300000L}) {
    std::vector<record> expected_splitter;
    {
      unreadable_medium m{input, fail_from};
      auto f = open_medium(m);
      ASSERT_TRUE(f);
      expected_splitter = as_read_next(f.get(), input.size());
    }
    const bytes before(input.begin(), input.begin() + fail_from);
    for (const pfh_resume mode : kModes) {
      const std::string what =
          "mode " + std::to_string(mode) + ", failing from " + std::to_string(fail_from);
      std::vector<record> expected =
          mode == PFH_RESUME_AS_SPLITTER ? as_read_next(before) : as_searched(before);
      ASSERT_EQ(expected.back().kind, PFH_RECORD_END) << what;
      expected.back() = {PFH_RECORD_ERROR, std::uint64_t(fail_from), 0, {}, PFH_ERR_READ};
      if (mode == PFH_RESUME_AS_SPLITTER) expect_records(expected_splitter, expected, what);

      unreadable_medium m{input, fail_from};
      auto f = open_medium(m);
      ASSERT_TRUE(f);
      const pfh::directory d = pfh::open_directory(f.get(), mode, PFH_DIRECTORY_MIN_BUFFER);
      ASSERT_TRUE(d);
      std::vector<record> got;
      pfh_record r;
      while (pfh_directory_next(d.get(), &r) != PFH_RECORD_ERROR && got.size() < input.size())
        got.push_back(from(r));
      got.push_back(from(r));
      expect_records(got, expected, what);
      for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_ERROR) << what;
        EXPECT_EQ(from(r), expected.back()) << what;
      }
    }
  }
}

TEST(DirectoryError, TheRecordCarriesTheErrorNumberOfTheFailedRead) {
  fixtures::unreadable_medium m{fixtures::sample_directory(3), 100};
  auto f = fixtures::open_medium(m);
  ASSERT_TRUE(f);
  const pfh::directory d = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
  ASSERT_TRUE(d);
  pfh_record r;
  while (pfh_directory_next(d.get(), &r) != PFH_RECORD_ERROR) ASSERT_NE(r.kind, PFH_RECORD_END);
  EXPECT_EQ(r.status, PFH_ERR_READ);
  EXPECT_EQ(r.error_number, EIO);
  errno = 0;
  ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_ERROR);
  EXPECT_EQ(r.error_number, EIO) << "the repeated record keeps it";
}
#endif

TEST(DirectoryError, OtherRecordsCarryNoErrorNumber) {
  const fixtures::unique_file f = fixtures::stream_of(concat({repeat(1, 9), kSmall}));
  const pfh::directory d = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
  ASSERT_TRUE(d);
  pfh_record r;
  errno = EIO;
  int records = 0;
  do {
    pfh_directory_next(d.get(), &r);
    EXPECT_EQ(r.error_number, 0) << r.kind;
    ++records;
  } while (r.kind != PFH_RECORD_END && r.kind != PFH_RECORD_ERROR);
  EXPECT_EQ(r.kind, PFH_RECORD_END);
  EXPECT_EQ(records, 3);
  pfh_record bad;
  bad.error_number = 5;
  EXPECT_EQ(pfh_directory_next(nullptr, &bad), PFH_RECORD_ERROR);
  EXPECT_EQ(bad.error_number, 0);
}

#if !defined(_WIN32)
// A pipe can be neither told nor sought: the reader still gives the records a file gives.
TEST(Directory, ReadsAPipeAsAFile) {
  std::mt19937 rng(9);
  bytes input = long_directory();
  for (int i = 0; i < 20; ++i) {
    const bytes more = fixtures::random_directory(rng);
    input.insert(input.end(), more.begin(), more.end());
  }
  for (const pfh_resume mode : kModes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    fixtures::unique_file f(fdopen(fds[0], "rb"));
    std::vector<record> got;
    if (f) {
      got = read_all(f.get(), mode, PFH_DIRECTORY_MIN_BUFFER);
      // Whatever the reader left is drained, so that the writer never writes into a closed pipe.
      char rest[4096];
      while (std::fread(rest, 1, sizeof rest, f.get()) > 0) {
      }
    }
    f.reset();
    writer.join();
    ASSERT_FALSE(got.empty());
    expect_records(got, read_all(input, mode, PFH_DIRECTORY_MIN_BUFFER),
                   "mode " + std::to_string(mode));
  }
}
#endif

}  // namespace
