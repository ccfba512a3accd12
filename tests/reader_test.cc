#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "unreadable_medium.h"
#include <pfh/pfh.hpp>
#include "reader_model.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::kMinimal;
using fixtures::kSmall;
using fixtures::repeat;
using fixtures::unterminated;

namespace {

// What one call of the sequential reader gave, and the stream's state afterwards.
struct call {
  bool found;
  std::size_t length;  // of the returned header; 0 for none
  long position;
  bool eof;
};

bool operator==(const call& a, const call& b) {
  return a.found == b.found && a.length == b.length && a.position == b.position && a.eof == b.eof;
}

std::ostream& operator<<(std::ostream& os, const call& c) {
  return os << (c.found ? "header of " + std::to_string(c.length) : std::string("none")) << " at "
            << c.position << (c.eof ? " eof" : "");
}

call next(std::FILE* f, bytes* got = nullptr) {
  std::uint16_t length = 0;
  pfh::header h = pfh::read_next(f, length);
  if (h && got != nullptr) got->assign(h.get(), h.get() + length);
  return {static_cast<bool>(h), h ? length : std::size_t{0}, std::ftell(f), std::feof(f) != 0};
}

struct sequential_case {
  const char* name;
  bytes input;
  std::vector<call> calls;  // every call until the end-of-file indicator is set
};

std::vector<sequential_case> sequential_cases() {
  const bytes& id0_item = fixtures::kId0WithData;
  const bytes junk256 = repeat(0x11, 256);
  return {
      {"empty input", {}, {{false, 0, 0, true}}},
      // The seek after a header clears the indicator, so one more call is needed to see the end.
      {"minimal header", kMinimal, {{true, 5, 5, false}, {false, 0, 5, true}}},
      {"two back to back",
       concat({kSmall, kMinimal}),
       {{true, kSmall.size(), long(kSmall.size()), false},
        {true, 5, long(kSmall.size() + 5), false},
        {false, 0, long(kSmall.size() + 5), true}}},
      {"header longer than 256 bytes",
       header_of_length(1000),
       {{true, 1000, 1000, false}, {false, 0, 1000, true}}},
      {"header of exactly 256 bytes",
       header_of_length(256),
       {{true, 256, 256, false}, {false, 0, 256, true}}},
      {"id-0 item with data is stepped over",
       id0_item,
       {{true, id0_item.size(), long(id0_item.size()), false},
        {false, 0, long(id0_item.size()), true}}},
      {"junk of 256 bytes is skipped whole, reading resumes after it",
       concat({junk256, kSmall}),
       {{false, 0, 256, false},
        {true, kSmall.size(), long(256 + kSmall.size()), false},
        {false, 0, long(256 + kSmall.size()), true}}},
      {"a header that begins inside skipped bytes is lost",
       concat({repeat(0x11, 10), kSmall}),
       {{false, 0, long(10 + kSmall.size()), true}}},
      {"trailing fragment of 2 bytes",
       concat({kMinimal, {0xAA, 0x55}}),
       {{true, 5, 5, false}, {false, 0, 7, true}}},
      {"trailing fragment of 4 bytes that looks like a header",
       concat({kMinimal, {0xAA, 0x55, 0, 0}}),
       {{true, 5, 5, false}, {false, 0, 9, true}}},
      {"missing terminator at the end",
       concat({kSmall, bytes{0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2, 3, 4}}),
       {{true, kSmall.size(), long(kSmall.size()), false},
        {false, 0, long(kSmall.size() + 9), true}}},
      {"item data reaching past the end",
       bytes{0xAA, 0x55, 0x01, 0x00, 0xFF, 1, 2},
       {{false, 0, 7, true}}},
      {"a long unterminated block at the end", unterminated(5000), {{false, 0, 5000, true}}},
      // 32512 bytes is the largest block below the bound: a header of that length is found.
      {"header of 32512 bytes",
       concat({header_of_length(32512), kMinimal}),
       {{true, 32512, 32512, false}, {true, 5, 32517, false}, {false, 0, 32517, true}}},
      // Longer ones are found only when the input ends before 32768 bytes have been read.
      {"header of 32767 bytes at the end",
       header_of_length(32767),
       {{true, 32767, 32767, false}, {false, 0, 32767, true}}},
      // The rejected 32768 bytes stay consumed; reading resumes right after them.
      {"header of 32513 bytes with more input behind it",
       concat({header_of_length(32513), repeat(0x22, 255), kMinimal}),
       {{false, 0, 32768, false}, {true, 5, 32773, false}, {false, 0, 32773, true}}},
      {"no terminator in the first 32512 bytes",
       concat({unterminated(33280), kMinimal}),
       {{false, 0, 32768, false},
        {false, 0, 33024, false},
        {false, 0, 33280, false},
        {true, 5, 33285, false},
        {false, 0, 33285, true}}},
  };
}

void PrintTo(const sequential_case& c, std::ostream* os) {
  *os << c.name;
}

class SequentialReader : public ::testing::TestWithParam<sequential_case> {};

TEST_P(SequentialReader, ReturnsHeadersPositionsAndEndOfFile) {
  const sequential_case& c = GetParam();
  auto f = fixtures::stream_of(c.input);
  std::vector<call> got;
  while (got.size() < c.calls.size() + 2) {
    got.push_back(next(f.get()));
    if (got.back().eof) break;
  }
  EXPECT_EQ(got, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequentialReader, ::testing::ValuesIn(sequential_cases()),
                         fixtures::case_name());

TEST(SequentialReader, ReturnsExactlyTheHeaderBytes) {
  const bytes first = header_of_length(700, 0x42);
  const bytes input = concat({first, kSmall});
  auto f = fixtures::stream_of(input);
  bytes got;
  ASSERT_TRUE(next(f.get(), &got).found);
  EXPECT_EQ(got, first);
  ASSERT_TRUE(next(f.get(), &got).found);
  EXPECT_EQ(got, kSmall);
}

TEST(SequentialReader, ToleratesNullStream) {
  std::uint16_t length = 99;
  EXPECT_FALSE(pfh::read_next(nullptr, length));
  EXPECT_EQ(length, 99);
}

// A stream holding `content` whose buffer has `size` bytes (0: unbuffered), positioned at 0.
struct buffered_stream {
  std::vector<char> buffer;
  fixtures::unique_file file;
};

void open_buffered(buffered_stream& s, const bytes& content, std::size_t size) {
  s.buffer.assign(std::max<std::size_t>(size, 1), 0);
  s.file = fixtures::temporary_stream();
  ASSERT_TRUE(s.file);
  std::setvbuf(s.file.get(), size == 0 ? nullptr : s.buffer.data(), size == 0 ? _IONBF : _IOFBF,
               size);
  if (!content.empty()) {
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), s.file.get()), content.size());
  }
  std::rewind(s.file.get());
}

