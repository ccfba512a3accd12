// pfh list's views of chosen columns: --columns and its usage errors, CSV byte for byte, the text
// columns, and the page's data blocks, which no text from a file may end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "command_prelude.h"
#include "run_program.h"

namespace {

// Standard output as the command wrote it, line ends untouched; standard error as lines.
fixtures::process_result raw(const scratch_dir& dir, const std::vector<std::string>& args) {
  // Only standard error has its line ends normalised. The CSV tests compare "\r\n" in the output
  // byte for byte, which the same treatment there would spoil.
  fixtures::process_result r = fixtures::run_program_with(command_runner::kPfh, dir.path(), args);
  r.error = fixtures::as_lines(r.error);
  return r;
}

TEST(ListColumns, UsageErrorsNameWhatIsAccepted) {
  scratch_dir dir;
  // The file exists under the name given, so a missing operand cannot be what makes the command
  // fail.
  write_file(dir / "d.pfh", fixtures::kSmall);
  struct usage_case {
    std::vector<std::string> args;
    std::string said;
  };
  // Each case needs at least two arguments, because args[1] labels its failures. "bogus" stands
  // twice to check both the start and the end of the list of accepted names, and "Title" shows
  // that case matters.
  const std::vector<usage_case> cases = {
      {{"--columns", "bogus"}, "unknown column 'bogus'; the columns are file_number"},
      {{"--columns", "bogus"}, "name_ext, file, piece"},
      {{"--columns", ""}, "a name is missing in ''"},
      {{"--columns", "title,"}, "a name is missing in 'title,'"},
      {{"--columns", "title,,keywords"}, "a name is missing in 'title,,keywords'"},
      {{"--columns", ",title"}, "single commas); the columns are file_number"},
      {{"--columns", "Title"}, "unknown column 'Title'"},
      {{"--columns", "title", "--items"}, "cannot be given with --items or --format json"},
      {{"--columns", "title", "--format", "json"}, "cannot be given with --items or --format json"},
      {{"--format", "csv", "--items"}, "--items shows its own view"},
      {{"--format", "html", "--items"}, "--items shows its own view"},
      {{"--format", "xml"}, "'text', 'json', 'csv' or 'html', not 'xml'"},
  };
  for (const usage_case& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("d.pfh");
    const auto r = raw(dir, args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    // A usage error must come before any listing: status 2 and not one byte on standard output.
    EXPECT_EQ(r.output, "") << c.args[1];
    EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
  }
}

TEST(ListCsv, QuotesOnlyWhatNeedsItWithCrlfLineEnds) {
  scratch_dir dir;
  // A header here takes 5 bytes plus 3 and the data for each item. After the 2 bytes of junk the
  // first is 5 + 7 + 8 = 20 long, so the second starts at 22, the third at 40.
  const bytes file = concat({
      text("xy"),
      header({item(0x01, le32(7)), item(0x22, text("plain"))}),
      header({item(0x01, le32(8)), item(0x22, text("a,b"))}),
      header({item(0x01, le32(9)), item(0x22, text("say \"hi\""))}),
      header({item(0x01, le32(10)), item(0x22, text("two\r\nlines\n"))}),
      header({item(0x01, le32(11)), item(0x22, text("caf\xc3\xa9 \xff\\x41"))}),
      header({item(0x02, text("NAME")), item(0x03, text("EXT"))}),
  });
  write_file(dir / "d.pfh", file);
  const auto r = raw(dir, {"list", "--format", "csv", "--columns",
                           "file_number,title,offset,name_ext,upload_time", "d.pfh"});
  EXPECT_EQ(r.status, 0);
  // A comma, a quote or a line break puts the cell in quotes, with inner quotes doubled and line
  // breaks kept as they are. The byte 0xFF becomes \xff, but a backslash already in the text is
  // not doubled as the text view does it. An absent value is an empty cell, not "-".
  EXPECT_EQ(r.output,
            "file_number,title,offset,name_ext,upload_time\r\n"
            "7,plain,2,,\r\n"
            "8,\"a,b\",22,,\r\n"
            "9,\"say \"\"hi\"\"\",40,,\r\n"
            "10,\"two\r\nlines\n\",63,,\r\n"
            "11,caf\xc3\xa9 \\xff\\x41,89,,\r\n"
            ",,115,NAME.EXT,\r\n");
  // What is no row goes to standard error, as the text view words it.
  EXPECT_NE(r.error.find("skipped 2 bytes at offset 0\n"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("6 headers, 2 bytes skipped\n"), std::string::npos) << r.error;
}

TEST(ListCsv, SeveralFilesLeadWithTheFileAndNameTheirMessages) {
  scratch_dir dir;
  // The small fixture is 23 bytes long, so the added "z" is the one byte skipped, at offset 23.
  write_file(dir / "a.pfh", concat({fixtures::kSmall, text("z")}));
  write_file(dir / "b,c.pfh", fixtures::kSmall);
  const auto r = raw(dir, {"list", "--format", "csv", "a.pfh", "b,c.pfh"});
  EXPECT_EQ(r.status, 0);
  // No columns are named here, so this also fixes the default CSV columns, with file in front. The
  // comma in the second name puts that cell in quotes.
  EXPECT_EQ(r.output,
            "file,offset,length,file_number,name_ext,file_size,upload_time,title\r\n"
            "a.pfh,0,23,7,NAME,,,\r\n"
            "\"b,c.pfh\",0,23,7,NAME,,,\r\n");
  EXPECT_NE(r.error.find("a.pfh: skipped 1 byte at offset 23\n"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("b,c.pfh: 1 header, 0 bytes skipped\n"), std::string::npos) << r.error;
}

TEST(ListColumns, TextColumnsRenderAsTheTextView) {
  scratch_dir dir;
  write_file(
      dir / "d.pfh",
      concat({header({item(0x01, le32(7)), item(0x12, le32(0)), item(0x22, text("tab\there"))}),
              text("q")}));
  const auto r =
      run_pfh(dir, {"list", "--columns", "title,file_number,upload_time,piece", "d.pfh"});
  EXPECT_EQ(r.status, 0);
  // The title column is no wider than its heading, so the nine characters of tab\there push the
  // rest of the row four places right. The header's 30 bytes put the skipped byte at offset 30.
  EXPECT_EQ(r.out,
            "TITLE     NUMBER UPLOAD               PIECE\n"
            "tab\\there          7 unset                KW__0000.PFH\n"
            "skipped 1 byte at offset 30\n"
            "1 header, 1 byte skipped\n");
}

TEST(ListHtml, NoTextEndsADataBlock) {
  scratch_dir dir;
  // The texts try to close the script element, open a comment and place the separators U+2028 and
  // U+2029 in the page. One also holds a byte that is not UTF-8.
  write_file(dir / "d.pfh", header({item(0x22, text("</script><script>alert(1)</script>")),
                                    item(0x23, text("<!-- & \xe2\x80\xa8 \xe2\x80\xa9 -->")),
                                    item(0x10, text("\xff<b>"))}));
  const auto r = raw(dir, {"list", "--format", "html", "d.pfh"});
  EXPECT_EQ(r.status, 0);
  const std::string& page = r.output;
  // Left without its closing bracket, as more attributes may follow the type; the loop looks for
  // the '>' itself.
  const std::string open = "<script type=\"application/json\"";
  std::size_t blocks = 0;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    const std::size_t body = page.find('>', at) + 1;
    const std::size_t end = page.find("</script>", body);
    ASSERT_NE(end, std::string::npos);
    const std::string data = page.substr(body, end - body);
    // With no '<' in the data at all, the first "</script>" after the block's start can only be
    // its real end. The two separators are looked for by their UTF-8 bytes.
    EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data;
    EXPECT_EQ(data.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(data.find("\xe2\x80\xa9"), std::string::npos);
    ++blocks;
    at = end;
  }
  EXPECT_EQ(blocks, 2u);  // the columns, and the rows
  // The hostile title must still be there, as JSON escapes; dropping it would pass the checks
  // above.
  EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
  // Under this policy the browser loads nothing by default and runs an inline script only if its
  // hash is the one named.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "script-src 'sha256-"),
            std::string::npos);
  // Only the page's own two scripts, the data blocks and its one script, and nothing fetched.
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
}

TEST(ListCsv, ASortedListingTellsEachHeadersPiece) {
  scratch_dir dir;
  bytes file;
  // Enough to fill more than one piece of 25000 bytes.
  for (std::uint32_t n = 0; n < 400; ++n) {
    // 400 headers of 100 bytes make 40000 bytes, so piece 0 overflows into piece 1. The last
    // header, at 39900, has number 399 % 7 = 0.
    const bytes h = fixtures::padded_header({item(0x01, le32(n % 7))}, 100);
    file.insert(file.end(), h.begin(), h.end());
  }
  write_file(dir / "d.pfh", file);
  const auto sorted = raw(dir, {"list", "--format", "csv", "--sort", "number", "--columns",
                                "offset,file_number,piece", "d.pfh"});
  const auto plain =
      raw(dir, {"list", "--format", "csv", "--columns", "offset,file_number,piece", "d.pfh"});
  ASSERT_EQ(sorted.status, 0) << sorted.error;
  EXPECT_NE(plain.output.find("\r\n0,0,KW__0000.PFH\r\n"), std::string::npos);
  EXPECT_NE(plain.output.find("\r\n39900,0,KW__0001.PFH\r\n"), std::string::npos);
  // The same rows, only in another order: every header keeps its piece.
  const auto rows = [](const std::string& csv) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < csv.size();) {
      const std::size_t end = csv.find("\r\n", at);
      out.push_back(csv.substr(at, end - at));
      at = end + 2;
    }
    return out;
  };
  std::vector<std::string> a = rows(sorted.output), b = rows(plain.output);
  // Makes sure the sort changed something, as otherwise the comparison of the sorted lists would
  // prove nothing.
  EXPECT_NE(a, b);
  // a[0] is the heading. Numbers sort downwards, so the first row has 6; its offset is cut off
  // before comparing.
  EXPECT_EQ(a[1].substr(a[1].find(',')), ",6,KW__0000.PFH");
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

#if !defined(_WIN32)
// The page sorts in the browser: pfh list keeps none of the headers, however many, even when
// asked for a sorted order.
TEST(ListHtml, IsWrittenInBoundedMemoryWhateverTheOrder) {
#if defined(PFH_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own mappings need more address space than the limit gives";
#endif
  scratch_dir dir;
  const bytes h = fixtures::padded_header({item(0x01, le32(7)), item(0x12, le32(9))}, 250);
  {
    // The inner block closes the stream, so the whole file is written out before the command reads
    // it.
    std::ofstream out(dir / "big.pfh", std::ios::binary);
    for (int i = 0; i < 400000; ++i)  // 100 MB, above the limit
      out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  }
  // The limit is 65536 KiB, about 67 MB against 100 MB of input, and the parentheses keep it off
  // tail. The shell reports tail's status, so it is the closing "</html>", 8 bytes with its line
  // end, that shows the listing ran to its end.
  const fixtures::process_result r = fixtures::run_shell(
      dir.path(), "(ulimit -v 65536 && exec " + command_runner::kPfhWord +
                      " list --format html --sort upload --reverse big.pfh) | tail -c 8");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.output, "</html>\n") << r.error;
}
#endif

}  // namespace
