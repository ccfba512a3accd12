// The directory reader fed by a read callback gives, record for record, what the FILE* form gives
// on the same bytes, whatever sizes the callback's reads come in, a few bytes at a time as a pipe
// gives them too; a failed read ends the records with a read error after those of the bytes
// before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::concat;

namespace {

// Hands out `input` in reads of the sizes of `sizes` in turn (0 for all that is asked), and fails
// every read from `fail_from` on.
struct memory_source {
  const bytes& input;
  std::vector<std::size_t> sizes;
  std::size_t fail_from = SIZE_MAX;
  std::size_t pos = 0;
  std::size_t calls = 0;
  std::size_t calls_after_end = 0;
  bool ended = false;
};

std::size_t read_memory(void* context, std::uint8_t* buffer, std::size_t size) {
  auto& s = *static_cast<memory_source*>(context);
  if (s.ended) ++s.calls_after_end;
  EXPECT_GT(size, 0u);
  const std::size_t turn = s.sizes.empty() ? 0 : s.sizes[s.calls % s.sizes.size()];
  ++s.calls;
  if (s.pos >= s.fail_from) {
    s.ended = true;
    return PFH_READ_FAILED;
  }
  std::size_t n = std::min(size, s.input.size() - s.pos);
  if (turn != 0) n = std::min(n, turn);
  n = std::min(n, s.fail_from - s.pos);
  if (n == 0) s.ended = true;
  if (n > 0) std::memcpy(buffer, s.input.data() + s.pos, n);
  s.pos += n;
  return n;
}

struct record {
  pfh_record_kind kind;
  std::uint64_t offset;
  std::size_t length;
  bytes header;
  pfh_status status;
  bool operator==(const record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const record& r) {
  return os << "kind " << r.kind << " at " << r.offset << " of " << r.length << " status "
            << r.status;
}

std::vector<record> read_all(pfh_directory* d, std::size_t most) {
  std::vector<record> out;
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return out;
  for (;;) {
    pfh_record r;
    const pfh_record_kind kind = pfh_directory_next(d, &r);
    const auto h = pfh::bytes(r);
    out.push_back({kind, r.offset, r.length, bytes(h.begin(), h.end()), r.status});
    if (kind == PFH_RECORD_END || kind == PFH_RECORD_ERROR || out.size() > most) break;
  }
  return out;
}

std::vector<record> read_file_form(const bytes& input, pfh_resume mode, std::size_t buffer) {
  auto f = fixtures::stream_of(input);
  const pfh::directory d = pfh::open_directory(f.get(), mode, buffer);
  return read_all(d.get(), input.size() + 1);
}

std::vector<record> read_callback_form(memory_source& source, pfh_resume mode, std::size_t buffer) {
  const pfh::directory d = pfh::open_directory(read_memory, &source, mode, buffer);
  return read_all(d.get(), source.input.size() + 1);
}

// Gives the input in pieces of 1 to `most` bytes.
struct trickle {
  const bytes& input;
  std::size_t at;
  std::size_t most;
  std::mt19937 rng;

