// pfh list: its two views of a directory file, its JSON lines, its sorting, and what it
// says about header_splitter's reading of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Picks out the "header N at offset ..." lines that the --items view prints. A match counts only
// at the start of a line, so an item's text holding "header " in mid-line is passed over.
std::vector<std::string> header_lines(const std::string& listing) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = listing.find("header ", at)) != std::string::npos) {
    if (at == 0 || listing[at - 1] == '\n')
      out.push_back(listing.substr(at, listing.find('\n', at) - at));
    // Steps over the 7 characters of "header " whether or not the match counted, so the search
    // always moves on.
    at += 7;
  }
  return out;
}

TEST(List, ShowsEveryHeaderWithItsItems) {
  scratch_dir dir;
  // The name is padded with blanks, which the view drops. 0x2a shows as 42, and 315532800 seconds
  // after 1970 is the start of 1980. Id 0x99 has no name here, so its data shows as hex bytes.
  const bytes first = header({item(0x01, le32(0x2a)), item(0x02, text("NAME    ")),
                              item(0x12, le32(315532800)), item(0x99, {0x01, 0xAB})});
  // 0xFFFFFFFF checks that a size is shown unsigned: read as a signed number it would come out as
  // -1.
  const bytes second = header({item(0x04, le32(0xFFFFFFFF)), item(0x20, {0x50})});
  write_file(dir / "PFHDIR.PFH", concat({first, second}));
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 35 bytes\n"
            "  file number: 42\n"
            "  file name: NAME\n"
            "  upload time: 1980-01-01T00:00:00Z\n"
            "  0x0099: 01 ab\n"
            "header 2 at offset 35, 16 bytes\n"
            "  file size: 4294967295\n"
            "  mbl message type: P\n"
            "2 headers, 0 bytes skipped\n");
  EXPECT_EQ(r.err, "");
}

TEST(List, SortsByUploadTimeFileNumberOrName) {
  scratch_dir dir;
  // Upload times 300, 100, 200, 300 and file numbers 2, 3, 1, 0x90000000 (above the signed range);
  // the fifth header's keys and name stand behind an id-0 item, which ends every search.
  const bytes input =
      concat({header({item(0x01, le32(2)), item(0x12, le32(300)), item(0x02, text("beta"))}),
              header({item(0x01, le32(3)), item(0x12, le32(100)), item(0x02, text("ALPHA")),
                      item(0x03, text("TXT"))}),
              header({item(0x01, le32(1)), item(0x12, le32(200)), item(0x03, text("PFH")),
                      item(0x02, text("ALPHA"))}),
              header({item(0x01, le32(0x90000000)), item(0x12, le32(300))}),
              header({item(0x00, {1}), item(0x01, le32(9)), item(0x12, le32(400)),
                      item(0x02, text("ALPHA"))})});
  write_file(dir / "PFHDIR.PFH", input);
  // Returns the header numbers in the order listed, one digit each, so it serves for at most nine
  // headers. The numbers stay those of the file order, which is what makes the sorted order
  // readable.
  const auto order = [&](const std::string& key) {
    const result r = run_pfh(dir, {"list", "--items", "--sort", key, "PFHDIR.PFH"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string numbers;
    for (const std::string& line : header_lines(r.out)) numbers += line.substr(7, 1);
    return numbers;
  };
  // Newest first: 300 (headers 1 and 4), 200 (3), 100 (2). Header 5 comes last, as its time of 400
  // lies behind the id-0 item and counts as absent.
  EXPECT_EQ(order("upload"), "14325");  // equal times stay in file order
  // Largest first. Header 4 leads with 0x90000000, which a signed comparison would take for a
  // negative number and put behind 3, 2 and 1.
  EXPECT_EQ(order("number"), "42135");
  // Names go upwards, unlike times and numbers. Headers 4 and 5 count as nameless and keep their
  // file order; "beta" comes last because small letters follow capitals in byte order.
  EXPECT_EQ(order("name"), "45321");  // name.ext in byte order: "", "", "ALPHA.PFH", ...
  EXPECT_EQ(order("offset"), "12345");
  // The option's value may also be joined to it with '='.
  EXPECT_EQ(run_pfh(dir, {"list", "--sort=number", "PFHDIR.PFH"}).status, 0);
}

TEST(List, ReportsSkippedBytes) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  // Each header is 12 bytes, so the junk runs from 12 to 268 and the second header ends at 280.
  // The last four bytes begin like a header but break off, so they count as skipped: 256 + 4 =
  // 260.
  write_file(dir / "PFHDIR.PFH", concat({h, repeat(0x11, 256), h, {0xAA, 0x55, 0x01, 0x00}}));
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file number: 1\n"
            "skipped 256 bytes at offset 12\n"
            "header 2 at offset 268, 12 bytes\n  file number: 1\n"
            "skipped 4 bytes at offset 280\n"
            "2 headers, 260 bytes skipped\n");
  // Sorted headers no longer have junk between them, so the skipped runs are told one right after
  // the other, still by offset.
  const result sorted = run_pfh(dir, {"list", "--items", "--sort", "number", "PFHDIR.PFH"});
  EXPECT_NE(sorted.out.find("skipped 256 bytes at offset 12\nskipped 4 bytes at offset 280\n"),
            std::string::npos)
      << sorted.out;
}

