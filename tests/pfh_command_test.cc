#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include <pfh/pfh.hpp>
#include "run_program.h"


namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::read_file;
using fixtures::repeat;
using fixtures::scratch_dir;
using fixtures::text;
using fixtures::write_file;

namespace {

struct result {
  int status;
  std::string out;
  std::string err;
};

// Resolved at start, while the working folder is still the one the path was given from.
const fs::path kPfh = fs::absolute(PFH_EXE);

// Runs pfh with `args` in `dir`; standard input is empty. Output comes back as lines ending in
// "\n" whatever the platform's line ends.
result run_pfh(const scratch_dir& dir, const std::vector<std::string>& args) {
  const fixtures::process_result r = fixtures::run_program_with(kPfh, dir.path(), args);
  return {r.status, fixtures::as_lines(r.output), fixtures::as_lines(r.error)};
}

// A header holding every item a repair needs, zeroed, before a few others.
bytes repairable_header(std::uint32_t number = 7, const std::string& title = "A title") {
  return header({item(0x01, le32(number)), item(0x02, text("REPORT  ")), item(0x03, text("TXT")),
                 item(0x04, le32(0)), item(0x06, le32(0)), item(0x09, le16(0)), item(0x0A, le16(0)),
                 item(0x0B, le16(0)), item(0x22, text(title))});
}

std::vector<std::string> header_lines(const std::string& listing) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = listing.find("header ", at)) != std::string::npos) {
    if (at == 0 || listing[at - 1] == '\n')
      out.push_back(listing.substr(at, listing.find('\n', at) - at));
    at += 7;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// list

TEST(List, ShowsEveryHeaderWithItsItems) {
  scratch_dir dir;
  const bytes first = header({item(0x01, le32(0x2a)), item(0x02, text("NAME    ")),
                              item(0x12, le32(315532800)), item(0x99, {0x01, 0xAB})});
  const bytes second = header({item(0x04, le32(0xFFFFFFFF)), item(0x20, {0x50})});
  write_file(dir / "PFHDIR.PFH", concat({first, second}));
  const result r = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 35 bytes\n"
            "  file number: 0x2a\n"
            "  file name: NAME    \n"
            "  upload time: Tue Jan 01 00:00:00 1980\n"
            "  0x0099: 01 ab \n"
            "header 2 at offset 35, 16 bytes\n"
            "  file size: -1\n"
            "  mbl message type: P\n"
            "2 headers, 0 bytes skipped\n");
  EXPECT_EQ(r.err, "");
}

TEST(List, SortsByUploadTimeOrFileNumberLargestFirst) {
  scratch_dir dir;
  // Upload times 300, 100, 200, 300 and file numbers 2, 3, 1, 0x90000000 (above the signed range).
  const bytes input = concat({header({item(0x01, le32(2)), item(0x12, le32(300))}),
                              header({item(0x01, le32(3)), item(0x12, le32(100))}),
                              header({item(0x01, le32(1)), item(0x12, le32(200))}),
                              header({item(0x01, le32(0x90000000)), item(0x12, le32(300))})});
  write_file(dir / "PFHDIR.PFH", input);
  const auto order = [&](const std::string& key) {
    const result r = run_pfh(dir, {"list", "--sort", key, "PFHDIR.PFH"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string numbers;
    for (const std::string& line : header_lines(r.out)) numbers += line.substr(7, 1);
    return numbers;
  };
  EXPECT_EQ(order("upload"), "1432");  // equal times stay in file order
  EXPECT_EQ(order("number"), "4213");
  EXPECT_EQ(run_pfh(dir, {"list", "--sort=number", "PFHDIR.PFH"}).status, 0);
}

TEST(List, ReportsSkippedBytes) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  write_file(dir / "PFHDIR.PFH", concat({h, repeat(0x11, 256), h, {0xAA, 0x55, 0x01, 0x00}}));
  const result r = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file number: 0x1\n"
            "skipped 256 bytes at offset 12\n"
            "header 2 at offset 268, 12 bytes\n  file number: 0x1\n"
            "skipped 4 bytes at offset 280\n"
            "2 headers, 260 bytes skipped\n");
  const result sorted = run_pfh(dir, {"list", "--sort", "number", "PFHDIR.PFH"});
  EXPECT_NE(sorted.out.find("skipped 256 bytes at offset 12\nskipped 4 bytes at offset 280\n"),
            std::string::npos)
      << sorted.out;
}

