// pfh list shows what it reads as it arrives: a pipe's headers before the pipe ends, and with
// --follow the headers appended to a growing file. Each step waits on what the program printed,
// never on a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "command_prelude.h"
#include "live_program.h"

namespace {

#if !defined(_WIN32)
using fixtures::live_program;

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

// The line of the `n`th header in the listing of `content` as a file named `name`.
std::string listing_of(const bytes& content, const std::string& name, bool json);
std::string entry_line(const bytes& content, const std::string& name, std::size_t n) {
  return lines_of(listing_of(content, name, false))[n];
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

void append(const fs::path& file, const bytes& content) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

// The listing of `content` as a file of the name `name`, made in a folder of its own: what
// following a file that grows to `content` shows.
std::string listing_of(const bytes& content, const std::string& name, bool json) {
  scratch_dir other;
  write_file(other / name, content);
  std::vector<std::string> args{"list", name};
  if (json) args.insert(args.begin() + 1, {"--format", "json"});
  return run_pfh(other, args).out;
}

// Bytes appended are listed once they complete a header: half a header waits for its rest, and a
// run of junk is told once a header follows it. SIGINT or SIGTERM ends the listing with its
// summary, header_splitter's count included, status 0; every line came while the program ran, so
// each was handed on as written.
TEST(ListFollow, ListsEachHeaderOnceCompleteAndEndsWithTheSummaryOnASignal) {
  const bytes first = entry(1, 10), second = entry(2, 20), third = entry(3, 30);
  const bytes junk = repeat(0x33, 5);
  const bytes whole = concat({first, second, junk, third});
  for (const bool json : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(json ? "json " : "text ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      scratch_dir dir;
      const std::string expected = listing_of(whole, "grows.pfh", json);
      const std::vector<std::string> lines = lines_of(expected);
      // Text: the column line, three headers, the junk, the summary's two lines.
      const std::size_t head = json ? 0 : 1;
      ASSERT_EQ(lines.size(), head + (json ? 5 : 6)) << expected;
      write_file(dir / "grows.pfh", first);
      std::vector<std::string> args{"list", "--follow", "grows.pfh"};
      if (json) args.insert(args.begin() + 1, {"--format", "json"});
      live_program pfh(kPfh, dir.path(), args);
      ASSERT_TRUE(pfh.wait_for_output((json ? "" : lines[0]) + lines[head]))
          << pfh.output() << pfh.error();
      const std::size_t half = second.size() / 2;
      append(dir / "grows.pfh", bytes(second.begin(), second.begin() + half));
      append(dir / "grows.pfh", bytes(second.begin() + half, second.end()));
      ASSERT_TRUE(pfh.wait_for_output(lines[head + 1])) << pfh.output() << pfh.error();
      append(dir / "grows.pfh", concat({junk, third}));
      ASSERT_TRUE(pfh.wait_for_output(lines[head + 2] + lines[head + 3]))
          << pfh.output() << pfh.error();
      pfh.signal(sig);
      EXPECT_EQ(pfh.wait(), 0) << pfh.error();
      EXPECT_EQ(pfh.output(), expected);
      EXPECT_EQ(pfh.error(), "");
    }
  }
}

// A stop that comes while a file's headers are still being listed ends the listing there, and its
// summary counts what was listed and says why header_splitter's count is not told: the file did
// not change. Standard output is a pipe the test stops reading, far smaller than the listing, so
// the listing waits on it in the middle of the file when the signal comes.
TEST(ListFollow, AStopBeforeTheEndOfTheFileSaysTheListingStoppedThere) {
  scratch_dir dir;
  const bytes whole = fixtures::sample_directory(50000);
  write_file(dir / "big.pfh", whole);
  const std::vector<std::string> lines = lines_of(listing_of(whole, "big.pfh", false));
  ASSERT_GT(lines.size(), 50000u);
  live_program pfh(kPfh, dir.path(), {"list", "--follow", "big.pfh"});
  ASSERT_TRUE(pfh.wait_for_output(lines[0] + lines[1])) << pfh.output() << pfh.error();
  pfh.signal(SIGTERM);
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  const std::vector<std::string> shown = lines_of(pfh.output());
  ASSERT_GE(shown.size(), 4u);
  const std::size_t listed = shown.size() - 3;  // the column line, the headers, the summary
  ASSERT_LT(listed, 50000u);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end() - 2, lines.begin()));
  EXPECT_EQ(
      shown[shown.size() - 2],
      std::to_string(listed) + (listed == 1 ? " header" : " headers") + ", 0 bytes skipped\n");
  EXPECT_EQ(shown.back(),
            "header_splitter's count cannot be told: the listing stopped before the end of the "
            "file\n");
  EXPECT_EQ(pfh.error(), "");
}