TEST(List, FileWhoseHeaderGivesItsSizeShowsHeaderAndBody) {
  scratch_dir dir;
  // The size item counts header and body together: 12 + 10 = 22. Only this exact match with the
  // file's length makes the rest a body.
  const bytes h = header({item(0x04, le32(22))});
  write_file(dir / "file.bin", concat({h, text("body bytes")}));
  const result r = run_pfh(dir, {"list", "--items", "file.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file size: 22\nbody of 10 bytes at offset 12\n");
  // A file that is its header alone is a directory file of one header, whatever its size item.
  write_file(dir / "file.bin", header({item(0x04, le32(12))}));
  EXPECT_EQ(run_pfh(dir, {"list", "--items", "file.bin"}).out,
            "header 1 at offset 0, 12 bytes\n  file size: 12\n1 header, 0 bytes skipped\n");
  // With any other size the same bytes are a directory file with a damaged tail.
  write_file(dir / "file.bin", concat({header({item(0x04, le32(21))}), text("body bytes")}));
  EXPECT_NE(run_pfh(dir, {"list", "file.bin"}).out.find("skipped 10 bytes at offset 12"),
            std::string::npos);
}

// An empty directory file is a valid one; bytes without any header are most likely not one.
TEST(List, EmptyFileListsNoHeaderAndFileWithoutHeaderFails) {
  scratch_dir dir;
  write_file(dir / "empty.pfh", {});
  write_file(dir / "plain.txt", text("just text"));
  struct no_header_case {
    const char* file;
    int status;
    const char* out;
    const char* err;
  };
  // An empty file succeeds, while one with bytes but no header fails and still gets its listing.
  const no_header_case cases[] = {
      {"empty.pfh", 0, "0 headers, 0 bytes skipped\n", ""},
      {"plain.txt", 1, "skipped 9 bytes at offset 0\n0 headers, 9 bytes skipped\n",
       "pfh list: plain.txt: no PFH header found\n"},
      {"missing.pfh", 1, "", "pfh list: missing.pfh: cannot open it: "},
  };
  for (const no_header_case& c : cases) {
    const result r = run_pfh(dir, {"list", c.file});
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
    // Only the start of the message is compared, since what follows "cannot open it: " is the
    // reason for the failure.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.file << ": " << r.err;
  }
}

// Item texts come from any file a user lists: none may drive the terminal or start a line.
TEST(List, ShowsTextsEscapedEachOnItsOwnLine) {
  struct text_case {
    const char* name;
    std::string data;
    std::string shown;
  };
  // A literal backslash is doubled, so the text \x41 cannot be mistaken for an escaped byte. Valid
  // UTF-8 stays as it is, except for characters that would steer the display or break the line.
  // Some literals are split in two because a hex escape in C++ takes every hex digit that follows:
  // "\x9b2J" would read as one escape, \x9b2.
  const text_case cases[] = {
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell", "\a", "\\x07"},
      {"forged line", "a\nheader 9 at offset 0, 1 bytes", "a\\nheader 9 at offset 0, 1 bytes"},
      {"carriage return", "a\rb", "a\\rb"},
      {"tab", "a\tb", "a\\tb"},
      {"delete", "\x7f", "\\x7f"},
      {"backslash", "a\\x41\\", "a\\\\x41\\\\"},
      {"byte 0xFF", "a\xff", "a\\xff"},
      {"other controls", std::string("\x01\x1f", 2), "\\x01\\x1f"},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"C1 control",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"overlong", "\xc0\xaf", "\\xc0\\xaf"},
      {"cut short", "\xe2\x82", "\\xe2\\x82"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\xe2\\x80\\xa8b"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "cba",
       "\\xe2\\x80\\xaecba"},
  };
  std::vector<bytes> items;
  // All the texts go into one header as repeated title items, so line i + 1 of the listing belongs
  // to case i.
  for (const text_case& c : cases) items.push_back(item(0x22, text(c.data)));
  items.push_back(item(0x20, {0x1B}));  // a character item
  const bytes h = fixtures::header_from(items);
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", h);
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked over the whole output first, so a raw control byte is caught wherever it turns up, not
  // just in the lines compared below.
  EXPECT_FALSE(has_control_bytes(r.out)) << r.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  // Three lines come on top of the titles: the header's own, the character item and the summary. A
  // text that managed to start a line would raise the count, and the indexing below relies on it.
  ASSERT_EQ(lines.size(), std::size(cases) + 3) << r.out;
  EXPECT_EQ(lines.front(), "header 1 at offset 0, " + std::to_string(h.size()) + " bytes");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 1], "  title: " + cases[i].shown) << cases[i].name;
  EXPECT_EQ(lines[std::size(cases) + 1], "  mbl message type: \\x1b");
  EXPECT_EQ(lines.back(), "1 header, 0 bytes skipped");
  // The one-line view shows the first title the same way, and the JSON lines escape them all.
  const result one_line = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_FALSE(has_control_bytes(one_line.out)) << one_line.out;
  // The title is the last column, so the blank before it and the line end after it show that the
  // cell holds this text and nothing more.
  EXPECT_NE(one_line.out.find(" " + std::string(cases[0].shown) + "\n"), std::string::npos)
      << one_line.out;
  const result json = run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"});
  EXPECT_FALSE(has_control_bytes(json.out)) << json.out;
}