TEST(List, FileWhoseHeaderGivesItsSizeShowsHeaderAndBody) {
  scratch_dir dir;
  const bytes h = header({item(0x04, le32(22))});
  write_file(dir / "file.bin", concat({h, text("body bytes")}));
  const result r = run_pfh(dir, {"list", "file.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file size: 22\nbody of 10 bytes at offset 12\n");
  // With any other size the same bytes are a directory file with a damaged tail.
  write_file(dir / "file.bin", concat({header({item(0x04, le32(21))}), text("body bytes")}));
  EXPECT_NE(run_pfh(dir, {"list", "file.bin"}).out.find("skipped 10 bytes at offset 12"),
            std::string::npos);
}

TEST(List, RefusesFilesWithoutAHeader) {
  scratch_dir dir;
  write_file(dir / "plain.txt", text("just text"));
  const result plain = run_pfh(dir, {"list", "plain.txt"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "pfh list: plain.txt: does not start with a PFH header\n");
  const result missing = run_pfh(dir, {"list", "missing.pfh"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.pfh"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// fix and verify

TEST(Fix, RepairsAGoodFileSoThatVerifyAgrees) {
  scratch_dir dir;
  const bytes h = repairable_header();
  write_file(dir / "a.pfh", concat({h, text("the body")}));
  EXPECT_EQ(run_pfh(dir, {"verify", "a.pfh"}).status, 1);
  const result r = run_pfh(dir, {"fix", "a.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.pfh: repaired\n");
  const bytes after = read_file(dir / "a.pfh");
  EXPECT_EQ(after.size(), h.size() + 8);
  EXPECT_EQ(bytes(after.begin() + h.size(), after.end()), text("the body"));
  const result v = run_pfh(dir, {"verify", "a.pfh"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "a.pfh: ok\n");
}

TEST(Fix, NamesWhatIsMissingAndLeavesTheFileAlone) {
  scratch_dir dir;
  const bytes lacking = concat(
      {header({item(0x01, le32(1)), item(0x04, le16(0)), item(0x0A, le16(0))}), text("body")});
  const bytes plain = text("not a header at all");
  write_file(dir / "lacking.pfh", lacking);
  write_file(dir / "plain.txt", plain);
  write_file(dir / "good.pfh", repairable_header());
  const result r = run_pfh(dir, {"fix", "lacking.pfh", "plain.txt", "good.pfh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "good.pfh: repaired\n");
  EXPECT_EQ(r.err,
            "pfh fix: lacking.pfh: not repaired: file size (0x04) has 2 bytes, needs 4; no last "
            "modified (0x06) item; no body offset (0x0b) item; no body checksum (0x09) item\n"
            "pfh fix: plain.txt: not repaired: no PFH header at the start\n");
  EXPECT_EQ(read_file(dir / "lacking.pfh"), lacking);
  EXPECT_EQ(read_file(dir / "plain.txt"), plain);
}

TEST(Verify, NamesEachItemThatDisagrees) {
  scratch_dir dir;
  write_file(dir / "a.pfh", concat({repairable_header(), text("the body")}));
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");

  bytes changed = good;
  changed.back() = static_cast<std::uint8_t>(changed.back() + 1);
  write_file(dir / "changed.pfh", changed);
  bytes longer = good;
  longer.push_back(0);  // adds nothing to the sum, only to the size
  write_file(dir / "longer.pfh", longer);

  const result r = run_pfh(dir, {"verify", "a.pfh", "changed.pfh", "longer.pfh"});
  EXPECT_EQ(r.status, 1);
  const std::uint16_t sum = [&] {
    std::uint16_t s = 0;
    for (std::uint8_t b : text("the body")) s = static_cast<std::uint16_t>(s + b);
    return s;
  }();
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "a.pfh: ok\n"
                "changed.pfh: body checksum (0x09): stored 0x%04x, actual 0x%04x\n"
                "longer.pfh: file size (0x04): stored %zu, actual %zu\n",
                unsigned{sum}, unsigned(sum + 1) & 0xFFFF, good.size(), good.size() + 1);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(read_file(dir / "changed.pfh"), changed) << "verify changes nothing";
}

TEST(Verify, FileWithoutHeaderFails) {
  scratch_dir dir;
  write_file(dir / "plain.txt", text("no header"));
  const result r = run_pfh(dir, {"verify", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pfh verify: plain.txt: no PFH header at the start\n");
}

// The first entry of a directory file describes another file: repairing it would overwrite that
// description with the directory's own size and sums.
TEST(Fix, LeavesADirectoryFileAloneUnlessForced) {
  scratch_dir dir;
  const bytes directory = concat({repairable_header(1), repairable_header(2)});
  write_file(dir / "PFHDIR.PFH", directory);
  const result refused = run_pfh(dir, {"fix", "PFHDIR.PFH"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "pfh fix: PFHDIR.PFH: not repaired: another header follows the first, as in a "
            "directory file (give --force to repair the first header anyway)\n");
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), directory);
  const result forced = run_pfh(dir, {"fix", "--force", "PFHDIR.PFH"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(run_pfh(dir, {"verify", "PFHDIR.PFH"}).status, 0);
}

// ---------------------------------------------------------------------------------------------
// new

TEST(New, WritesAHeaderAndTheBodyThatListAndVerifyAccept) {
  scratch_dir dir;
  write_file(dir / "notes.txt", text("hello, world\n"));
  const result r = run_pfh(
      dir, {"new", "--file-number", "0x42", "--title", "Weekly notes", "--keywords=news",
            "--source", "G4ABC", "--priority", "3", "--create-time", "1980-01-01", "--upload-time",
            "2038-01-19T03:14:08", "--message-type", "B", "notes.txt", "out.pfh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const result listed = run_pfh(dir, {"list", "out.pfh"});
  EXPECT_EQ(listed.status, 0);
  for (const char* line :
       {"  file number: 0x42\n", "  file name: notes   \n", "  file extension: txt\n",
        "  title: Weekly notes\n", "  keywords: news\n", "  source: G4ABC\n", "  priority: 003\n",
        "  create date: Tue Jan 01 00:00:00 1980\n", "  upload time: Tue Jan 19 03:14:08 2038\n",
        "  mbl message type: B\n", "body of 13 bytes at offset "})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  EXPECT_EQ(run_pfh(dir, {"verify", "out.pfh"}).out, "out.pfh: ok\n");
  const bytes out = read_file(dir / "out.pfh");
  EXPECT_EQ(bytes(out.end() - 13, out.end()), text("hello, world\n"));
}

TEST(New, FixAfterwardsChangesOnlyTheModificationTime) {
  scratch_dir dir;
  write_file(dir / "body.bin", repeat(0xEE, 3000));
  ASSERT_EQ(run_pfh(dir, {"new", "--title", "t", "body.bin", "out.pfh"}).status, 0);
  const bytes made = read_file(dir / "out.pfh");
  // Set the last-modified time to 1 so that the repair's own time must differ.
  bytes aged = made;
  const auto data_of = [&made](pfh_item_id id) {
    return static_cast<std::size_t>(pfh_find_item(id, made.data() + 2) - made.data()) + 1;
  };
  const std::size_t at = data_of(PFH_ITEM_LAST_MODIFIED);
  aged[at] = 1, aged[at + 1] = aged[at + 2] = aged[at + 3] = 0;
  write_file(dir / "out.pfh", aged);
  ASSERT_EQ(run_pfh(dir, {"fix", "out.pfh"}).status, 0);
  const bytes fixed = read_file(dir / "out.pfh");
  ASSERT_EQ(fixed.size(), made.size());
  // Everything but the time and the header checksum is as new wrote it.
  bytes a = made, b = fixed;
  for (std::size_t i = at; i < at + 4; ++i) a[i] = b[i] = 0;
  const std::size_t sum_at = data_of(PFH_ITEM_HEADER_CHECKSUM);
  a[sum_at] = a[sum_at + 1] = b[sum_at] = b[sum_at + 1] = 0;
  EXPECT_EQ(a, b);
}

TEST(New, NeverOverwritesWithoutForce) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("new body"));
  write_file(dir / "out.pfh", text("precious"));
  const result refused = run_pfh(dir, {"new", "body.txt", "out.pfh"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pfh new: out.pfh: already exists; give --force to replace it\n");
  EXPECT_EQ(read_file(dir / "out.pfh"), text("precious"));
  const result forced = run_pfh(dir, {"new", "--force", "body.txt", "out.pfh"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(run_pfh(dir, {"verify", "out.pfh"}).status, 0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file left behind";
}

TEST(New, NumbersAreDecimalUnlessMarkedHexadecimal) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--file-number", "010"}, "  file number: 0xa\n"},
      {{"--file-number", "0x10"}, "  file number: 0x10\n"},
      {{"--file-number", "4294967295"}, "  file number: 0xffffffff\n"},
      {{"--type", "08"}, "  file type: 0x08\n"},
      {{"--create-time", "2024-02-29T23:59:59"}, "  create date: Thu Feb 29 23:59:59 2024\n"},
      {{"--create-time", "86400"}, "  create date: Fri Jan 02 00:00:00 1970\n"},
  };
  for (const auto& [options, line] : cases) {
    std::vector<std::string> args{"new", "--force"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"b.txt", "out.pfh"});
    const result r = run_pfh(dir, args);
    ASSERT_EQ(r.status, 0) << options[1] << ": " << r.err;
    const std::string listing = run_pfh(dir, {"list", "out.pfh"}).out;
    EXPECT_NE(listing.find(line), std::string::npos) << options[1] << "\n" << listing;
  }
}

#if !defined(_WIN32)
TEST(New, ReplacingKeepsTheAccessRights) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  write_file(dir / "out.pfh", text("old"));
  fs::permissions(dir / "out.pfh", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run_pfh(dir, {"new", "--force", "b.txt", "out.pfh"}).status, 0);
  EXPECT_EQ(fs::status(dir / "out.pfh").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(New, MissingBodyCreatesNothing) {
  scratch_dir dir;
  const result r = run_pfh(dir, {"new", "absent.txt", "out.pfh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("absent.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.pfh"));
}

// ---------------------------------------------------------------------------------------------
// Usage

TEST(Usage, ErrorsGoToStandardErrorWithStatusTwo) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("b"));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"list"},
      {"list", "a", "b"},
      {"list", "--sort", "size", "a"},
      {"list", "--sort"},
      {"list", "--unknown", "a"},
      {"fix"},
      {"verify", "--sort=upload", "a"},
      {"new", "body.txt"},
      {"new", "--priority", "256", "body.txt", "out.pfh"},
      {"new", "--file-number", "x1", "body.txt", "out.pfh"},
      {"new", "--create-time", "1980-13-01", "body.txt", "out.pfh"},
      {"new", "--create-time", "2023-02-29", "body.txt", "out.pfh"},
      {"new", "--create-time", "2024-04-31", "body.txt", "out.pfh"},
      {"new", "--type", "-1", "body.txt", "out.pfh"},
      {"new", "--file-number", "0x", "body.txt", "out.pfh"},
      {"new", "--file-number", "4294967296", "body.txt", "out.pfh"},
      {"new", "--message-type", "AB", "body.txt", "out.pfh"},
      {"new", "--force=yes", "body.txt", "out.pfh"},
      {"new", "--title", "a", "--title", "b", "body.txt", "out.pfh"},
  };
  for (const auto& args : cases) {
    const result r = run_pfh(dir, args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
  EXPECT_FALSE(fs::exists(dir / "out.pfh"));
}

TEST(Usage, HelpAndVersion) {
  scratch_dir dir;
  const result overview = run_pfh(dir, {"--help"});
  EXPECT_EQ(overview.status, 0);
  for (const char* word : {"list", "verify", "fix", "new"})
    EXPECT_NE(overview.out.find(std::string("  ") + word), std::string::npos) << word;
  for (const char* command : {"list", "verify", "fix", "new"}) {
    const result r = run_pfh(dir, {command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: pfh ") + command, 0), 0u) << r.out;
  }
  const result version = run_pfh(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pfh " PFH_VERSION_TEXT "\n");
}

}  // namespace