// With several FILEs, a stop during the first one's listing comes before the others were read at
// all: their summaries say so too, not that they changed, and an empty one has nothing unread.
TEST(ListFollow, AStopBeforeAFileWasReadSaysTheListingStoppedThere) {
  scratch_dir dir;
  write_file(dir / "big.pfh", fixtures::sample_directory(50000));
  write_file(dir / "small.pfh", fixtures::sample_directory(3));
  write_file(dir / "empty.pfh", bytes{});
  live_program pfh(kPfh, dir.path(), {"list", "--follow", "big.pfh", "small.pfh", "empty.pfh"});
  ASSERT_TRUE(pfh.wait_for_output("==> big.pfh <==\n")) << pfh.output() << pfh.error();
  pfh.signal(SIGTERM);
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  const std::string stopped =
      "header_splitter's count cannot be told: the listing stopped before the end of the file\n";
  const std::string& shown = pfh.output();
  const std::size_t small = shown.find("==> small.pfh <==\n");
  const std::size_t empty = shown.find("\n==> empty.pfh <==\n");
  ASSERT_NE(small, std::string::npos) << shown;
  ASSERT_NE(empty, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(small, empty - small),
            "==> small.pfh <==\n0 headers, 0 bytes skipped\n" + stopped);
  EXPECT_EQ(shown.substr(empty).find(stopped), std::string::npos) << shown.substr(empty);
  EXPECT_EQ(pfh.error(), "");
}

// A file cut shorter is listed again from its start, and so is a new file renamed onto the name,
// as tail -F follows a name; standard error says which.
TEST(ListFollow, ListsATruncatedOrReplacedFileAgainFromItsStart) {
  scratch_dir dir;
  const bytes first = entry(1, 10), second = entry(2, 20), third = entry(3, 30);
  const std::vector<std::string> once = lines_of(listing_of(first, "log.pfh", false));
  const std::vector<std::string> again = lines_of(listing_of(second, "log.pfh", false));
  const std::vector<std::string> replaced =
      lines_of(listing_of(concat({third, first}), "log.pfh", false));
  write_file(dir / "log.pfh", concat({first, first}));
  live_program pfh(kPfh, dir.path(), {"list", "--follow", "log.pfh"});
  ASSERT_TRUE(pfh.wait_for_output(once[0] + once[1])) << pfh.output() << pfh.error();
  fs::resize_file(dir / "log.pfh", 0);
  ASSERT_TRUE(
      pfh.wait_for_error("pfh list: log.pfh: file truncated; listing it again from its "
                         "start\n"))
      << pfh.error();
  append(dir / "log.pfh", second);
  ASSERT_TRUE(pfh.wait_for_output(again[0] + again[1])) << pfh.output() << pfh.error();
  write_file(dir / "new.pfh", concat({third, first}));
  fs::rename(dir / "new.pfh", dir / "log.pfh");
  ASSERT_TRUE(
      pfh.wait_for_error("pfh list: log.pfh: replaced by a new file; listing it from its "
                         "start\n"))
      << pfh.error();
  ASSERT_TRUE(pfh.wait_for_output(replaced[0] + replaced[1] + replaced[2]))
      << pfh.output() << pfh.error();
  // The new file is followed, not the old one it replaced.
  append(dir / "log.pfh", second);
  ASSERT_TRUE(pfh.wait_for_output(entry_line(concat({third, first, second}), "log.pfh", 3)))
      << pfh.output();
  pfh.signal(SIGTERM);
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  EXPECT_NE(pfh.output().find("3 headers, 0 bytes skipped\n"), std::string::npos) << pfh.output();
}