// Junk at the start, between headers and at the end. header_splitter, which goes on after junk
// only in steps of 256 bytes, finds only the third header again.
struct damaged_directory {
  // The four headers by themselves, for comparing sizes and bytes, and the whole file with the
  // junk around them.
  bytes first, second, third, fourth, all;
};

// Builds the file shared by the tests of both text views, the JSON lines and the pipes. Its
// lengths are chosen together: changing any item of the first two headers moves the third off
// offset 256 and changes the splitter's count.
damaged_directory damaged() {
  damaged_directory d;
  d.first = header({item(0x01, le32(7)), item(0x02, text("ALPHA   ")), item(0x03, text("TXT")),
                    item(0x04, le32(3000000000u)), item(0x12, le32(0xFFFFFFFF)),
                    item(0x22, text("First  ")), item(0x23, text("k\x01\"\\\xff"))});
  // The 171 blanks are there for length only: they make this header 192 bytes long, and 3 + 61 +
  // 192 = 256 puts the third header at the start of a splitter block. The views drop them and show
  // "Second".
  d.second = header({item(0x01, le32(8)), item(0x22, text("Second" + std::string(171, ' ')))});
  // An upload time of 0 counts as not set: "unset" in the text views and null in JSON, whereas a
  // header without the item shows "-".
  d.third = header({item(0x01, le32(9)), item(0x02, text("C")), item(0x12, le32(0))});
  // An id-0 item with data is stepped over by the readers; the item walk shows it.
  d.fourth = header({item(0x22, text("Last")), item(0x99, {0x01, 0xAB}), item(0x00, {5})});
  d.all = concat(
      {text("JNK"), d.first, d.second, d.third, text("xxxxx"), d.fourth, {0xAA, 0x55, 0x01, 0x00}});
  return d;
}