  static std::size_t read(void* self, std::uint8_t* buffer, std::size_t size) {
    auto& t = *static_cast<trickle*>(self);
    if (t.at == t.input.size()) return 0;
    std::size_t n = std::uniform_int_distribution<std::size_t>(1, t.most)(t.rng);
    n = std::min({n, size, t.input.size() - t.at});
    std::memcpy(buffer, t.input.data() + t.at, n);
    t.at += n;
    return n;
  }
};

// Every record until the end or an error.
std::vector<record> records(pfh_directory* reader) {
  return read_all(reader, SIZE_MAX);
}

const pfh_resume kModes[] = {PFH_RESUME_AS_SPLITTER, PFH_RESUME_SEARCHING};

bytes long_random_directory(std::uint32_t seed, int parts) {
  std::mt19937 rng(seed);
  bytes input = fixtures::sample_directory(50);
  for (int i = 0; i < parts; ++i) {
    const bytes more = fixtures::random_directory(rng);
    input.insert(input.end(), more.begin(), more.end());
  }
  return input;
}

// Whole reads, reads of one byte, reads of odd sizes that straddle every boundary the reader
// cares about (256, 32768, its buffer).
const std::vector<std::vector<std::size_t>> kReadSizes = {
    {}, {1}, {7, 1, 255, 32769, 3}, {65535}, {100003, 1}};

TEST(DirectoryCallback, GivesTheRecordsOfTheStreamFormWhateverTheReadSizes) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const bytes input = long_random_directory(seed, 12);
    for (const pfh_resume mode : kModes) {
      for (const std::size_t buffer : {std::size_t{PFH_DIRECTORY_MIN_BUFFER}, std::size_t{0}}) {
        const std::vector<record> expected = read_file_form(input, mode, buffer);
        ASSERT_EQ(expected.back().kind, PFH_RECORD_END);
        for (const auto& sizes : kReadSizes) {
          // One-byte reads of a large input take long; a prefix shows the same.
          if (sizes == std::vector<std::size_t>{1} && seed > 2) continue;
          memory_source source{input, sizes};
          const std::vector<record> got = read_callback_form(source, mode, buffer);
          ASSERT_EQ(got, expected) << "seed " << seed << ", mode " << mode << ", buffer " << buffer
                                   << ", " << sizes.size() << " read sizes";
          EXPECT_EQ(source.calls_after_end, 0u) << "the callback was called after the end";
        }
      }
    }
  }
}

TEST(DirectoryCallback, AnEmptySourceGivesTheEndAndIsAskedOnce) {
  const bytes input;
  for (const pfh_resume mode : kModes) {
    memory_source source{input, {}};
    const pfh::directory d = pfh::open_directory(read_memory, &source, mode);
    ASSERT_TRUE(d);
    for (int again = 0; again < 3; ++again) {
      pfh_record r;
      ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_END);
      EXPECT_EQ(r.offset, 0u);
    }
    EXPECT_EQ(source.calls, 1u);
  }
}

// A failed read: the records of the bytes read before it, as if the input ended there, then the
// error where reading stopped, repeated, without the callback being asked again.
TEST(DirectoryCallback, AFailedReadGivesAReadErrorAfterTheRecordsBeforeIt) {
  const bytes input = long_random_directory(11, 8);
  ASSERT_GT(input.size(), 100000u);
  for (const std::size_t fail_from : {std::size_t{0}, std::size_t{1}, std::size_t{300},
                                      std::size_t{40000}, input.size() - 1000, input.size()}) {
    const bytes before(input.begin(), input.begin() + fail_from);
    for (const pfh_resume mode : kModes) {
      const std::string what =
          "mode " + std::to_string(mode) + ", failing from " + std::to_string(fail_from);
      std::vector<record> expected = read_file_form(before, mode, PFH_DIRECTORY_MIN_BUFFER);
      ASSERT_EQ(expected.back().kind, PFH_RECORD_END) << what;
      expected.back() = {PFH_RECORD_ERROR, fail_from, 0, {}, PFH_ERR_READ};
      for (const auto& sizes : {std::vector<std::size_t>{}, std::vector<std::size_t>{999}}) {
        memory_source source{input, sizes, fail_from};
        const pfh::directory d =
            pfh::open_directory(read_memory, &source, mode, PFH_DIRECTORY_MIN_BUFFER);
        const std::vector<record> got = read_all(d.get(), input.size() + 1);
        for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
          ASSERT_EQ(got[i], expected[i]) << what << ", record " << i;
        ASSERT_EQ(got.size(), expected.size()) << what;
        pfh_record r;
        ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_ERROR) << what;
        EXPECT_EQ(r.status, PFH_ERR_READ);
        EXPECT_EQ(source.calls_after_end, 0u) << what;
      }
    }
  }
}

