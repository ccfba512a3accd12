// pfh index as a process: a folder of files made with pfh new becomes a directory file whose
// headers are the files' own, in the order asked for, and which header_splitter copies whole
// into the pieces the summary names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_prelude.h"
#include "item_model.h"
#include "run_program.h"
#include "splitter.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Made absolute before the tests run, since the splitter is started in a scratch folder and one
// test changes this process's current folder. A relative path would be looked up from the wrong
// place.
const fs::path kSplitter = fs::absolute(SPLITTER_EXE);

// The leading header of a file: its bytes up to and with the first terminator that ends the
// items.
bytes leading_header(const fs::path& file) {
  const bytes b = read_file(file);
  const std::vector<model::walked_item> items = model::walk_items(b.data(), b.size());
  // An item is taken as 3 bytes before its value, and the first item starts at byte 2. One item at
  // 2 with a value of 2 bytes ends at 2 + 3 + 2 = 7, and its terminator brings the header to 10
  // bytes. With no items the terminator starts at 2, for a header of 5 bytes.
  const std::size_t end = items.empty() ? 2 : items.back().at + 3 + items.back().length;
  // The min keeps the range inside the file when it ends before its terminator does, an empty file
  // included.
  return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(end + 3, b.size())));
}

// The pieces header_splitter makes of `directory`, in order.
std::vector<bytes> split(const bytes& directory, int* status = nullptr) {
  // The splitter gets a folder of its own, so the pieces found afterwards come from this run and
  // not from the KW__0000.PFH of the fixture. They are read into memory because the folder lasts
  // no longer than this call.
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", directory);
  const fixtures::process_result r = fixtures::run_program(kSplitter, dir.path(), text("y"));
  if (status != nullptr) *status = r.status;
  std::vector<bytes> pieces;
  // Pieces are numbered from 0000 without gaps, so the first name that does not exist ends the
  // list.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KW__%04d.PFH", i);
    if (!fs::exists(dir / name)) break;
    pieces.push_back(read_file(dir / name));
  }
  return pieces;
}