// Fits only a listing of damaged() under the name PFHDIR.PFH, as both the counts and the suggested
// command are spelled out.
const char* const kSplitterLine =
    "header_splitter would copy 1 of these 4 headers; 'pfh clean PFHDIR.PFH OUT' writes them all "
    "back to back\n";

TEST(List, BothViewsShowEveryHeaderAroundJunkAndTheSplittersCount) {
  const damaged_directory d = damaged();
  // The offsets below: 3, 64, 256 (where the splitter's second block starts), 284.
  ASSERT_EQ(d.first.size(), 61u);
  ASSERT_EQ(d.second.size(), 192u);
  ASSERT_EQ(d.third.size(), 23u);
  ASSERT_EQ(d.fourth.size(), 21u);
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", d.all);

  const result lines = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.err, "");
  // The column names come just before the first header's row, after the junk that precedes it.
  // Later junk is told between the rows without repeating them. 0xFFFFFFFF seconds, the largest
  // 32-bit time, falls in the year 2106.
  EXPECT_EQ(lines.out,
            std::string("skipped 3 bytes at offset 0\n"
                        "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD"
                        "               TITLE\n"
                        "         3     61          7 ALPHA.TXT    3000000000 2106-02-07T06:28:15Z"
                        " First\n"
                        "        64    192          8 -                     - -"
                        "                    Second\n"
                        "       256     23          9 C                     - unset"
                        "                -\n"
                        "skipped 5 bytes at offset 279\n"
                        "       284     21          - -                     - -"
                        "                    Last\n"
                        "skipped 4 bytes at offset 305\n"
                        "4 headers, 12 bytes skipped\n") +
                kSplitterLine);

  const result items = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(items.status, 0) << items.err;
  // Here the fourth header also shows its unnamed item and the id-0 item with its data, which the
  // one-line view has no column for.
  EXPECT_EQ(items.out, std::string("skipped 3 bytes at offset 0\n"
                                   "header 1 at offset 3, 61 bytes\n"
                                   "  file number: 7\n"
                                   "  file name: ALPHA\n"
                                   "  file extension: TXT\n"
                                   "  file size: 3000000000\n"
                                   "  upload time: 2106-02-07T06:28:15Z\n"
                                   "  title: First\n"
                                   "  keywords: k\\x01\"\\\\\\xff\n"
                                   "header 2 at offset 64, 192 bytes\n"
                                   "  file number: 8\n"
                                   "  title: Second\n"
                                   "header 3 at offset 256, 23 bytes\n"
                                   "  file number: 9\n"
                                   "  file name: C\n"
                                   "  upload time: unset\n"
                                   "skipped 5 bytes at offset 279\n"
                                   "header 4 at offset 284, 21 bytes\n"
                                   "  title: Last\n"
                                   "  0x0099: 01 ab\n"
                                   "  end: 5\n"
                                   "skipped 4 bytes at offset 305\n"
                                   "4 headers, 12 bytes skipped\n") +
                           kSplitterLine);
}