// Calls the reader and the literal model on the same input until the end of it and compares every
// call: the result, the header's bytes, the position and the end-of-file indicator.
void expect_agreement(std::FILE* real, std::FILE* literal, int round) {
  for (int calls = 0; calls < 10000; ++calls) {
    bytes got;
    const call r = next(real, &got);
    const model::result m = model::read_next(literal);
    const call expected{m.found, m.header.size(), std::ftell(literal), std::feof(literal) != 0};
    ASSERT_EQ(r, expected) << "round " << round << ", call " << calls;
    if (m.found) {
      ASSERT_EQ(got, m.header) << "round " << round << ", call " << calls;
    }
    if (r.eof) break;
  }
}

TEST(SequentialReader, AgreesWithTheLiteralModel) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 300; ++round) {
    const bytes input = fixtures::random_directory(rng);
    auto real = fixtures::stream_of(input);
    auto literal = fixtures::stream_of(input);
    expect_agreement(real.get(), literal.get(), round);
    if (HasFatalFailure()) return;
  }
}

// Headers that lie whole in the stream's buffer are taken from it directly; every buffer size
// must give the same calls, however the headers and the buffer's refills fall.
TEST(SequentialReader, AgreesWithTheLiteralModelWhateverTheStreamBuffer) {
  std::mt19937 rng(1220);
  const std::size_t sizes[] = {0, 2, 5, 300, 4096, 40000, std::size_t{1} << 20};
  for (int round = 0; round < 100; ++round) {
    const bytes input = fixtures::random_directory(rng);
    const std::size_t size = sizes[round % std::size(sizes)];
    buffered_stream real;
    open_buffered(real, input, size);
    auto literal = fixtures::stream_of(input);
    expect_agreement(real.file.get(), literal.get(), round);
    if (HasFatalFailure()) return;
  }
}

// The realistic case of a large buffer and many ordinary headers, with damaged ones among them.
TEST(SequentialReader, AgreesWithTheLiteralModelOnALongDirectory) {
  std::mt19937 rng(5);
  bytes input;
  for (std::uint32_t i = 0; i < 4000; ++i) {
    bytes e = fixtures::sample_entry(i);
    if (i % 97 == 0) e[rng() % e.size()] = static_cast<std::uint8_t>(rng());
    if (i % 501 == 0) e = header_of_length(30000 + rng() % 2767);
    input.insert(input.end(), e.begin(), e.end());
  }
  for (const std::size_t size : {std::size_t{4096}, std::size_t{1} << 20}) {
    buffered_stream real;
    open_buffered(real, input, size);
    auto literal = fixtures::stream_of(input);
    expect_agreement(real.file.get(), literal.get(), static_cast<int>(size));
  }
}