bytes joined(const std::vector<bytes>& parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Cuts the number out of the summary: "will make " is 10 characters long, and the number runs to
// the next space, so "will make 3 pieces" gives "3". A summary without the phrase gives "", which
// equals no count and fails the comparison.
std::string pieces_said(const std::string& summary) {
  const std::size_t at = summary.find("will make ");
  return at == std::string::npos ? ""
                                 : summary.substr(at + 10, summary.find(' ', at + 10) - at - 10);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The folder of the tests: files made with pfh new, and beside them what a folder also holds.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "body.txt", text("a body of a few bytes\n"));
    fs::create_directory(dir_ / "files");
    // The five files are chosen for the sort and --unique tests. ALPHA and BRAVO tie on both
    // number and upload time, CHARLIE has no number, DELTA has the highest number and the oldest
    // time, and ECHO the lowest number and the newest time.
    make("ALPHA.PFH", {"--file-number", "7", "--upload-time", "2020-01-01"});
    make("BRAVO.PFH", {"--file-number", "7", "--upload-time", "2020-01-01"});
    make("CHARLIE.PFH", {"--upload-time", "2021-06-01"});
    make("DELTA.PFH", {"--file-number", "9", "--upload-time", "2019-01-01"});
    make("ECHO.PFH", {"--file-number", "3", "--upload-time", "2022-01-01"});
    // A stale header: the body grew after the header was made.
    bytes stale = read_file(files() / "ECHO.PFH");
    // The extra byte goes to the end of the body, so the header's own bytes, which headers_of
    // compares, stay as pfh new wrote them.
    stale.push_back('!');
    write_file(files() / "ECHO.PFH", stale);
    // A file without a header makes the exit status 1, so the tests that expect 0 for this folder
    // remove it first.
    write_file(files() / "NOTES.TXT", text("no header here\n"));
    // A directory file and a piece of the splitter, made of the headers above.
    write_file(files() / "PFHDIR.PFH", concat({leading_header(files() / "ALPHA.PFH"),
                                               leading_header(files() / "DELTA.PFH")}));
    write_file(files() / "KW__0000.PFH", concat({leading_header(files() / "BRAVO.PFH"),
                                                 leading_header(files() / "DELTA.PFH")}));
    // A complete copy of ALPHA under a hidden name. If the folder walk took it, OUT would hold one
    // header more and the file number 7 would turn up a third time.
    write_file(files() / ".hidden.PFH", read_file(files() / "ALPHA.PFH"));
#if !defined(_WIN32)
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so an
    // index that opened it that way would hang.
    ASSERT_EQ(::mkfifo((files() / "PIPE").c_str(), 0600), 0);
    // Making a device node needs privileges, and mknod can be refused even to root, as in a
    // container. device_ records whether the node exists, and the check of its message is skipped
    // when it does not.
    device_ = ::geteuid() == 0 &&
              ::mknod((files() / "NULLDEV").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
#endif
  }

  fs::path files() const {
    return dir_ / "files";
  }

  // Puts the fixed options before the given ones and the two paths after them. make("ALPHA.PFH",
  // {"--file-number", "7"}) runs: pfh new --name ALPHA --extension PFH --file-number 7 body.txt
  // files/ALPHA.PFH. The paths are relative to dir_, where run_pfh is told to run.
  void make(const std::string& name, std::vector<std::string> options) {
    const std::string base = name.substr(0, name.find('.'));
    options.insert(options.begin(), {"new", "--name", base, "--extension", "PFH"});
    options.insert(options.end(), {"body.txt", "files/" + name});
    const result r = run_pfh(dir_, options);
    // A failed ASSERT ends this function alone; the test that called it goes on with the failure
    // recorded.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The bytes OUT should hold for these names, in this order. The names are relative to files(),
  // so "BB/CHARLIE.PFH" works too, and the files are read at the time of the call, so they must
  // still be where the names say.
  bytes headers_of(const std::vector<std::string>& names) const {
    bytes out;
    for (const std::string& n : names) {
      const bytes h = leading_header(files() / n);
      out.insert(out.end(), h.begin(), h.end());
    }
    return out;
  }

  // Runs in dir_, which is why the tests can give relative names and find the same names in the
  // messages. It passes no standard input; a test that needs some calls run_pfh or
  // run_program_with itself.
  result index(std::vector<std::string> args) const {
    args.insert(args.begin(), "index");
    return run_pfh(dir_, args);
  }

  scratch_dir dir_;
  bool device_ = false;
};

TEST_F(Folder, WritesTheFilesHeadersInNameOrderAndNamesWhatItLeavesOut) {
  const result r = index({"files", "OUT.PFH"});
  // The status is 1 although OUT is written with the five good headers. Files left out and
  // warnings do not change the status: SortsAsAsked gets 0 from this folder once NOTES.TXT is
  // gone.
  EXPECT_EQ(r.status, 1) << "NOTES.TXT has no header";
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"),
            headers_of({"ALPHA.PFH", "BRAVO.PFH", "CHARLIE.PFH", "DELTA.PFH", "ECHO.PFH"}));
  // The 2 files warned about are BRAVO, for sharing number 7 with ALPHA, and ECHO, for its stale
  // header. Both still give their headers, so they are among the 5.
  EXPECT_EQ(r.out, "5 headers from 5 files written to OUT.PFH (" +
                       std::to_string(read_file(dir_ / "OUT.PFH").size()) +
                       " bytes); header_splitter will make 1 piece; warnings about 2 files\n");
  EXPECT_TRUE(contains(r.err, "files/NOTES.TXT: no PFH header at the start\n")) << r.err;
#if !defined(_WIN32)
  EXPECT_TRUE(contains(r.err, "files/PIPE: left out: a FIFO\n")) << r.err;
#endif
  // Found in a folder, a directory file is left out, since its headers repeat those of files
  // beside it. Named on the command line it is read; see
  // BringsADirectoryUpToDateWithoutReadingOut.
  EXPECT_TRUE(contains(r.err, "files/PFHDIR.PFH: left out: a directory file")) << r.err;
  EXPECT_TRUE(contains(r.err, "files/KW__0000.PFH: left out: a piece of header_splitter\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "files/ECHO.PFH: warning: stale header: file size ")) << r.err;
  EXPECT_TRUE(contains(r.err, "files/BRAVO.PFH: warning: file number 7 also in files/ALPHA.PFH"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "hidden")) << r.err;
  if (device_) {
    EXPECT_TRUE(contains(r.err, "files/NULLDEV: left out: a device\n")) << r.err;
  }
}

// A file found in a folder is named by the folder's name as given, and '/' before its own name
// in place of the separators the folder's name ends in.
TEST_F(Folder, NamesAFileByTheFolderAsGiven) {
  // A path that climbs out of the scratch folder and comes back to the same files. It has to show
  // up in the messages as given, not shortened to "files".
  const std::string around = "../" + dir_.path().filename().string() + "/files";
  // Each pair is the folder as given and the prefix expected in messages. In ".//files//" the
  // doubled separator inside is reduced to one as well, while the leading "./" stays.
  const std::pair<std::string, std::string> spellings[] = {
      {"files", "files/"},     {"files/", "files/"},       {"files//", "files/"},
      {"./files", "./files/"}, {".//files//", "./files/"}, {around, around + "/"}};
  for (const auto& [folder, prefix] : spellings) {
    // The first spelling creates OUT.PFH, and the later ones need --force to replace it.
    const result r = index({"--force", folder, "OUT.PFH"});
    // The part looked for starts at "pfh index: ", since "files/NOTES.TXT" alone would also be
    // found inside "./files/NOTES.TXT" and hide a wrong prefix.
    EXPECT_TRUE(contains(r.err, "pfh index: " + prefix + "NOTES.TXT: no PFH header at the start\n"))
        << folder << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "pfh index: " + prefix + "ECHO.PFH: warning: stale header: "))
        << folder << ": " << r.err;
  }
}