TEST(List, JsonLinesGiveEveryHeaderByteForByte) {
  const damaged_directory d = damaged();
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", d.all);
  const result r = run_pfh(dir, {"list", "--format", "json", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  // Seven objects for the runs and headers in file order, then the summary. The fixed indexes
  // below, such as objects[5] for the fourth header, depend on this count.
  ASSERT_EQ(objects.size(), 8u) << r.out;
  for (const json& o : objects) EXPECT_EQ(o["file"].string(), "PFHDIR.PFH");

  const std::pair<std::uint64_t, std::uint64_t> skips[] = {{0, 3}, {279, 5}, {305, 4}};
  const std::pair<std::uint64_t, const bytes*> headers[] = {
      {3, &d.first}, {64, &d.second}, {256, &d.third}, {284, &d.fourth}};
  // One letter for each object, 's' for skipped bytes and 'h' for a header. The loop stops before
  // the summary, so it never reaches the string's closing zero.
  const char kinds[] = "shhhshs";  // then the summary
  std::size_t next_skip = 0, next_header = 0;
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const json& o = objects[i];
    if (kinds[i] == 's') {
      EXPECT_EQ(o["type"].string(), "skipped") << i;
      EXPECT_EQ(o["offset"].integer(), skips[next_skip].first) << i;
      EXPECT_EQ(o["length"].integer(), skips[next_skip].second) << i;
      ++next_skip;
      continue;
    }
    EXPECT_EQ(o["type"].string(), "header") << i;
    ASSERT_TRUE(o.has("items")) << i;
    EXPECT_EQ(o["offset"].integer(), headers[next_header].first) << i;
    EXPECT_EQ(o["length"].integer(), headers[next_header].second->size()) << i;
    // Rebuilds the header from its JSON object and compares it with the original, so padding
    // blanks, unnamed items and the id-0 item must all survive, though "fields" shows trimmed
    // texts.
    EXPECT_EQ(header_of(o), *headers[next_header].second) << i;
    ++next_header;
  }

  const json& first = objects[1]["fields"];
  EXPECT_EQ(first["file_number"].integer(), 7u);
  EXPECT_EQ(first["file_name"].string(), "ALPHA");
  EXPECT_EQ(first["file_size"].integer(), 3000000000u);
  EXPECT_EQ(first["upload_time"].string(), "2106-02-07T06:28:15Z");
  EXPECT_EQ(first["title"].string(), "First");
  // The byte 0xFF is no UTF-8: the text is given as its bytes.
  EXPECT_EQ(first["keywords"]["bytes"].string(), "awEiXP8=");
  EXPECT_EQ(objects[2]["fields"]["title"].string(), "Second");
  EXPECT_TRUE(objects[3]["fields"]["upload_time"].is_null());
  // Items without a named field are kept in file order, the one of id 0 among them since it
  // carries data.
  const json& others = objects[5]["other_items"];
  ASSERT_EQ(others.elements.size(), 2u);
  EXPECT_EQ(others.elements[0]["id"].integer(), 0x99u);
  EXPECT_EQ(others.elements[1]["id"].integer(), 0u);

  const json& summary = objects.back();
  EXPECT_EQ(summary["type"].string(), "summary");
  EXPECT_EQ(summary["headers"].integer(), 4u);
  EXPECT_EQ(summary["skipped_bytes"].integer(), 12u);
  EXPECT_EQ(summary["splitter_headers"].integer(), 1u);
  // The splitter's one block starts at the third header, so nothing is taken from inside another.
  EXPECT_EQ(summary["splitter_other_blocks"].integer(), 0u);
}

// After junk the splitter can land inside a header and take bytes of its data for a header.
TEST(List, SaysWhenTheSplitterWouldCopyBytesFromInsideAHeader) {
  // The title's data starts at offset 6; the splitter's second block starts at 256.
  const bytes inner{0xAA, 0x55, 0x00, 0x00, 0x00};
  // With "J" in front the header starts at 1 and its title's data at 6. The 250 letters fill 6 to
  // 255, so inner lies exactly at 256, where the splitter looks next.
  const bytes h = header({item(0x22, concat({repeat('A', 250), inner}))});
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", concat({text("J"), h}));
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The comma keeps the search to the summary, as the header's own line reads "header 1 at". The
  // real header is not among the splitter's blocks, so it gives 0 of 1 and one block besides.
  EXPECT_EQ(r.out.substr(r.out.find("1 header,")),
            "1 header, 1 byte skipped\n"
            "header_splitter would copy 0 of this 1 header; 'pfh clean PFHDIR.PFH OUT' writes them "
            "all back to back\n"
            "header_splitter would also copy 1 block from inside the listed headers as separate "
            "headers\n");
  const std::vector<json> objects =
      json_lines(run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"}).out);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back()["splitter_headers"].integer(), 0u);
  EXPECT_EQ(objects.back()["splitter_other_blocks"].integer(), 1u);
}

// Headers over the splitter's copying length stay dropped once cleaned, and the suggestion says so.
TEST(List, TheCleanItSuggestsKeepsNoHeaderTheSplitterWouldStillDrop) {
  scratch_dir dir;
  // The "J" throws the splitter off its start, which brings up the suggestion to clean. Two
  // headers are over the limit of 32512 bytes and only the one of 300 is under it.
  const bytes input =
      concat({text("J"), fixtures::header_of_length(32600, 0x41),
              fixtures::header_of_length(32600, 0x42), fixtures::header_of_length(300, 0x43)});
  write_file(dir / "PFHDIR.PFH", input);
  const result r = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("'pfh clean PFHDIR.PFH OUT' writes them back to back, less those of the 2 "
                       "headers over 32512 bytes that the splitter would still not copy\n"),
            std::string::npos)
      << r.out;
  const result cleaned = run_pfh(dir, {"clean", "PFHDIR.PFH", "OUT.PFH"});
  ASSERT_EQ(cleaned.status, 0) << cleaned.err;
  // Runs the suggested command for real: the output must hold the short header alone, byte for
  // byte, which bears out the "less those of the 2 headers" in the message.
  EXPECT_EQ(fixtures::read_file(dir / "OUT.PFH"), fixtures::header_of_length(300, 0x43));
}

TEST(List, ManyFilesAndStandardInputEachUnderItsName) {
  scratch_dir dir;
  write_file(dir / "one.pfh", header({item(0x01, le32(1))}));
  write_file(dir / "empty.pfh", {});
  // After two bytes of junk the splitter skips the whole of this short input.
  const bytes input = concat({text("ab"), header({item(0x01, le32(2))})});
  const result r = run_pfh(dir, {"list", "one.pfh", "-", "empty.pfh", "missing.pfh"}, input);
  // One file that cannot be opened makes the status 1, yet the other inputs are listed in full.
  EXPECT_EQ(r.status, 1) << "missing.pfh cannot be listed";
  // Blocks are parted by an empty line, and a name is printed before its file is opened, so
  // missing.pfh has a title with nothing under it. An input without headers gets no column names.
  // Standard input is spelled out as a title but stays "-" in the suggested command.
  EXPECT_EQ(r.out,
            "one.pfh:\n"
            "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD               TITLE\n"
            "         0     12          1 -                     - -                    -\n"
            "1 header, 0 bytes skipped\n"
            "\n"
            "standard input:\n"
            "skipped 2 bytes at offset 0\n"
            "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD               TITLE\n"
            "         2     12          2 -                     - -                    -\n"
            "1 header, 2 bytes skipped\n"
            "header_splitter would copy 0 of this 1 header; 'pfh clean - OUT' writes them all "
            "back to back\n"
            "\n"
            "empty.pfh:\n"
            "0 headers, 0 bytes skipped\n"
            "\n"
            "missing.pfh:\n");
  EXPECT_EQ(r.err.rfind("pfh list: missing.pfh: cannot open it: ", 0), 0u) << r.err;

  const result json_run =
      run_pfh(dir, {"list", "--format", "json", "one.pfh", "-", "missing.pfh"}, input);
  const std::vector<json> objects = json_lines(json_run.out);
  std::vector<std::string> files;
  for (const json& o : objects) files.push_back(o["file"].string());
  // One object for each header, skipped run and summary: two for one.pfh, three for standard
  // input, and a single error object in place of a summary for the missing file. JSON names
  // standard input "-".
  EXPECT_EQ(files, (std::vector<std::string>{"one.pfh", "one.pfh", "-", "-", "-", "missing.pfh"}));
  ASSERT_EQ(objects.size(), 6u);
  EXPECT_EQ(objects[4]["splitter_headers"].integer(), 0u);
  EXPECT_EQ(objects[5]["error"].string().rfind("cannot open it: ", 0), 0u);
}

// Beyond the 65535 headers of the library's ordered list, in O(n log n).
TEST(List, SortsAnyNumberOfHeadersKeepingFileOrderOfEqualKeys) {
  constexpr std::uint32_t kCount = 70000;
  bytes input;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // 7919 % 5 is 4, so the numbers run 0, 4, 3, 2, 1 and again: five keys with 14000 headers
    // each, which puts the stable order of equal keys to a hard test. The product stays within 32
    // bits.
    const bytes h = header({item(0x01, le32(i * 7919u % 5))});  // 12 bytes each
    input.insert(input.end(), h.begin(), h.end());
  }
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", input);
  // (offset, file number) of each line of the one-line view, in the order shown.
  const auto rows = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args{"list"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("PFHDIR.PFH");
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    std::size_t at = r.out.find('\n') + 1;  // past the column names
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = r.out.substr(at, end - at);
      // The summary is the first line with "headers" in it, since the rows hold only digits and
      // "-"; what follows it is no row.
      if (line.find("headers") != std::string::npos) break;
      std::istringstream fields(line);
      std::uint64_t offset = 0, length = 0;
      std::uint32_t number = 0;
      fields >> offset >> length >> number;
      out.emplace_back(offset, number);
    }
    EXPECT_EQ(out.size(), kCount);
    return out;
  };
  const auto by_number = rows({"--sort", "number"});
  ASSERT_EQ(by_number.size(), kCount);
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < by_number.size(); ++i) {
    offsets.push_back(by_number[i].first);
    // The offset tells which header a row is for (offset / 12 is its i), so its number can be
    // worked out again: a row mixing two headers' values would fail.
    EXPECT_EQ(by_number[i].second, by_number[i].first / 12 * 7919 % 5) << "row " << i;
    if (i == 0) continue;
    const auto& [o0, n0] = by_number[i - 1];
    const auto& [o1, n1] = by_number[i];
    // Numbers go down, and among equal numbers offsets go up. Being strict, this also rules out
    // the same row twice in succession.
    ASSERT_TRUE(n0 > n1 || (n0 == n1 && o0 < o1)) << "rows " << i - 1 << " and " << i;
  }
  std::sort(offsets.begin(), offsets.end());
  // Once sorted, the offsets must be 0, 12, 24 and so on, so no header is lost or listed twice.
  for (std::size_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], 12 * i);

  // Reversing turns the whole order round, ties included: equal numbers then run from the last
  // offset to the first, so turning the list back gives by_number exactly.
  auto reversed = rows({"--sort", "number", "--reverse"});
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(reversed, by_number);
  const auto in_file_order = rows({"--sort", "offset"});
  // With no sort key, --reverse turns the file order round: the first row is the header at 12 *
  // 69999 = 839988.
  const auto backwards = rows({"--reverse"});
  // The extra bounds are for a failed listing: rows only records a wrong count and goes on, and
  // the indexing must not run past a short list.
  for (std::size_t i = 0; i < kCount && i < in_file_order.size() && i < backwards.size(); ++i) {
    ASSERT_EQ(in_file_order[i].first, 12 * i);
    ASSERT_EQ(backwards[i].first, 12 * (kCount - 1 - i));
  }
}