// With several FILEs, a line names the file before lines of another file than the last. Each
// round reads the files in turn, so once b.pfh's header appended after half of a.pfh's is listed,
// that half was read too: it waits for its rest, and is not told as skipped bytes.
TEST(ListFollow, NamesTheFileBeforeLinesOfAnotherFileAndWaitsForAPartialHeader) {
  scratch_dir dir;
  const bytes first = entry(1, 10), second = entry(2, 20), third = entry(3, 30);
  write_file(dir / "a.pfh", first);
  write_file(dir / "b.pfh", second);
  const std::vector<std::string> a = lines_of(listing_of(concat({first, third}), "a.pfh", false));
  const std::vector<std::string> b = lines_of(listing_of(concat({second, second}), "b.pfh", false));
  live_program pfh(kPfh, dir.path(), {"list", "--follow", "a.pfh", "b.pfh"});
  ASSERT_TRUE(
      pfh.wait_for_output("==> a.pfh <==\n" + a[0] + a[1] + "\n==> b.pfh <==\n" + b[0] + b[1]))
      << pfh.output() << pfh.error();
  const std::size_t half = third.size() / 2;
  append(dir / "a.pfh", bytes(third.begin(), third.begin() + half));
  append(dir / "b.pfh", second);
  ASSERT_TRUE(pfh.wait_for_output(b[2])) << pfh.output() << pfh.error();
  append(dir / "a.pfh", bytes(third.begin() + half, third.end()));
  ASSERT_TRUE(pfh.wait_for_output("\n==> a.pfh <==\n" + a[2])) << pfh.output() << pfh.error();
  pfh.signal(SIGINT);
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  // a.pfh's lines came last: its summary follows them without another name line.
  EXPECT_NE(pfh.output().find(a[2] + "2 headers, 0 bytes skipped\n"), std::string::npos)
      << pfh.output();
  EXPECT_NE(pfh.output().find("\n==> b.pfh <==\n2 headers, 0 bytes skipped\n"), std::string::npos)
      << pfh.output();
  EXPECT_EQ(pfh.output().find("skipped "), std::string::npos) << pfh.output();
}

// Half a header may already hold a whole block that reads as a header (here in an item's data):
// it is not listed, nor the bytes before it skipped, while the header around it may still be
// completed; a listing that ends first shows the file as it is then. Once b.pfh's line shows, the
// round that read it had read a.pfh first.
TEST(ListFollow, AHeaderWithinAPartialHeaderWaitsForTheRest) {
  const bytes first = entry(1, 10), second = entry(2, 20);
  const bytes inner = header({item(PFH_ITEM_TITLE, fixtures::text("INNER"))});
  const bytes outer = header({item(PFH_ITEM_FILE_NUMBER, le32(3)), item(0x7F7F, inner),
                              item(PFH_ITEM_TITLE, fixtures::text("OUTER"))});
  const auto cut = std::search(outer.begin(), outer.end(), inner.begin(), inner.end()) +
                   static_cast<std::ptrdiff_t>(inner.size()) + 1;
  const bytes head(outer.begin(), cut), rest(cut, outer.end());
  for (const bool completed : {true, false}) {
    SCOPED_TRACE(completed ? "completed" : "ended before the rest");
    scratch_dir dir;
    write_file(dir / "a.pfh", first);
    write_file(dir / "b.pfh", second);
    const bytes a_content = completed ? concat({first, outer}) : concat({first, head});
    std::vector<std::string> a = lines_of(listing_of(a_content, "a.pfh", false));
    a.erase(a.begin(), a.begin() + 2);  // the column line and the first header, shown at once
    const std::vector<std::string> b =
        lines_of(listing_of(concat({second, second, second}), "b.pfh", false));
    live_program pfh(kPfh, dir.path(), {"list", "--follow", "a.pfh", "b.pfh"});
    ASSERT_TRUE(pfh.wait_for_output(b[1])) << pfh.output() << pfh.error();
    append(dir / "a.pfh", head);
    append(dir / "b.pfh", second);
    ASSERT_TRUE(pfh.wait_for_output(b[2])) << pfh.output() << pfh.error();
    if (completed) {
      append(dir / "a.pfh", rest);
      append(dir / "b.pfh", second);
      ASSERT_TRUE(pfh.wait_for_output(b[3])) << pfh.output() << pfh.error();
    }
    pfh.signal(SIGTERM);
    EXPECT_EQ(pfh.wait(), 0) << pfh.error();
    // Completed, the header is listed in the round that read its rest, before the summary; else
    // the rest of a.pfh's listing comes at the end in one piece.
    std::vector<std::string> pieces = a;
    if (!completed) pieces = {std::accumulate(a.begin(), a.end(), std::string())};
    for (const std::string& piece : pieces)
      EXPECT_NE(pfh.output().find("\n==> a.pfh <==\n" + piece), std::string::npos)
          << piece << pfh.output();
    if (completed) {
      EXPECT_EQ(pfh.output().find("skipped "), std::string::npos) << pfh.output();
    }
  }
}

