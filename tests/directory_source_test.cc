// The directory reader over a source that gives its bytes a few at a time, as a pipe does: the
// same records as over a stream of the same bytes, in both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

using fixtures::bytes;
using fixtures::concat;

namespace {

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

struct record {
  pfh_record_kind kind;
  std::uint64_t offset;
  std::size_t length;
  bytes header;
  bool operator==(const record&) const = default;
};

std::vector<record> records(pfh_directory* reader) {
  std::vector<record> out;
  for (;;) {
    pfh_record r;
    const pfh_record_kind kind = pfh_directory_next(reader, &r);
    const auto h = pfh::bytes(r);
    out.push_back({kind, r.offset, r.length, bytes(h.begin(), h.end())});
    if (kind == PFH_RECORD_END || kind == PFH_RECORD_ERROR) return out;
  }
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
      if (++o.calls > 1) return PFH_READ_FAILED;  // a later read would wait: the test fails if it is made
      const std::size_t n = std::min(size, o.input.size());
      std::memcpy(buffer, o.input.data(), n);
      return n;
    }
  } source{h};
  const pfh::directory reader =
      pfh::open_directory(once::read, &source, PFH_RESUME_SEARCHING, 0);
  pfh_record r;
  ASSERT_EQ(pfh_directory_next(reader.get(), &r), PFH_RECORD_HEADER);
  EXPECT_EQ(r.length, h.size());
  EXPECT_EQ(source.calls, 1);
}

}  // namespace