#if !defined(_WIN32)
// A stream whose position cannot be told (a pipe) gives none and consumes nothing, also once its
// buffer holds whole headers.
TEST(SequentialReader, RefusesAStreamWithoutAPosition) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const bytes input = concat({kSmall, kSmall});
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  fixtures::unique_file f(fdopen(fds[0], "rb"));
  ASSERT_TRUE(f);
  std::uint16_t length = 0;
  EXPECT_FALSE(pfh::read_next(f.get(), length));
  const int first = std::fgetc(f.get());  // fills the buffer
  ASSERT_EQ(std::ungetc(first, f.get()), first);
  EXPECT_FALSE(pfh::read_next(f.get(), length));
  bytes rest(input.size() + 1);
  rest.resize(std::fread(rest.data(), 1, rest.size(), f.get()));
  EXPECT_EQ(rest, input);
}
#endif

// ---------------------------------------------------------------------------------------------
// Leading reader

struct leading_case {
  const char* name;
  bytes input;
  bool found;
  std::size_t length;
  long position;  // where the stream is left after a header was found
};

std::vector<leading_case> leading_cases() {
  const bytes body = repeat(0x33, 5000);
  return {
      {"header and body", concat({kSmall, body}), true, kSmall.size(), 500},
      {"header only", kSmall, true, kSmall.size(), long(kSmall.size())},
      {"minimal header", kMinimal, true, 5, 5},
      // 500, 756, 1012, 1268: the first block whose bytes hold the terminator's length byte.
      {"header longer than the first block", concat({header_of_length(1200), body}), true, 1200,
       1268},
      {"header beyond the sequential reader's bound", concat({header_of_length(40000), body}), true,
       40000, 40180},
      {"empty file", {}, false, 0, 0},
      {"one byte", {0xAA}, false, 0, 0},
      {"no magic", concat({{0xAA, 0x54}, kSmall}), false, 0, 0},
      {"input ending inside the header", bytes{0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2}, false, 0, 0},
      {"no terminator at all", unterminated(3000), false, 0, 0},
  };
}

void PrintTo(const leading_case& c, std::ostream* os) {
  *os << c.name;
}

class LeadingReader : public ::testing::TestWithParam<leading_case> {};

TEST_P(LeadingReader, FindsTheHeaderAtTheStart) {
  const leading_case& c = GetParam();
  auto f = fixtures::stream_of(c.input);
  std::uint16_t length = 0;
  pfh::header h = pfh::read_leading(f.get(), &length);
  ASSERT_EQ(static_cast<bool>(h), c.found);
  if (!c.found) return;
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(std::ftell(f.get()), c.position);
  EXPECT_EQ(0, std::memcmp(h.get(), c.input.data(), length));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeadingReader, ::testing::ValuesIn(leading_cases()),
                         fixtures::case_name());

TEST(LeadingReader, LengthIsOptional) {
  auto f = fixtures::stream_of(kSmall);
  EXPECT_TRUE(pfh::read_leading(f.get()));
}

TEST(LeadingReader, RefusesAHeaderWhoseLengthDoesNotFitSixteenBits) {
  auto f = fixtures::stream_of(header_of_length(70000));
  std::uint16_t length = 0;
  EXPECT_FALSE(pfh::read_leading(f.get(), &length));
}

TEST(LeadingReader, AgreesWithTheLiteralModel) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    bytes input = fixtures::random_directory(rng);
    if (rng() % 2 == 0) input = concat({fixtures::sample_entry(round), input});
    auto real = fixtures::stream_of(input);
    auto literal = fixtures::stream_of(input);
    std::uint16_t length = 0;
    pfh::header h = pfh::read_leading(real.get(), &length);
    const model::result m = model::read_leading(literal.get());
    ASSERT_EQ(static_cast<bool>(h), m.found) << "round " << round;
    if (!m.found) continue;
    ASSERT_EQ(length, m.header.size()) << "round " << round;
    EXPECT_EQ(bytes(h.get(), h.get() + length), m.header) << "round " << round;
    EXPECT_EQ(std::ftell(real.get()), std::ftell(literal.get())) << "round " << round;
    EXPECT_EQ(std::feof(real.get()) != 0, std::feof(literal.get()) != 0) << "round " << round;
  }
}

