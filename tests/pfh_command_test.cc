#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include <pfh/pfh.hpp>
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// Whether `s` holds a byte below 0x20 other than a line end, or 0x7F.
bool has_control_bytes(const std::string& s) {
  for (const char c : s)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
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

// Item texts come from any file a user lists: none may drive the terminal or start a line.
TEST(List, ShowsTextsEscapedEachOnItsOwnLine) {
  struct text_case {
    const char* name;
    std::string data;
    std::string shown;
  };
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
  for (const text_case& c : cases) items.push_back(item(0x22, text(c.data)));
  items.push_back(item(0x20, {0x1B}));  // a character item
  const bytes h = fixtures::header_from(items);
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", h);
  const result r = run_pfh(dir, {"list", "PFHDIR.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has_control_bytes(r.out)) << r.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), std::size(cases) + 3) << r.out;
  EXPECT_EQ(lines.front(), "header 1 at offset 0, " + std::to_string(h.size()) + " bytes");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 1], "  title: " + cases[i].shown) << cases[i].name;
  EXPECT_EQ(lines[std::size(cases) + 1], "  mbl message type: \\x1b");
  EXPECT_EQ(lines.back(), "1 headers, 0 bytes skipped");
}

// A name or word from the command line is shown escaped in messages too.
TEST(Messages, ShowWordsOfTheUserEscaped) {
  scratch_dir dir;
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"verify", "bad\x1b[2Jname"}, "bad\\x1b[2Jname: "},
      {{"fix", "bad\nname"}, "bad\\nname: not repaired"},
      {{"list", "bad\aname"}, "bad\\x07name: "},
      {{"list", "--sort", "\x1b[2J", "a"}, "not '\\x1b[2J'"},
      {{"list", "--\x1b[2J", "a"}, "'--\\x1b[2J'"},
      {{"bogus\r"}, "'bogus\\r'"},
  };
  for (const auto& [args, fragment] : cases) {
    const result r = run_pfh(dir, args);
    EXPECT_NE(r.status, 0) << fragment;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
    EXPECT_FALSE(has_control_bytes(r.err)) << r.err;
  }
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
  EXPECT_EQ(r.out.rfind("a.pfh: repaired: ", 0), 0u) << r.out;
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
  EXPECT_EQ(r.out.rfind("good.pfh: repaired: ", 0), 0u) << r.out;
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

// The commands seek in their files and take the end's position as the size.
TEST(Commands, RefuseAFolder) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  const std::pair<const char*, const char*> cases[] = {
      {"verify", "pfh verify: sub: cannot be checked: not a regular file\n"},
      {"fix", "pfh fix: sub: not repaired: not a regular file\n"},
      {"list", "pfh list: sub: cannot be listed: not a regular file\n"},
  };
  for (const auto& [command, message] : cases) {
    const result r = run_pfh(dir, {command, "sub"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, message) << command;
  }
}

#if !defined(_WIN32)
// The shell form of pfh's path, for command lines.
const std::string kPfhWord = fixtures::shell_quoted(kPfh.string());

// The names in `dir`.
std::set<std::string> names_in(const scratch_dir& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
  return out;
}

// A pipe's position cannot be told, so its size and sums cannot be checked, and a FIFO with no
// writer would keep an open for reading waiting forever. Each run has a time limit, so that a
// hang fails the test instead of stopping the suite.
TEST(Commands, RefusePipesAndFifosAtOnce) {
  scratch_dir dir;
  bytes stale = concat({repairable_header(), text("the body")});
  write_file(dir / "a.pfh", stale);
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");
  write_file(dir / "stale.pfh", stale);  // verify must not call this ok
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct pipe_case {
    const char* name;
    std::string line;
    const char* message;
  };
  const pipe_case cases[] = {
      {"verify a pipe", "cat stale.pfh | timeout 10 " + kPfhWord + " verify /dev/stdin",
       "pfh verify: /dev/stdin: cannot be checked: not a regular file\n"},
      {"fix a pipe", "cat stale.pfh | timeout 10 " + kPfhWord + " fix /dev/stdin",
       "pfh fix: /dev/stdin: not repaired: not a regular file\n"},
      {"list a pipe", "cat a.pfh | timeout 10 " + kPfhWord + " list /dev/stdin",
       "pfh list: /dev/stdin: cannot be listed: not a regular file\n"},
      {"verify a FIFO", "timeout 10 " + kPfhWord + " verify fifo",
       "pfh verify: fifo: cannot be checked: not a regular file\n"},
      {"fix a FIFO", "timeout 10 " + kPfhWord + " fix fifo",
       "pfh fix: fifo: not repaired: not a regular file\n"},
      {"list a FIFO", "timeout 10 " + kPfhWord + " list fifo",
       "pfh list: fifo: cannot be listed: not a regular file\n"},
  };
  for (const pipe_case& c : cases) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), c.line);
    EXPECT_EQ(r.status, 1) << c.name << " (124: it hung)";
    EXPECT_EQ(r.output, "") << c.name;
    EXPECT_EQ(r.error, c.message) << c.name;
  }
  EXPECT_EQ(read_file(dir / "stale.pfh"), stale);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // Standard input that is a regular file is one like any other.
  const fixtures::process_result from_file =
      fixtures::run_shell(dir.path(), "timeout 10 " + kPfhWord + " verify /dev/stdin < a.pfh");
  EXPECT_EQ(from_file.status, 0) << from_file.error;
  EXPECT_EQ(from_file.output, "/dev/stdin: ok\n");
  EXPECT_EQ(read_file(dir / "a.pfh"), good);
}