#if !defined(_WIN32)
// A pipe is read once; a copy of it gives the splitter's count and tells a header with a body.
TEST(List, ReadsPipesAndFifosLikeFiles) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", damaged().all);
  // The size item covers 12 + 5 = 17 bytes, so this is a header with its body. Through a pipe the
  // length is not known until the input ends.
  write_file(dir / "body.pfh", concat({header({item(0x04, le32(17))}), text("body!")}));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* file : {"PFHDIR.PFH", "body.pfh"}) {
    const result from_file = run_pfh(dir, {"list", file});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string f = fixtures::shell_quoted(file);
    // The suggestion to clean the input names it as it was given.
    const std::pair<std::string, std::string> lines[] = {
        {"cat " + f + " | " + fixtures::kPromptly + kPfhWord + " list -", "-"},
        {"cat " + f + " | " + fixtures::kPromptly + kPfhWord + " list /dev/stdin", "/dev/stdin"},
        {fixtures::kPromptly + "sh -c 'cat " + f + " > fifo' & " + fixtures::kPromptly + kPfhWord +
             " list fifo; wait",
         "fifo"},
    };
    for (const auto& [line, operand] : lines) {
      std::string expected = from_file.out;
      const std::string named = "'pfh clean " + std::string(file) + " OUT'";
      // The listing of a file and that of a pipe differ only in the operand that the suggestion
      // names. body.pfh has no suggestion, so its text is compared unchanged.
      if (const std::size_t at = expected.find(named); at != std::string::npos)
        expected.replace(at, named.size(), "'pfh clean " + operand + " OUT'");
      const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
      EXPECT_EQ(r.status, 0) << line << " (124: it hung)";
      EXPECT_EQ(r.output, expected) << line;
      EXPECT_EQ(r.error, "") << line;
    }
  }
  EXPECT_NE(run_pfh(dir, {"list", "PFHDIR.PFH"}).out.find(kSplitterLine), std::string::npos);
}