// ---------------------------------------------------------------------------------------------
// Read errors

#ifdef __GLIBC__
using fixtures::open_medium;
using fixtures::unreadable_medium;

// The reader ends its attempt at a read error instead of retrying, returns none and leaves the
// error indicator set; headers wholly read before the failure are still returned.
TEST(ReadErrors, TheSequentialReaderGivesNoneAndLeavesTheErrorIndicatorSet) {
  const bytes long_header = header_of_length(1000);
  const struct {
    const char* name;
    bytes content;
    long fail_from;
    std::vector<bytes> headers;  // returned before the failing call
  } cases[] = {
      {"at the first byte", long_header, 0, {}},
      {"inside the first block", concat({kSmall, kSmall}), 10, {}},
      {"inside a header longer than the first block", long_header, 300, {}},
      {"after a whole header", concat({kSmall, kSmall}), 30, {kSmall}},
  };
  for (const auto& c : cases) {
    unreadable_medium m{c.content, c.fail_from};
    auto f = open_medium(m);
    ASSERT_TRUE(f);
    for (const bytes& expected : c.headers) {
      bytes got;
      EXPECT_TRUE(next(f.get(), &got).found) << c.name;
      EXPECT_EQ(got, expected) << c.name;
    }
    EXPECT_FALSE(next(f.get()).found) << c.name;
    EXPECT_NE(std::ferror(f.get()), 0) << c.name;
    EXPECT_EQ(std::feof(f.get()), 0) << c.name;
  }
}

// An error indicator left set by an earlier call (a write on a read-only stream, say) says nothing
// about the reads of this one: long headers are still read in full.
TEST(ReadErrors, AnEarlierErrorIndicatorDoesNotStopTheReaders) {
  fixtures::scratch_dir dir;
  const auto open_in_error = [&dir](const bytes& content) {
    const auto path = dir / "in.pfh";
    fixtures::write_file(path, content);
    fixtures::unique_file f(std::fopen(path.string().c_str(), "rb"));
    std::fputc('x', f.get());  // fails on a read-only stream and sets the error indicator
    return f;
  };
  const bytes input = concat({kSmall, header_of_length(1000), kSmall, header_of_length(300)});
  auto real = open_in_error(input);
  if (std::ferror(real.get()) == 0) GTEST_SKIP() << "this C runtime sets no error indicator for it";
  auto literal = fixtures::stream_of(input);
  for (int calls = 0; calls < 20; ++calls) {
    bytes got;
    const call r = next(real.get(), &got);
    const model::result m = model::read_next(literal.get());
    ASSERT_EQ(r, (call{m.found, m.header.size(), std::ftell(literal.get()),
                       std::feof(literal.get()) != 0}))
        << "call " << calls;
    if (m.found) {
      ASSERT_EQ(got, m.header) << "call " << calls;
    }
    if (r.eof) break;
  }

  auto leading = open_in_error(concat({header_of_length(1000), kSmall}));
  std::uint16_t length = 0;
  EXPECT_TRUE(pfh::read_leading(leading.get(), &length));
  EXPECT_EQ(length, 1000);
}

TEST(ReadErrors, TheLeadingReaderGivesNone) {
  for (const long fail_from : {0L, 100L, 700L}) {
    unreadable_medium m{concat({header_of_length(1000), repeat(0x33, 500)}), fail_from};
    auto f = open_medium(m);
    ASSERT_TRUE(f);
    EXPECT_FALSE(pfh::read_leading(f.get())) << fail_from;
    EXPECT_NE(std::ferror(f.get()), 0) << fail_from;
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Magic test

TEST(IsPfhFile, LooksOnlyAtTheFirstTwoBytes) {
  const struct {
    bytes input;
    int expected;
  } cases[] = {
      {{}, 0},           {{0xAA}, 0},       {{0xAA, 0x55}, 1},
      {{0xAA, 0x54}, 0}, {{0x55, 0xAA}, 0}, {concat({{0xAA, 0x55}, repeat(0x11, 100)}), 1},
  };
  for (const auto& c : cases) {
    auto f = fixtures::stream_of(c.input);
    std::fseek(f.get(), 0, SEEK_END);  // the test seeks to the start itself
    EXPECT_EQ(pfh_is_pfh_file(f.get()), c.expected) << c.input.size() << " bytes";
    EXPECT_EQ(std::ftell(f.get()), long(std::min<std::size_t>(2, c.input.size())));
  }
  EXPECT_EQ(pfh_is_pfh_file(nullptr), 0);
}

}  // namespace