// The warning about a stale header names each of the file size and body offset that is wide
// enough to compare and differs; an item too short to hold the value is left to --verified.
TEST(Index, WarnsOfTheFileSizeAndBodyOffsetThatDiffer) {
  using fixtures::item;
  using fixtures::le16;
  using fixtures::le32;
  // The true values for the files below: a header of 64 bytes and a body of 100 make a file of
  // 164. A case without a warning states these, or has an item that is missing or too short to
  // compare.
  constexpr std::size_t kLength = 64, kBody = 100, kSize = kLength + kBody;
  const auto size = [](std::size_t n) { return le32(static_cast<std::uint32_t>(n)); };
  const auto offset = [](std::size_t n) { return le16(static_cast<std::uint16_t>(n)); };
  const auto plus = [](bytes b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
    return b;
  };
  struct stale_case {
    std::string name;
    std::vector<bytes> items;
    std::string warned;  // after "stale header: ", empty for none
  };
  // Items longer than needed are compared by their low bytes: OFFSET3 holds 64 followed by a byte
  // 9 and draws no warning, while OFFSET3X holds 66 followed by 0 and does. Items that are too
  // short draw none even when wrong: SIZE2X says 167 in two bytes. A missing item leaves the other
  // one to be compared alone, as in NOOFFSETX and NOSIZE.
  const std::vector<stale_case> cases = {
      {"UPTODATE", {item(0x04, size(kSize)), item(0x0B, offset(kLength))}, ""},
      {"SIZE",
       {item(0x04, size(kSize + 1)), item(0x0B, offset(kLength))},
       "file size 165 (file has 164 bytes)"},
      {"OFFSET",
       {item(0x04, size(kSize)), item(0x0B, offset(kLength - 1))},
       "body offset 63 (header has 64 bytes)"},
      {"BOTH",
       {item(0x04, size(kSize - 1)), item(0x0B, offset(kLength + 1))},
       "file size 163 (file has 164 bytes), body offset 65 (header has 64 bytes)"},
      {"OFFSET1", {item(0x04, size(kSize)), item(0x0B, {7})}, ""},
      {"OFFSET3", {item(0x04, size(kSize)), item(0x0B, plus(offset(kLength), {9}))}, ""},
      {"OFFSET3X",
       {item(0x04, size(kSize)), item(0x0B, plus(offset(kLength + 2), {0}))},
       "body offset 66 (header has 64 bytes)"},
      {"SIZE2", {item(0x04, le16(kSize)), item(0x0B, offset(kLength))}, ""},
      {"SIZE2X", {item(0x04, le16(kSize + 3)), item(0x0B, offset(kLength))}, ""},
      {"SIZE5",
       {item(0x04, plus(size(kSize + 3), {0})), item(0x0B, offset(kLength))},
       "file size 167 (file has 164 bytes)"},
      {"NOOFFSET", {item(0x04, size(kSize))}, ""},
      {"NOOFFSETX", {item(0x04, size(kSize + 1))}, "file size 165 (file has 164 bytes)"},
      {"NOSIZE", {item(0x0B, offset(kLength + 1))}, "body offset 65 (header has 64 bytes)"},
      {"NEITHER", {}, ""},
  };
  const scratch_dir dir;
  fs::create_directory(dir / "in");
  for (const stale_case& c : cases)
    write_file(dir / "in" / c.name,
               concat({fixtures::padded_header(c.items, kLength), fixtures::repeat('x', kBody)}));
  // One run covers all cases, each file being named after its case. Stale headers alone leave the
  // status at 0.
  const result r = run_pfh(dir, {"index", "in", "OUT.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const stale_case& c : cases) {
    // The colon after the name keeps SIZE from matching the lines of SIZE2 or SIZE5.
    const std::string line = "pfh index: in/" + c.name + ": warning: ";
    if (c.warned.empty()) {
      EXPECT_FALSE(contains(r.err, line)) << c.name << ": " << r.err;
    } else {
      // The text after c.warned is part of the match, so a case that expects the file size alone
      // fails if the body offset is named behind it.
      EXPECT_TRUE(contains(
          r.err, line + "stale header: " + c.warned + "; 'pfh fix' brings it up to date\n"))
          << c.name << ": " << r.err;
    }
  }
}

// The orders, each compared with the headers' bytes; equal keys keep the input's order.
TEST_F(Folder, SortsAsAsked) {
  fs::remove(files() / "NOTES.TXT");
  struct order_case {
    std::vector<std::string> options;
    std::vector<std::string> order;
  };
  // Upload times run from newest to oldest and numbers from highest to lowest, with the file that
  // has no number last. --reverse turns the whole list round, ties included, so BRAVO then comes
  // before ALPHA. --unique drops ALPHA, because BRAVO has the same number and time and comes later
  // in the folder's name order.
  const order_case cases[] = {
      {{"--sort", "upload"}, {"ECHO.PFH", "CHARLIE.PFH", "ALPHA.PFH", "BRAVO.PFH", "DELTA.PFH"}},
      {{"--sort", "number"}, {"DELTA.PFH", "ALPHA.PFH", "BRAVO.PFH", "ECHO.PFH", "CHARLIE.PFH"}},
      {{"--sort", "number", "--reverse"},
       {"CHARLIE.PFH", "ECHO.PFH", "BRAVO.PFH", "ALPHA.PFH", "DELTA.PFH"}},
      {{"--sort", "name", "--reverse"},
       {"ECHO.PFH", "DELTA.PFH", "CHARLIE.PFH", "BRAVO.PFH", "ALPHA.PFH"}},
      {{"--unique"}, {"BRAVO.PFH", "CHARLIE.PFH", "DELTA.PFH", "ECHO.PFH"}},
      {{"--unique", "--sort", "upload"}, {"ECHO.PFH", "CHARLIE.PFH", "BRAVO.PFH", "DELTA.PFH"}},
  };
  for (const order_case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--force", "files", "OUT.PFH"});
    const result r = index(args);
    EXPECT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
    EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of(c.order)) << c.options[0] << " " << r.err;
  }
  // Named files keep the order they are named in; --unique keeps the later of equal times.
  const result named = index(
      {"--force", "--unique", "files/BRAVO.PFH", "files/ALPHA.PFH", "files/DELTA.PFH", "OUT.PFH"});
  // BRAVO is named first here, so ALPHA is the one kept, the opposite of the folder case above:
  // the place in the input decides, not the name.
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of({"ALPHA.PFH", "DELTA.PFH"})) << named.err;
  EXPECT_TRUE(contains(named.err,
                       "files/BRAVO.PFH: left out: file number 7 is also in "
                       "files/ALPHA.PFH, uploaded at the same time, later in the input"))
      << named.err;
}

