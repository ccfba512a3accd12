// The start of a file read without a stream (start_reader, as pfh index reads each file) against
// the stream's reading that verify and fix use (leading_header, is_directory_file): the same
// header, reason and verdict on files whose header or the one after it lies across the first
// read, past it or past the longest header. Built with PFH_PLAIN_FILE_START both sides read
// through a stream, and the expectations still hold.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "header_file.h"

namespace {

using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::padded_header;
using fixtures::repeat;
using fixtures::unterminated;

constexpr std::size_t kFirst = start_reader::kStartRead;
const std::string kNoHeader = "no PFH header at the start";

// A header whose file size and body offset are those of the file it starts, with `body`.
bytes described(std::size_t length, std::size_t body) {
  const auto with = [&](std::uint32_t size) {
    return padded_header(
        {item(0x04, le32(size)), item(0x0B, le16(static_cast<std::uint16_t>(length)))}, length);
  };
  return concat({with(static_cast<std::uint32_t>(length + body)), repeat('x', body)});
}

struct start_case {
  std::string name;
  bytes content;
  std::size_t length;  // of the header found, 0 for none
  std::string why;     // when none is found
  bool directory;
};

std::vector<start_case> cases() {
  const bytes small = fixtures::kSmall;
  return {
      {"empty", {}, 0, kNoHeader, false},
      {"one byte of the magic", {0xAA}, 0, kNoHeader, false},
      {"no magic", fixtures::text("plain text"), 0, kNoHeader, false},
      {"cut short", unterminated(100), 0, kNoHeader, false},
      {"cut short past the first read", unterminated(kFirst + 10), 0, kNoHeader, false},
      {"no end within 64 KiB", unterminated(70000), 0, kNoHeader, false},
      {"a header alone", small, small.size(), "", false},
      {"a header and one byte of another", concat({small, {0xAA}}), small.size(), "", false},
      {"up to date", described(300, 3000), 300, "", false},
      {"up to date, a header following", concat({described(300, 3000), small}), 300, "", false},
      {"stale, with a body", concat({small, repeat('x', 3000)}), small.size(), "", false},
      {"a directory file", fixtures::sample_directory(3), fixtures::sample_entry(0).size(), "",
       true},
      {"the next header across the first read",
       concat({header_of_length(kFirst - 100), header_of_length(3000)}), kFirst - 100, "", true},
      {"the next header cut short past the first read",
       concat({header_of_length(kFirst - 100), unterminated(3000)}), kFirst - 100, "", false},
      {"a header of the first read's size", header_of_length(kFirst), kFirst, "", false},
      {"a header across the first read", concat({header_of_length(kFirst + 1), small}), kFirst + 1,
       "", true},
      {"the longest header, another after it",
       concat({header_of_length(PFH_MAX_HEADER_SIZE), header_of_length(PFH_MAX_HEADER_SIZE)}),
       PFH_MAX_HEADER_SIZE, "", true},
      {"a stale header, a long block after it", concat({small, unterminated(40000)}), small.size(),
       "", false},
      {"an end past the longest header", header_of_length(40000), 0,
       "its header is too long (the body offset would pass 32767)", false},
      {"an end past the longest header, the body offset early",
       concat({padded_header({item(0x0000, {1, 2, 3})}, 40000), small}), 40000, "", true},
  };
}

class CoreStart : public testing::TestWithParam<start_case> {};

TEST_P(CoreStart, ReadsAsTheStreamReads) {
  const start_case& c = GetParam();
  const fixtures::scratch_dir dir;
  const std::string path = (dir / "file").string();
  fixtures::write_file(path, c.content);

  open_file f;
  bool not_regular = true;
  ASSERT_TRUE(platform_open_file(path.c_str(), false, &f.file, &not_regular)) << last_error();
  EXPECT_FALSE(not_regular);
  EXPECT_EQ(f.file.size, c.content.size());
  start_reader reader;
  const file_start start = reader.read(f);

  const unique_file s = open_regular(path, "rb", not_regular);
  ASSERT_TRUE(s) << last_error();
  std::string why;
  std::uint16_t length = 0;
  const pfh::header h = leading_header(s.get(), why, &length);
  const bytes streamed = h ? bytes(h.get(), h.get() + length) : bytes();
  EXPECT_EQ(bytes(start.header.begin(), start.header.end()), streamed);
  EXPECT_EQ(start.why, why);
  EXPECT_EQ(start.directory, h && is_directory_file(s.get(), {h.get(), length}));

  EXPECT_EQ(start.header.size(), c.length);
  EXPECT_EQ(start.why, c.why);
  EXPECT_EQ(start.directory, c.directory);
  if (c.length > 0) {
    EXPECT_EQ(bytes(start.header.begin(), start.header.end()),
              bytes(c.content.begin(), c.content.begin() + static_cast<long>(c.length)));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CoreStart, testing::ValuesIn(cases()), fixtures::case_name());

// One reader serves file after file: what a longer start left in its memory never shows in the
// next one's.
TEST(CoreStartReader, KeepsNothingOfTheFileBefore) {
  const fixtures::scratch_dir dir;
  const bytes longer = concat({header_of_length(kFirst + 500), header_of_length(200)});
  const bytes shorter = fixtures::kMinimal;
  fixtures::write_file(dir / "a", longer);
  fixtures::write_file(dir / "b", shorter);
  start_reader reader;
  for (const char* name : {"a", "b"}) {
    open_file f;
    bool not_regular = false;
    ASSERT_TRUE(platform_open_file((dir / name).string().c_str(), false, &f.file, &not_regular));
    const file_start start = reader.read(f);
    const bytes& content = name[0] == 'a' ? longer : shorter;
    EXPECT_EQ(start.directory, name[0] == 'a') << name;
    EXPECT_EQ(bytes(start.header.begin(), start.header.end()),
              bytes(content.begin(), content.begin() + static_cast<long>(start.header.size())))
        << name;
    EXPECT_EQ(start.header.size(), name[0] == 'a' ? kFirst + 500 : shorter.size()) << name;
  }
}

}  // namespace