// Everything pfh prints is its result: output that cannot be written is a failure, named on
// standard error.
TEST(Commands, OutputThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  scratch_dir dir;
  write_file(dir / "a.pfh", repairable_header());
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  std::vector<bytes> many(500, header({item(0x01, le32(1))}));
  bytes directory;
  for (const bytes& h : many) directory.insert(directory.end(), h.begin(), h.end());
  write_file(dir / "PFHDIR.PFH", directory);  // its listing is many times a stream buffer
  const std::pair<const char*, const char*> cases[] = {
      {"list a.pfh", "pfh list"},
      {"list PFHDIR.PFH", "pfh list"},
      {"list --sort number PFHDIR.PFH", "pfh list"},
      {"verify a.pfh", "pfh verify"},
      {"fix a.pfh", "pfh fix"},
      {"list --help", "pfh list"},
      {"--help", "pfh"},
      {"--version", "pfh"},
  };
  for (const auto& [args, who] : cases) {
    const fixtures::process_result r =
        fixtures::run_shell(dir.path(), kPfhWord + " " + args + " > /dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.error, std::string(who) + ": standard output: No space left on device\n") << args;
  }
}

TEST(Fix, ShowsTheNamesItPrintsEscaped) {
  scratch_dir dir;
  write_file(dir / "two\nlines.pfh", repairable_header());
  const result r = run_pfh(dir, {"fix", "two\nlines.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("two\\nlines.pfh: repaired: ", 0), 0u) << r.out;
}

// A write past a file size limit fails like any write: the process goes on to clean up.
TEST(Fix, FileSizeLimitLeavesTheFileAsItWas) {
  scratch_dir dir;
  const bytes before = concat({repairable_header(), text("the body")});
  write_file(dir / "a.pfh", before);
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "ulimit -f 0 && " + kPfhWord + " fix a.pfh");
  EXPECT_EQ(r.status, 1) << "153 is death by SIGXFSZ";
  EXPECT_EQ(read_file(dir / "a.pfh"), before);
}

TEST(New, FileSizeLimitLeavesNothingBehind) {
  scratch_dir dir;
  write_file(dir / "body.bin", repeat(0xEE, 64 * 1024));
  // sh counts the limit in blocks of 512 bytes, bash of 1024: the body passes it either way.
  const std::string limited = "ulimit -f 20 && " + kPfhWord + " new --title t ";
  const fixtures::process_result fresh =
      fixtures::run_shell(dir.path(), limited + "body.bin OUT.PFH");
  EXPECT_EQ(fresh.status, 1) << "153 is death by SIGXFSZ";
  EXPECT_NE(fresh.error.find("pfh new: OUT.PFH: "), std::string::npos) << fresh.error;
  EXPECT_EQ(names_in(dir), std::set<std::string>{"body.bin"});

  const bytes old = text("the old file");
  write_file(dir / "OUT.PFH", old);
  const fixtures::process_result forced =
      fixtures::run_shell(dir.path(), limited + "--force body.bin OUT.PFH");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.error.find("pfh new: OUT.PFH: "), std::string::npos) << forced.error;
  EXPECT_EQ(read_file(dir / "OUT.PFH"), old);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"OUT.PFH", "body.bin"}));
}
#endif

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