TEST_F(Folder, StrictWritesNothingAndVerifiedRefusesTheStaleHeader) {
  const result strict = index({"--strict", "files", "OUT.PFH"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "OUT.PFH"));
  EXPECT_TRUE(contains(strict.err, "OUT.PFH: not written")) << strict.err;

  // With NOTES.TXT gone, ECHO is what remains to make the --verified run end with 1. That run
  // needs no --force, since the strict one left no OUT.PFH.
  fs::remove(files() / "NOTES.TXT");
  const result verified = index({"--verified", "files", "OUT.PFH"});
  EXPECT_EQ(verified.status, 1);
  EXPECT_TRUE(contains(verified.err, "files/ECHO.PFH: disagrees with its header")) << verified.err;
  // Without --strict the refused file costs its own header and no more; OUT is still written with
  // the other four.
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"),
            headers_of({"ALPHA.PFH", "BRAVO.PFH", "CHARLIE.PFH", "DELTA.PFH"}));
}

// A named directory file gives all its headers; OUT among the inputs is left out.
TEST_F(Folder, BringsADirectoryUpToDateWithoutReadingOut) {
  write_file(dir_ / "PFHDIR.PFH", headers_of({"ALPHA.PFH", "DELTA.PFH"}));
  fs::create_directory(dir_ / "incoming");
  fs::copy_file(files() / "BRAVO.PFH", dir_ / "incoming" / "BRAVO.PFH");
  fs::copy_file(files() / "CHARLIE.PFH", dir_ / "incoming" / "CHARLIE.PFH");
  // BRAVO comes after the directory and has ALPHA's number and time, so --unique drops the ALPHA
  // header that came from PFHDIR.PFH and keeps DELTA, BRAVO and CHARLIE. The directory counts as
  // one file, hence 3 headers from 3 files.
  const result r = index({"--unique", "PFHDIR.PFH", "incoming", "NEW.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "NEW.PFH"), headers_of({"DELTA.PFH", "BRAVO.PFH", "CHARLIE.PFH"}));
  EXPECT_TRUE(contains(r.out, "3 headers from 3 files written to NEW.PFH")) << r.out;

  // The last argument is OUT and the first names the same file. Its old headers, ALPHA and DELTA,
  // are not carried over, so the new directory holds ECHO alone, and leaving OUT out of the input
  // is no failure.
  const result again = index({"--force", "PFHDIR.PFH", "files/ECHO.PFH", "PFHDIR.PFH"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir_ / "PFHDIR.PFH"), headers_of({"ECHO.PFH"}));
  EXPECT_TRUE(contains(again.err, "PFHDIR.PFH: left out: it is OUT")) << again.err;
}

TEST_F(Folder, TakesNamesFromAListAndWritesToStandardOutput) {
  write_file(dir_ / "list", text("files/DELTA.PFH\nfiles/ALPHA.PFH\n"));
  const result r = index({"--files-from", "list", "files/ECHO.PFH", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  // ECHO comes first although --files-from stands before it: names on the command line precede
  // those from the list. Standard output holds nothing but header bytes, so the summary is looked
  // for on standard error.
  EXPECT_EQ(bytes(r.out.begin(), r.out.end()), headers_of({"ECHO.PFH", "DELTA.PFH", "ALPHA.PFH"}));
  EXPECT_TRUE(contains(r.err, "3 headers from 3 files written to standard output")) << r.err;

  // An unfinished output in the folder is named, also with no temporary file of its own.
  write_file(files() / ".pfh-partial-AbCdEf", text("half"));
  // NOTES.TXT is still in the folder, so this run checks the messages and not the status.
  const result folder = index({"files", "-"});
  EXPECT_TRUE(contains(folder.err, "files/.pfh-partial-AbCdEf: left out: an unfinished output"))
      << folder.err;
  EXPECT_TRUE(contains(folder.err, "5 headers from 5 files written to standard output"))
      << folder.err;

  // The length is given because the text contains NULs, and a string made from the literal alone
  // would stop at the first. It is 17 + 1 for CHARLIE and 15 + 1 for BRAVO, 34 in all.
  const std::string nul_list("files/CHARLIE.PFH\0files/BRAVO.PFH\0", 34);
  const fixtures::process_result z = fixtures::run_program_with(
      kPfh, dir_.path(), {"index", "--files-from", "-", "-0", "OUT.PFH"}, text(nul_list));
  EXPECT_EQ(z.status, 0) << z.error;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of({"CHARLIE.PFH", "BRAVO.PFH"}));
}

// Subfolders only with --recursive, each in the place of its name; links to files count.
TEST_F(Folder, TakesSubfoldersWhenRecursive) {
  fs::remove(files() / "NOTES.TXT");
  fs::create_directory(files() / "BB");
  fs::rename(files() / "CHARLIE.PFH", files() / "BB" / "CHARLIE.PFH");
#if !defined(_WIN32)
  // The target is relative to the link's own folder, BB, so it leads to files/ECHO.PFH.
  fs::create_symlink("../ECHO.PFH", files() / "BB" / "LINK.PFH");
#endif
  // Without --recursive the subfolder is passed over, and CHARLIE with it, without a failure.
  const result flat = index({"files", "OUT.PFH"});
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"),
            headers_of({"ALPHA.PFH", "BRAVO.PFH", "DELTA.PFH", "ECHO.PFH"}));
  const result deep = index({"--recursive", "--force", "files", "OUT.PFH"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  // BB sorts between ALPHA.PFH and BRAVO.PFH, so its contents come out there and not after the
  // files of the outer folder.
  std::vector<std::string> order{"ALPHA.PFH", "BB/CHARLIE.PFH", "BRAVO.PFH", "DELTA.PFH",
                                 "ECHO.PFH"};
#if !defined(_WIN32)
  // LINK.PFH follows CHARLIE inside BB, which is index 2. ECHO's header therefore appears twice,
  // once through the link and once from the file itself, since --unique is not given.
  order.insert(order.begin() + 2, "ECHO.PFH");
#endif
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of(order));
}

TEST_F(Folder, ReadsADirectoryFileFromStandardInput) {
  const bytes directory = headers_of({"DELTA.PFH", "ALPHA.PFH"});
  // An input named "-" is standard input. It holds two headers, and both are taken, in their own
  // order and in the place "-" has among the names.
  const result r = run_pfh(dir_, {"index", "-", "files/BRAVO.PFH", "OUT.PFH"}, directory);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of({"DELTA.PFH", "ALPHA.PFH", "BRAVO.PFH"}));
}

TEST_F(Folder, RefusesWhatItCannotDo) {
  // Command lines refused before any work, with status 2 rather than the 1 of a failed run: no
  // input, -0 without --files-from, an unknown sort key, an unknown format, and standard input
  // asked for twice, as the list and as a file.
  const std::vector<std::vector<std::string>> usage = {
      {"OUT.PFH"},
      {"-0", "files", "OUT.PFH"},
      {"--sort", "size", "files", "OUT.PFH"},
      {"--format", "xml", "files", "OUT.PFH"},
      {"--files-from", "-", "-", "OUT.PFH"},
  };
  for (const auto& args : usage) {
    const result r = index(args);
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "OUT.PFH")) << args[0];
  }
  write_file(dir_ / "OUT.PFH", text("old"));
  const result taken = index({"files/ALPHA.PFH", "OUT.PFH"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(contains(taken.err, "OUT.PFH: already exists; give --force to replace it"))
      << taken.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), text("old"));
#if !defined(_WIN32)
  // Naming the FIFO makes it an error with status 1, where finding it in a folder just leaves it
  // out. ALPHA is written all the same.
  const result fifo = index({"--force", "files/PIPE", "files/ALPHA.PFH", "OUT.PFH"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_TRUE(contains(fifo.err, "files/PIPE: not a regular file\n")) << fifo.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), headers_of({"ALPHA.PFH"}));
#endif
}

