// pfh list shows what it reads as it arrives: a pipe's headers before the pipe ends, and with
// --follow the headers appended to a growing file. Each step waits on what the program printed,
// never on a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "fixtures.h"
#include "live_program.h"

namespace {

#if !defined(_WIN32)
using command_runner::kPfh;
using command_runner::run_pfh;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::item;
using fixtures::le32;
using fixtures::live_program;
using fixtures::repeat;
using fixtures::scratch_dir;
using fixtures::write_file;

// A header of file number `number` that gives `size` as its file's size.
bytes entry(std::uint32_t number, std::uint32_t size) {
  return header({item(PFH_ITEM_FILE_NUMBER, le32(number)), item(PFH_ITEM_FILE_SIZE, le32(size))});
}

// The lines of `text`, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(at, next - at));
    at = next;
  }
  return out;
}

// A pipe whose leading header gives a size larger than itself may be that header's file with its
// body, or a directory file: the leading header, which reads the same either way, is shown as soon
// as it arrives; the records after it once the input has gone past the size, before it ends.
TEST(ListLive, APipesLeadingHeaderIsShownAtOnceAndTheRestOncePastItsSize) {
  scratch_dir dir;
  const bytes first = entry(1, 300);
  const bytes second = entry(2, 40);
  const bytes third = entry(3, 50);
  // The input goes past 300 bytes only with the junk after the third header.
  const bytes junk = repeat(0x11, 300 - first.size() - second.size() - third.size() + 1);
  const bytes whole = concat({first, second, third, junk});
  write_file(dir / "whole.pfh", whole);
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"list", "-"};
    if (json) args = {"list", "--format", "json", "-"};
    std::vector<std::string> file_args = args;
    file_args.back() = "whole.pfh";
    const command_runner::result expected = run_pfh(dir, file_args);
    ASSERT_EQ(expected.status, 0) << expected.err;
    // The same listing as the file's, which JSON names as given.
    std::string listing = expected.out;
    const std::string named = "\"file\":\"whole.pfh\"";
    for (std::size_t at; (at = listing.find(named)) != std::string::npos;)
      listing.replace(at, named.size(), "\"file\":\"-\"");
    const std::vector<std::string> lines = lines_of(listing);
    // Text: the column line, three headers, the junk, the summary; JSON: no column line.
    const std::size_t first_line = json ? 1 : 2;
    ASSERT_EQ(lines.size(), first_line + 4) << expected.out;
    live_program pfh(kPfh, dir.path(), args);
    ASSERT_TRUE(pfh.give(first));
    std::string shown;
    for (std::size_t i = 0; i < first_line; ++i) shown += lines[i];
    ASSERT_TRUE(pfh.wait_for_output(shown)) << pfh.output() << pfh.error();
    ASSERT_TRUE(pfh.give(concat({second, third, junk})));
    ASSERT_TRUE(pfh.wait_for_output(lines[first_line] + lines[first_line + 1]))
        << pfh.output() << pfh.error();
    EXPECT_EQ(pfh.wait(), 0) << pfh.error();
    EXPECT_EQ(pfh.output(), listing);
  }
}

// When the input ends at the size, the leading header already shown gets its body's line.
TEST(ListLive, APipeEndingAtTheLeadingHeadersSizeIsItsBody) {
  scratch_dir dir;
  const bytes first = entry(1, 200);
  const bytes body = concat({entry(2, 7), repeat(0x22, 200 - first.size() - entry(2, 7).size())});
  write_file(dir / "whole.pfh", concat({first, body}));
  const command_runner::result expected = run_pfh(dir, {"list", "whole.pfh"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::vector<std::string> lines = lines_of(expected.out);
  ASSERT_EQ(lines.size(), 3u) << expected.out;
  live_program pfh(kPfh, dir.path(), {"list", "-"});
  ASSERT_TRUE(pfh.give(first));
  ASSERT_TRUE(pfh.wait_for_output(lines[0] + lines[1])) << pfh.output() << pfh.error();
  ASSERT_TRUE(pfh.give(body));
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  EXPECT_EQ(pfh.output(), expected.out);
}
#endif

}  // namespace