// A count above what was asked for cannot be held: the reader takes it for a failure rather
// than trusting bytes that were never written into its buffer.
std::size_t read_too_much(void*, std::uint8_t*, std::size_t size) {
  return size + 1;
}

TEST(DirectoryCallback, ACountAboveTheSizeAskedIsAReadError) {
  for (const pfh_resume mode : kModes) {
    const pfh::directory d = pfh::open_directory(read_too_much, nullptr, mode);
    ASSERT_TRUE(d);
    pfh_record r;
    ASSERT_EQ(pfh_directory_next(d.get(), &r), PFH_RECORD_ERROR);
    EXPECT_EQ(r.status, PFH_ERR_READ);
    EXPECT_EQ(r.offset, 0u);
  }
}

TEST(DirectoryCallback, OpensNoReaderWithoutACallbackOrWithAnUnknownMode) {
  EXPECT_EQ(pfh_directory_open_reader(nullptr, nullptr, PFH_RESUME_SEARCHING, 0), nullptr);
  EXPECT_EQ(pfh_directory_open_reader(read_too_much, nullptr, static_cast<pfh_resume>(7), 0),
            nullptr);
}

bytes header_near(std::size_t length, std::uint8_t fill) {
  return fixtures::header_of_length(length == 6 || length == 7 ? 8 : length, fill);
}

TEST(DirectorySource, AFewBytesAtATimeGiveTheStreamsRecords) {
  std::mt19937 rng(3);
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 200; ++round) {
    bytes input;
    for (std::size_t parts = pick(0, 12); parts > 0; --parts) {
      switch (pick(0, 4)) {
        case 0:
          input = concat({input, bytes(pick(1, 600), 0x20)});
          break;
        case 1:
          input = concat({input, fixtures::unterminated(pick(3, 34000))});
          break;
        case 2:
          input = concat({input, header_near(pick(32400, 32767), 0x41)});
          break;
        default:
          input =
              concat({input, header_near(pick(5, 500), static_cast<std::uint8_t>(pick(0, 255)))});
          break;
      }
    }
    for (const pfh_resume mode : {PFH_RESUME_AS_SPLITTER, PFH_RESUME_SEARCHING}) {
      const fixtures::unique_file f = fixtures::stream_of(input);
      const pfh::directory from_stream = pfh::open_directory(f.get(), mode);
      trickle t{input, 0, round % 2 == 0 ? std::size_t{3} : std::size_t{5000}, std::mt19937(round)};
      const pfh::directory from_source =
          pfh::open_directory(trickle::read, &t, mode, PFH_DIRECTORY_MIN_BUFFER);
      ASSERT_TRUE(from_stream && from_source);
      EXPECT_EQ(records(from_source.get()), records(from_stream.get()))
          << "round " << round << ", mode " << mode;
    }
  }
}

// A record is handed out once the bytes it needs are there, without asking for more.
TEST(DirectorySource, HandsOutAHeaderBeforeAskingForMore) {
  const bytes h = fixtures::header_of_length(40);
  struct once {
    const bytes& input;
    int calls = 0;
    static std::size_t read(void* self, std::uint8_t* buffer, std::size_t size) {
      auto& o = *static_cast<once*>(self);
      if (++o.calls > 1)
        return PFH_READ_FAILED;  // a later read would wait: the test fails if it is made
      const std::size_t n = std::min(size, o.input.size());
      std::memcpy(buffer, o.input.data(), n);
      return n;
    }
  } source{h};
  const pfh::directory reader = pfh::open_directory(once::read, &source, PFH_RESUME_SEARCHING, 0);
  pfh_record r;
  ASSERT_EQ(pfh_directory_next(reader.get(), &r), PFH_RECORD_HEADER);
  EXPECT_EQ(r.length, h.size());
  EXPECT_EQ(source.calls, 1);
}
}  // namespace