TEST_F(Folder, TheSplitterCopiesEveryHeaderIntoThePiecesTheSummarySaid) {
  fs::remove(files() / "NOTES.TXT");
  // Enough headers for several pieces.
  for (int i = 0; i < 60; ++i)
    make("T" + std::to_string(100 + i) + ".PFH",
         {"--title", std::string(255, static_cast<char>('a' + i % 26)), "--keywords",
          std::string(200, 'k')});
  // The 60 added files are given 255 + 200 = 455 bytes of title and keywords each, 27300 together,
  // which is past the 25000 bytes at which a piece closes.
  const result r = index({"--sort", "name", "files", "OUT.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  const bytes out = read_file(dir_ / "OUT.PFH");
  // Starts at a value that is not success, so a status that split never set would fail the check.
  int status = -1;
  const std::vector<bytes> pieces = split(out, &status);
  EXPECT_EQ(status, 0);
  // Equal bytes once joined mean that no header was lost, repeated or moved. The next check makes
  // sure that there was more than one piece to join.
  EXPECT_EQ(joined(pieces), out);
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_EQ(pieces_said(r.out), std::to_string(pieces.size())) << r.out;
}

// A header past 32512 bytes only where the splitter copies it: the last, in the output's order.
TEST(Index, KeepsALongHeaderOnlyWhereTheSplitterCopiesIt) {
  scratch_dir dir;
  write_file(dir / "L1", concat({fixtures::header_of_length(32600, 'a'), text("body")}));
  write_file(dir / "L2", concat({fixtures::header_of_length(32700, 'b'), text("body")}));
  // Both headers are too long to stand anywhere but last. In the given order L2 is last and L1 is
  // dropped; with --reverse L1 is last and L2 is dropped. Leaving one out keeps the status at 0.
  for (const bool reverse : {false, true}) {
    std::vector<std::string> args{"index", "--force", "L1", "L2", "OUT"};
    if (reverse) args.insert(args.begin() + 1, "--reverse");
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string dropped = reverse ? "L2" : "L1";
    const bytes kept = leading_header(dir / (reverse ? "L1" : "L2"));
    EXPECT_EQ(read_file(dir / "OUT"), kept);
    EXPECT_TRUE(contains(r.err, dropped + ": left out: a header of ")) << r.err;
    // Runs the real splitter on OUT to show that the long header that was kept does come through
    // whole.
    EXPECT_EQ(joined(split(read_file(dir / "OUT"))), kept);
  }
}

// The count of pieces against real runs: a piece closes once it holds more than 25000 bytes,
// and the one open at the end is a piece too, empty or not.
TEST(Index, CountsThePiecesAsTheSplitterMakesThem) {
  // The counts by that rule: no headers give 1 empty piece, 25000 gives 1, and 25001 closes the
  // first and leaves an empty second, so 2. 12500 + 12500 stays at 1, and 12500 + 12501 gives 2.
  // In the last case 40000 closes one piece and 30000 another, and the empty one makes 3.
  const std::vector<std::vector<std::size_t>> cases = {
      {}, {25000}, {25001}, {12500, 12500}, {12500, 12501}, {20000, 20000, 30000}};
  for (const auto& lengths : cases) {
    scratch_dir dir;
    std::vector<std::string> args{"index"};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::string name = "H" + std::to_string(i);
      write_file(dir / name, concat({fixtures::header_of_length(lengths[i]), text("x")}));
      args.push_back(name);
    }
    fs::create_directory(dir / "empty");
    // OUT alone would be a usage error, so the case without headers names an empty folder, which
    // gives an OUT without headers and status 0.
    if (lengths.empty()) args.push_back("empty");
    args.push_back("OUT");
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    int status = -1;
    const std::vector<bytes> pieces = split(read_file(dir / "OUT"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pieces_said(r.out), std::to_string(pieces.size()))
        << lengths.size() << " headers: " << r.out;
  }
}

// The limit of names, with small limits in this process: the count stops where the splitter
// stops.
TEST(Index, ThePieceTallyStopsWhereTheSplitterDoes) {
  // split_directory is given no folder and works in the current one, so each round moves this
  // process into its scratch folder. The old folder is kept to return to.
  const fs::path previous = fs::current_path();
  for (const std::size_t count : {5u, 6u, 7u, 9u}) {
    scratch_dir dir;
    fs::current_path(dir.path());
    // The shortest header there is: 2 bytes and the terminator of 3, with no items.
    const bytes h = fixtures::header_of_length(5);
    bytes directory;
    for (std::size_t i = 0; i < count; ++i) directory.insert(directory.end(), h.begin(), h.end());
    write_file(dir / "PFHDIR.PFH", directory);
    // One header is 5 bytes, not more than 9, and two are 10, which is. Three pieces of two take
    // six headers: 5 leave the third piece half full, 6 fill it, and 7 and 9 have headers left
    // over.
    const split_limits limits{9, 2};  // two headers close a piece; three names
    fixtures::unique_file out = fixtures::temporary_stream();
    const int status = split_directory(out.get(), limits);
    piece_tally tally(limits);
    bool too_many = false;
    // The tally is asked before each header is added. Names that run out exactly at the last
    // header are no failure; it takes one more header to set too_many.
    for (std::size_t i = 0; i < count; ++i) {
      if (tally.names_used_up())
        too_many = true;
      else
        tally.add(static_cast<long>(h.size()));
    }
    int made = 0;
    while (fs::exists(dir / ("KW__000" + std::to_string(made) + ".PFH"))) ++made;
    EXPECT_EQ(tally.pieces(), made) << count;
    // The tally and the splitter must agree both on the pieces made and on whether the names were
    // enough.
    EXPECT_EQ(too_many, status != kExitDone) << count;
    // Goes back before the scratch folder is removed at the end of the round, since some systems
    // refuse to remove a current folder. The checks above are EXPECTs, which do not leave the loop
    // early.
    fs::current_path(previous);
  }
}

#if !defined(_WIN32)
// A signal while the names are still coming leaves neither OUT nor its temporary file.
TEST(Index, AnInterruptLeavesNoOut) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    scratch_dir dir;
    write_file(dir / "A.PFH", concat({fixtures::header_of_length(40), text("x")}));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Both strings are made before the fork, so the child has no memory to allocate for them and
    // just passes their pointers to chdir and execl.
    const std::string folder = dir.path().string();
    const std::string program = kPfh.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // An ignored signal stays ignored across exec. If the test runner ignores SIGHUP, as under
      // nohup, the command would inherit that and might not end.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      if (::chdir(folder.c_str()) != 0 || ::dup2(ends[0], 0) < 0 || ::dup2(null, 1) < 0 ||
          ::dup2(null, 2) < 0)
        ::_exit(125);
      ::close(ends[1]);
      ::execl(program.c_str(), program.c_str(), "index", "--files-from", "-", "OUT",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[0]);
    // The write end stays open after this one name, so the command sees no end of file and keeps
    // waiting for more names while the signal is sent.
    ASSERT_EQ(::write(ends[1], "A.PFH\n", 6), 6);
    // The temporary file is made before the list is read: once it is there, the command waits.
    const auto deadline = std::chrono::steady_clock::now() + fixtures::kPatience;
    const auto partial = [&] {
      for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with(".pfh-partial-")) return true;
      return false;
    };
    // Polls until the temporary file is there, so the signal does not arrive before there is
    // anything to clean up. The deadline keeps a command that failed to start from hanging the
    // test.
    while (!partial() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(partial());
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ends[1]);
    // The command must die of the signal itself. An exit with a status of its own, even after
    // cleaning up, would not satisfy WIFSIGNALED, and the parent could not tell that it was
    // interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(fixtures::names_in(dir.path()), std::set<std::string>{"A.PFH"}) << sig;
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// pfh index --format json when OUT is not written: an error object names OUT, as every other
// subcommand's does, beside the objects of the files not indexed.
// The JSON objects of a run, from the stream they go to, where the text lines go too.
std::vector<json> objects(const result& r, bool on_standard_error) {
  std::string lines;
  std::istringstream in(on_standard_error ? r.err : r.out);
  // Text lines share the stream with the objects and would not parse as JSON, so a line counts as
  // an object if it starts with a brace. getline drops the newline, and it is put back to keep one
  // object to a line.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("{")) lines += line + "\n";
  return json_lines(lines);
}