// Standard input a regular file read partly before (by dd here): its listing is that of the bytes
// from there on, also after the two readings part and the rest is read a second time, and a
// header that gives the size of those bytes is one with its body.
TEST(List, StandardInputFromWhereTheFileWasLeft) {
  scratch_dir dir;
  const bytes directory =
      concat({fixtures::sample_directory(3000), repeat(0x01, 3), fixtures::sample_directory(3000)});
  const bytes body = repeat(0x01, 3000);
  // Measures a header with the same items to learn its length: a size item takes four bytes
  // whatever its value, so the 0 stands in without changing the sum, 19 + 3000 = 3019.
  const auto size = static_cast<std::uint32_t>(
      header({item(0x04, le32(0)), item(0x01, le32(7))}).size() + body.size());
  const bytes with_body = concat({header({item(0x04, le32(size)), item(0x01, le32(7))}), body});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "-"}, {"list", "--format", "json", "-"}}) {
    for (const bytes* rest : {&directory, &with_body}) {
      // The 777 bytes in front belong to neither listing. Reading from the start of the file would
      // report them as skipped and shift every offset.
      write_file(dir / "ALL.PFH", concat({repeat(0x55, 777), *rest}));
      // The expected text comes from the same bytes given as the whole input, so offsets must
      // count from where reading began and not from the start of ALL.PFH.
      const result expected = run_pfh(dir, args, *rest);
      ASSERT_EQ(expected.status, 0) << expected.err;
      // Confirms that the inputs reach the paths meant: the directory one with the splitter's
      // count, the other one with a body. Two equal but plain listings would show little.
      ASSERT_NE(expected.out.find(rest == &directory ? "splitter" : "body"), std::string::npos);
      // The braces give dd and the command the same open file, so the command starts where dd
      // stopped reading. A redirection for each would start both at offset 0.
      std::string line =
          "{ dd bs=777 count=1 of=/dev/null 2>/dev/null; " + fixtures::kPromptly + kPfhWord;
      for (const std::string& arg : args) line += " " + arg;
      line += "; } < ALL.PFH";
      const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
      EXPECT_EQ(r.status, 0) << line << " (124: it hung)";
      EXPECT_EQ(r.output, expected.out) << line;
      EXPECT_EQ(r.error, "") << line;
    }
  }
}
#endif

}  // namespace