// In JSON every object names its file: no line is put between the files' objects.
TEST(ListFollow, NamesTheFileOfEachJsonObject) {
  scratch_dir dir;
  write_file(dir / "a.pfh", entry(1, 10));
  write_file(dir / "b.pfh", entry(2, 20));
  const std::string a = listing_of(entry(1, 10), "a.pfh", true);
  const std::string b = listing_of(concat({entry(2, 20), entry(3, 30)}), "b.pfh", true);
  live_program pfh(kPfh, dir.path(), {"list", "--format", "json", "--follow", "a.pfh", "b.pfh"});
  ASSERT_TRUE(pfh.wait_for_output(lines_of(a)[0] + lines_of(b)[0])) << pfh.output() << pfh.error();
  append(dir / "b.pfh", entry(3, 30));
  ASSERT_TRUE(pfh.wait_for_output(lines_of(b)[1])) << pfh.output() << pfh.error();
  pfh.signal(SIGTERM);
  EXPECT_EQ(pfh.wait(), 0) << pfh.error();
  EXPECT_EQ(pfh.output(),
            lines_of(a)[0] + lines_of(b)[0] + lines_of(b)[1] + lines_of(a)[1] + lines_of(b)[2]);
}

// Standard output closed by its reader ends the listing, status 0: at once while it waits, and at
// the next line when that write fails.
TEST(ListFollow, EndsWhenStandardOutputIsClosed) {
  for (const bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "a header appended" : "waiting");
    scratch_dir dir;
    write_file(dir / "log.pfh", entry(1, 10));
    live_program pfh(kPfh, dir.path(), {"list", "--follow", "log.pfh"});
    ASSERT_TRUE(pfh.wait_for_output(lines_of(listing_of(entry(1, 10), "log.pfh", false))[1]))
        << pfh.output() << pfh.error();
    pfh.close_output();
    if (appended) append(dir / "log.pfh", entry(2, 20));
    EXPECT_EQ(pfh.wait(), 0) << pfh.error();
    EXPECT_EQ(pfh.error(), "");
  }
}

TEST(ListFollow, StandardInputSortedListingsAndTablesAreUsageErrors) {
  scratch_dir dir;
  write_file(dir / "log.pfh", entry(1, 10));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "--follow", "-"},
           {"list", "--follow", "log.pfh", "-"},
           {"list", "--follow", "--sort", "upload", "log.pfh"},
           {"list", "--follow", "--reverse", "log.pfh"},
           {"list", "--follow", "--format", "csv", "log.pfh"},
           {"list", "--follow", "--format", "html", "log.pfh"},
           {"list", "--follow", "--columns", "title", "log.pfh"}}) {
    const command_runner::result r = run_pfh(dir, args, entry(1, 10));
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Try 'pfh list --help'."), std::string::npos) << r.err;
  }
}
#endif

}  // namespace