TEST(IndexJson, AnOutThatIsNotWrittenIsAnErrorObject) {
  scratch_dir dir;
  write_file(dir / "A.PFH", concat({fixtures::header_of_length(40), text("body")}));
  write_file(dir / "PLAIN.TXT", text("no header"));
  write_file(dir / "TAKEN.PFH", text("old"));
  struct failure_case {
    std::vector<std::string> args;
    std::string out;     // the OUT the error object names
    std::string reason;  // a part of its error
    std::size_t files;   // the error objects of files before it
  };
  // The strict cases have one object more, for PLAIN.TXT, which has no header. For the list that
  // cannot be opened, the object still names OUT as its file, and NOLIST appears in the error
  // text.
  const failure_case cases[] = {
      {{"A.PFH", "TAKEN.PFH"}, "TAKEN.PFH", "already exists", 0},
      {{"A.PFH", "missing/OUT.PFH"}, "missing/OUT.PFH", "cannot write in the folder", 0},
      {{"--files-from", "NOLIST", "OUT.PFH"}, "OUT.PFH", "NOLIST: cannot open it", 0},
      {{"--strict", "A.PFH", "PLAIN.TXT", "OUT.PFH"}, "OUT.PFH", "not written", 1},
      {{"--strict", "A.PFH", "PLAIN.TXT", "-"}, "-", "not written", 1},
  };
  for (const failure_case& c : cases) {
    std::vector<std::string> args{"index", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << c.out;
    // With "-" as OUT, standard output is kept for the headers, so the objects are looked for on
    // standard error.
    const std::vector<json> found = objects(r, c.out == "-");
    // An ASSERT, because back() on an empty vector is undefined. The object about OUT comes last,
    // after those of the input files.
    ASSERT_EQ(found.size(), c.files + 1) << c.out << ": " << r.out << r.err;
    const json& last = found.back();
    EXPECT_EQ(last["type"].string(), "error") << c.out;
    EXPECT_EQ(last["file"].string(), c.out);
    EXPECT_NE(last["error"].string().find(c.reason), std::string::npos) << last["error"].string();
    EXPECT_FALSE(fs::exists(dir / "OUT.PFH")) << c.out;
  }
  // The refused run must leave the existing file as it was, not emptied or replaced.
  EXPECT_EQ(fixtures::read_file(dir / "TAKEN.PFH"), text("old"));
}

}  // namespace
