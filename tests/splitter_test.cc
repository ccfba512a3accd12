#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pfh/pfh.h>

#include "fixtures.h"
#include "platform.h"
#include "run_program.h"
#include "splitter.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header_of_length;
using fixtures::read_file;
using fixtures::repeat;
using fixtures::scratch_dir;
using fixtures::write_file;

namespace {

const std::string kBanner =
    "PFHDIR.PFH File Splitter\nSplits PFHDIR.PFH into a number of smaller files\nOK to Continue? ";

using run_result = fixtures::process_result;

// Resolved at start, while the working folder is still the one the path was given from.
const fs::path kSplitter = fs::absolute(SPLITTER_EXE);

// Runs the command in `dir` with `answer` as its standard input; `prefix` is put before it in
// the shell (to set a limit, say; POSIX only). The output comes back as lines ending in "\n".
run_result run_splitter(const scratch_dir& dir, const std::string& answer,
                        const std::string& prefix = "") {
  run_result r =
      fixtures::run_program(kSplitter, dir.path(), bytes(answer.begin(), answer.end()), prefix);
  bool native_ends = false;
  r.output = fixtures::as_lines(r.output, &native_ends);
  EXPECT_TRUE(native_ends) << "every line ends as the platform's text files do";
  return r;
}

// Every file of the folder with its contents.
std::map<std::string, bytes> contents(const scratch_dir& dir) {
  std::map<std::string, bytes> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    out[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : bytes{};
  return out;
}

std::string piece_name(int number) {
  char name[15] = "KW__0000.PFH";
  set_piece_name(number, name);
  return name;
}

std::string written(long bytes_count, int piece) {
  return std::to_string(bytes_count) + " bytes written to file " + piece_name(piece) + "\n";
}

// `count` headers of `length` bytes each.
bytes headers(int count, std::size_t length) {
  bytes out;
  for (int i = 0; i < count; ++i) {
    const bytes h = header_of_length(length, static_cast<std::uint8_t>(0x41 + i % 26));
    out.insert(out.end(), h.begin(), h.end());
  }
  return out;
}

// Whether `piece` is headers back to back, the last one whole.
[[maybe_unused]] bool whole_headers_only(const bytes& piece) {
  std::size_t at = 0, length = 0;
  while (at < piece.size() &&
         pfh_measure_header(piece.data() + at, piece.size() - at, &length) == PFH_OK) {
    at += length;
  }
  return at == piece.size();
}

TEST(PieceNames, DigitsAtTheGivenPlace) {
  char place[3] = "xx";
  set_piece_number(42, place);
  EXPECT_STREQ(place, "42");
  set_piece_number(7, place);
  EXPECT_STREQ(place, "07");
  set_piece_number(7, nullptr);  // nothing to write to
}

TEST(PieceNames, FourDigitsCarryOnPastNinetyNine) {
  const std::pair<int, const char*> cases[] = {{0, "KW__0000.PFH"},    {1, "KW__0001.PFH"},
                                               {99, "KW__0099.PFH"},   {100, "KW__0100.PFH"},
                                               {1234, "KW__1234.PFH"}, {9999, "KW__9999.PFH"}};
  for (const auto& [number, expected] : cases) EXPECT_EQ(piece_name(number), expected);
}

// ---------------------------------------------------------------------------------------------
// The dialogue

TEST(Dialogue, AnyAnswerButYesEndsWithStatusTwoAndTouchesNothing) {
  // CR and Ctrl-Z are keys too, also where a text stream would take them as a line end or the end.
  for (const std::string answer : {"n", "N", "\n", "\r", "\x1a", "\x1b", "x", "yes"}) {
    scratch_dir dir;
    write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(3));
    const auto before = contents(dir);
    const run_result r = run_splitter(dir, answer);
    if (answer == "yes") {  // only the first byte counts
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.status, 2) << answer;
    EXPECT_EQ(r.output, kBanner + answer + "\n");
    EXPECT_EQ(contents(dir), before);
  }
}

TEST(Dialogue, EndOfInputBeforeAnyKeyIsNoAnswer) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(3));
  const auto before = contents(dir);
  const run_result r = run_splitter(dir, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, kBanner + "\n");
  EXPECT_EQ(contents(dir), before);
}

TEST(Dialogue, UpperAndLowerCaseYesBothProceed) {
  for (const std::string answer : {"y", "Y"}) {
    scratch_dir dir;
    write_file(dir / "PFHDIR.PFH", {});
    const run_result r = run_splitter(dir, answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + answer + "\n" + written(0, 0));
  }
}

#if !defined(_WIN32)
// Away from a terminal nothing is discarded: the next program reads what follows the answer.
TEST(Dialogue, OnlyTheAnswerIsTakenFromAPipeOrAFile) {
  scratch_dir dir;
  write_file(dir / "answer", fixtures::text("nrest"));
  const std::string splitter = fixtures::shell_quoted(kSplitter.string());
  for (const std::string& line : {"{ " + splitter + " > /dev/null; cat; } < answer",
                                  "cat answer | { " + splitter + " > /dev/null; cat; }"}) {
    SCOPED_TRACE(line);
    const run_result r = fixtures::run_shell(dir.path(), line);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, "rest");
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Existence tests, in their order

TEST(Refusals, FirstPieceExists) {
  for (const bool with_directory : {true, false}) {
    scratch_dir dir;
    write_file(dir / "KW__0000.PFH", fixtures::text("old piece"));
    if (with_directory) write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(2));
    const auto before = contents(dir);
    const run_result r = run_splitter(dir, "y");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, kBanner + "y\nArchive file KW__0000.PFH already exists\n");
    EXPECT_EQ(contents(dir), before);
  }
}

#if !defined(_WIN32)
// Opening it for reading fails, yet the name is taken: writing the piece would go through the
// link and create or truncate a file elsewhere.
TEST(Refusals, FirstPieceIsALinkToNowhere) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(2));
  fs::create_symlink(dir / "target.bin", dir / "KW__0000.PFH");
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output, kBanner + "y\nArchive file KW__0000.PFH already exists\n");
  EXPECT_FALSE(fs::exists(dir / "target.bin"));
}
#endif

#if !defined(_WIN32)
// A program that waits on a FIFO ends all the same, with a status that no test expects.
using fixtures::kPromptly;

// What takes a name in a folder besides a regular file, made at `name`; what a link leads to is
// made in `elsewhere`. False when this system does not let the test make it.
bool make_special(const std::string& kind, const fs::path& name, const scratch_dir& elsewhere) {
  if (kind == "a FIFO") return mkfifo(name.c_str(), 0600) == 0;
  if (kind == "a folder") return fs::create_directory(name);
  if (kind == "a character device") return mknod(name.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  if (kind == "a link to a device") return symlink("/dev/zero", name.c_str()) == 0;
  if (kind == "a link to a folder") return symlink(elsewhere.path().c_str(), name.c_str()) == 0;
  if (kind == "a link to a FIFO") {
    const fs::path fifo = elsewhere / "fifo";
    return mkfifo(fifo.c_str(), 0600) == 0 && symlink(fifo.c_str(), name.c_str()) == 0;
  }
  return false;
}

const char* const kSpecialKinds[] = {
    "a FIFO",          "a folder", "a character device", "a link to a device", "a link to a folder",
    "a link to a FIFO"};

// The name is taken, whatever has it; it is looked at, never opened (opening a FIFO would wait
// for a writer).
TEST(Refusals, FirstPieceThatIsNoFileExists) {
  for (const std::string kind : kSpecialKinds) {
    SCOPED_TRACE(kind);
    scratch_dir dir, elsewhere;
    write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(2));
    if (!make_special(kind, dir / "KW__0000.PFH", elsewhere)) continue;  // mknod needs privileges
    const auto before = contents(dir);
    const run_result r = run_splitter(dir, "y", kPromptly);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, kBanner + "y\nArchive file KW__0000.PFH already exists\n");
    EXPECT_EQ(contents(dir), before);
  }
}

// The name is taken, so the file is not missing: it cannot be opened.
void expect_directory_file_unopenable(const scratch_dir& dir) {
  const run_result r = run_splitter(dir, "y", kPromptly);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output, kBanner + "y\nUnable to open PFHDIR.PFH\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"PFHDIR.PFH"}) << "no piece is created";
}

TEST(Refusals, DirectoryFileWithoutReadPermission) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", fixtures::sample_directory(2));
  fs::permissions(dir / "PFHDIR.PFH", fs::perms::none);
  if (fixtures::unique_file f{std::fopen((dir / "PFHDIR.PFH").c_str(), "r")}) {
    GTEST_SKIP() << "these rights read any file";
  }
  expect_directory_file_unopenable(dir);
}

TEST(Refusals, DirectoryFileIsALinkToNowhere) {
  scratch_dir dir;
  fs::create_symlink(dir / "gone.bin", dir / "PFHDIR.PFH");
  expect_directory_file_unopenable(dir);
}

// Only a regular file can be copied: a FIFO would be waited on, a device read forever, a folder
// cannot be read. Each is refused before any piece is made.
TEST(Refusals, DirectoryFileThatIsNoRegularFile) {
  for (const std::string kind : kSpecialKinds) {
    SCOPED_TRACE(kind);
    scratch_dir dir, elsewhere;
    if (!make_special(kind, dir / "PFHDIR.PFH", elsewhere)) continue;  // mknod needs privileges
    expect_directory_file_unopenable(dir);
  }
}
#endif

TEST(Refusals, DirectoryFileMissing) {
  scratch_dir dir;
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.output, kBanner + "y\nPFHDIR.PFH does not exist\n");
  EXPECT_TRUE(contents(dir).empty());
}

// ---------------------------------------------------------------------------------------------
// Pieces

// The pieces that copying these headers must give: a piece is closed once it holds more than
// 25000 bytes, and the last one stays even when empty.
std::vector<bytes> expected_pieces(const std::vector<bytes>& headers_in_order) {
  std::vector<bytes> pieces(1);
  for (const bytes& h : headers_in_order) {
    pieces.back().insert(pieces.back().end(), h.begin(), h.end());
    if (pieces.back().size() > 25000) pieces.emplace_back();
  }
  return pieces;
}

std::string expected_report(const std::vector<bytes>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += written(long(pieces[i].size()), int(i));
  return out;
}

void expect_pieces(const scratch_dir& dir, const std::vector<bytes>& pieces) {
  const auto files = contents(dir);
  EXPECT_EQ(files.size(), pieces.size() + 1) << "pieces and PFHDIR.PFH, nothing else";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto it = files.find(piece_name(int(i)));
    ASSERT_NE(it, files.end()) << piece_name(int(i));
    EXPECT_EQ(it->second, pieces[i]) << piece_name(int(i));
  }
}

struct split_case {
  const char* name;
  bytes input;
  std::vector<bytes> pieces;
};

std::vector<split_case> split_cases() {
  const bytes sample = fixtures::sample_entry(1);
  std::vector<bytes> mixed;
  for (int i = 0; i < 30; ++i) mixed.push_back(header_of_length(700 + i));
  for (int i = 0; i < 10; ++i) mixed.push_back(header_of_length(3000 + i));
  mixed.push_back(header_of_length(20000));
  mixed.push_back(header_of_length(32000));
  bytes mixed_input;
  for (const bytes& h : mixed) mixed_input.insert(mixed_input.end(), h.begin(), h.end());
  return {
      {"empty directory file", {}, {{}}},
      {"exactly 25000 bytes stay in one piece", headers(50, 500), {headers(50, 500)}},
      {"the header that passes the limit stays in its piece",
       headers(51, 500),
       {headers(51, 500), {}}},
      {"one header of 25001 bytes", header_of_length(25001), {header_of_length(25001), {}}},
      {"damaged input is dropped silently",
       concat({repeat(0x11, 256), sample, {0xAA, 0x55, 0x01, 0x00}}),
       {sample}},
      {"a header without terminator at the end is dropped",
       concat({sample, {0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2, 3, 4}}),
       {sample}},
      {"headers of many lengths", mixed_input, expected_pieces(mixed)},
  };
}

void PrintTo(const split_case& c, std::ostream* os) {
  *os << c.name;
}

class Split : public ::testing::TestWithParam<split_case> {};

TEST_P(Split, CopiesHeadersIntoPieces) {
  const split_case& c = GetParam();
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", c.input);
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + "y\n" + expected_report(c.pieces));
  expect_pieces(dir, c.pieces);
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), c.input) << "the input is never changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, Split, ::testing::ValuesIn(split_cases()), fixtures::case_name());

TEST(Split, MoreThanAHundredPieces) {
  std::vector<bytes> hs;
  for (int i = 0; i < 205; ++i) hs.push_back(header_of_length(12600, static_cast<std::uint8_t>(i)));
  bytes input;
  for (const bytes& h : hs) input.insert(input.end(), h.begin(), h.end());
  const std::vector<bytes> pieces = expected_pieces(hs);
  ASSERT_EQ(pieces.size(), 103u);  // KW__0000.PFH to KW__0102.PFH, the last one empty

  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", input);
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + "y\n" + expected_report(pieces));
  expect_pieces(dir, pieces);
}

TEST(Split, LaterPiecesAreOverwritten) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", headers(51, 500));
  write_file(dir / "KW__0001.PFH", fixtures::text("stale contents"));
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 0);
  expect_pieces(dir, {headers(51, 500), {}});
}

#if !defined(_WIN32)
// A later piece name that is a link, to the input or to a file elsewhere, or another name of
// either: the piece replaces the name, and what the name led to stays as it was.
struct link_case {
  const char* name;
  int piece;
  bool symbolic;
  bool to_input;  // else to a file in another folder
};

void PrintTo(const link_case& c, std::ostream* os) {
  *os << c.name;
}

class LaterPieceIsALink : public ::testing::TestWithParam<link_case> {};

TEST_P(LaterPieceIsALink, IsReplacedAndWhatItLedToStaysAsItWas) {
  const link_case& c = GetParam();
  std::vector<bytes> hs;
  bytes input;
  for (int i = 0; i < 160; ++i) {
    hs.push_back(header_of_length(500, static_cast<std::uint8_t>(0x41 + i % 26)));
    input.insert(input.end(), hs.back().begin(), hs.back().end());
  }
  const std::vector<bytes> pieces = expected_pieces(hs);
  ASSERT_EQ(pieces.size(), 4u);  // the last of seven headers
  const bytes outside_content = fixtures::text("a file of the user's");
  scratch_dir dir, elsewhere;
  write_file(dir / "PFHDIR.PFH", input);
  write_file(elsewhere / "outside.bin", outside_content);
  const fs::path target = c.to_input ? dir / "PFHDIR.PFH" : elsewhere / "outside.bin";
  const fs::path link = dir / piece_name(c.piece);
  if (c.symbolic) {
    fs::create_symlink(target, link);
  } else {
    fs::create_hard_link(target, link);
  }

  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + "y\n" + expected_report(pieces));
  expect_pieces(dir, pieces);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(fs::hard_link_count(link), 1u);
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), input) << "the input is never changed";
  EXPECT_EQ(read_file(elsewhere / "outside.bin"), outside_content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterPieceIsALink,
    ::testing::Values(link_case{"symbolic link to the input", 1, true, true},
                      link_case{"hard link to the input", 3, false, true},
                      link_case{"symbolic link to a file elsewhere", 2, true, false},
                      link_case{"hard link to a file elsewhere", 1, false, false}),
    fixtures::case_name());

// The input reached through a link from PFHDIR.PFH lives under a later piece's name: replacing
// that name would delete the only copy of the input, so the run stops there instead.
TEST(LaterPieceIsTheInput, IsNotRemovedAndTheRunStops) {
  scratch_dir dir;
  const bytes input = headers(102, 500);
  write_file(dir / "KW__0001.PFH", input);
  fs::create_symlink("KW__0001.PFH", dir / "PFHDIR.PFH");
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output,
            kBanner + "y\n" + written(25500, 0) + "Unable to open archive file KW__0001.PFH\n");
  EXPECT_EQ(read_file(dir / "KW__0001.PFH"), input) << "the input is never changed";
  EXPECT_EQ(read_file(dir / "KW__0000.PFH"), headers(51, 500));
}
#endif

// ---------------------------------------------------------------------------------------------
// Failures

TEST(Failures, LaterPieceCannotBeCreated) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", headers(51, 500));
  fs::create_directory(dir / "KW__0001.PFH");
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output,
            kBanner + "y\n" + written(25500, 0) + "Unable to open archive file KW__0001.PFH\n");
  EXPECT_EQ(read_file(dir / "KW__0000.PFH"), headers(51, 500));
}

#if !defined(_WIN32)
TEST(Failures, PieceBeyondTheFileSizeLimit) {
  // The limit is in blocks of 512 bytes; a later piece is a new file, so only such a limit (or a
  // full device) makes its writes fail.
  const struct {
    const char* name;
    bytes input;
    const char* limit;
    std::string report;
  } cases[] = {
      {"the first piece", headers(60, 500), "ulimit -f 20 &&",
       "Unable to write archive file KW__0000.PFH\n"},
      {"a later piece, larger than the first",
       concat({headers(51, 500), headers(50, 500), header_of_length(1000)}), "ulimit -f 50 &&",
       written(25500, 0) + "Unable to write archive file KW__0001.PFH\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    write_file(dir / "PFHDIR.PFH", c.input);
    const run_result r = run_splitter(dir, "y", c.limit);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, kBanner + "y\n" + c.report);
    if (fs::exists(dir / "KW__0001.PFH")) {
      EXPECT_EQ(read_file(dir / "KW__0000.PFH"), headers(51, 500));
    }
    EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), c.input) << "the input is never changed";
  }
}

// A file size limit that falls inside a header (or just after one) stops a piece's write short:
// the piece keeps the whole headers that reached it, and goes when there are none.
TEST(Failures, APieceCutShortKeepsOnlyItsWholeHeaders) {
  const struct {
    const char* name;
    bytes input;
    const char* limit;  // in blocks of 512 bytes
    std::string report;
    std::vector<bytes> pieces;  // every piece left, in order
  } cases[] = {
      {"cut one byte into a header",
       headers(8, 3413),
       "ulimit -f 20 &&",
       "Unable to write archive file KW__0000.PFH\n",
       {headers(3, 3413)}},
      {"cut just after a header",
       headers(60, 512),
       "ulimit -f 20 &&",
       "Unable to write archive file KW__0000.PFH\n",
       {headers(20, 512)}},
      {"cut one byte short of a header's end",
       headers(20, 1463),
       "ulimit -f 20 &&",
       "Unable to write archive file KW__0000.PFH\n",
       {headers(6, 1463)}},
      {"cut inside the only header",
       header_of_length(25001),
       "ulimit -f 20 &&",
       "Unable to write archive file KW__0000.PFH\n",
       {}},
      {"a later piece cut inside its last header",
       concat({headers(51, 500), headers(50, 500), header_of_length(1000)}),
       "ulimit -f 50 &&",
       written(25500, 0) + "Unable to write archive file KW__0001.PFH\n",
       {headers(51, 500), headers(50, 500)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    write_file(dir / "PFHDIR.PFH", c.input);
    const run_result r = run_splitter(dir, "y", c.limit);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, kBanner + "y\n" + c.report);
    expect_pieces(dir, c.pieces);
    for (const auto& [name, content] : contents(dir)) {
      if (name != "PFHDIR.PFH") {
        EXPECT_TRUE(whole_headers_only(content)) << name;
      }
    }
  }
}

TEST(Failures, UnreadableDirectoryFile) {
  // A regular file that opens, and whose every read fails: the process's memory at address 0.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  scratch_dir dir;
  fs::create_symlink("/proc/self/mem", dir / "PFHDIR.PFH");
  const run_result r = run_splitter(dir, "y");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output, kBanner + "y\nUnable to read PFHDIR.PFH\n");
}
#endif

// The copy with a small piece limit and few names, run in this process.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }
  run_result split(const split_limits& limits) {
    fixtures::unique_file out = fixtures::temporary_stream();
    const int status = split_directory(out.get(), limits);
    std::rewind(out.get());
    std::string text;
    for (int c; (c = std::fgetc(out.get())) != EOF;) text.push_back(static_cast<char>(c));
    return {status, text, {}};
  }
  scratch_dir dir_;
  fs::path previous_;
};

TEST_F(InProcess, NoPieceBeyondTheLastName) {
  const bytes h = header_of_length(5);
  write_file(dir_ / "PFHDIR.PFH", concat({h, h, h, h}));
  const run_result r = split({4, 2});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output, written(5, 0) + written(5, 1) + written(5, 2) + "Too many archive files\n");
  for (int i = 0; i <= 2; ++i) EXPECT_EQ(read_file(dir_ / piece_name(i)), h);
  EXPECT_FALSE(fs::exists(dir_ / piece_name(3)));
}

TEST_F(InProcess, TheLastNameIsStillUsed) {
  const bytes h = header_of_length(5);
  write_file(dir_ / "PFHDIR.PFH", concat({h, h}));
  const run_result r = split({4, 2});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, written(5, 0) + written(5, 1) + written(0, 2));
}

// Once KW__9999.PFH closes the run has done its work, unless another header follows. Under Wine
// ten thousand files take minutes, so there the last name is KW__0099.PFH: the rule is the same.
#if defined(_WIN32)
constexpr int kAllPieces = 100;
#else
constexpr int kAllPieces = 10000;
#endif
TEST_F(InProcess, TenThousandPiecesAreAllThereCanBe) {
  const bytes h = header_of_length(5);   // each header closes its piece
  const bytes junk = repeat(0x11, 256);  // one block of the reader's, skipped whole
  const bytes unterminated = {0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2};
  const struct {
    const char* name;
    bytes tail;  // after the 10000 headers
    int status;
    std::string end;
  } cases[] = {
      {"the input ends", {}, 0, ""},
      {"only bytes that form no header remain", concat({junk, unterminated}), 0, ""},
      {"a header follows", h, 5, "Too many archive files\n"},
      {"a header follows bytes that form none", concat({junk, h}), 5, "Too many archive files\n"},
  };
  std::map<std::string, bytes> pieces;
  std::string report;
  bytes headers_only;
  for (int i = 0; i < kAllPieces; ++i) {
    pieces[piece_name(i)] = h;
    report += written(5, i);
    headers_only.insert(headers_only.end(), h.begin(), h.end());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    const bytes input = concat({headers_only, c.tail});
    write_file(dir_ / "PFHDIR.PFH", input);
    const run_result r = split(split_limits{4, kAllPieces - 1});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, report + c.end);
    std::map<std::string, bytes> expected = pieces;
    expected["PFHDIR.PFH"] = input;
    EXPECT_TRUE(contents(dir_) == expected) << "no piece past the last name, none of them empty";
  }
}

// The first piece is created exclusively: a name that another program has taken since the
// splitter looked is left as it is.
TEST(Platform, CreateNewLeavesATakenNameAlone) {
  scratch_dir dir;
  const fs::path taken = dir / "KW__0000.PFH";
  write_file(taken, fixtures::text("another run's piece"));
  errno = 0;
  EXPECT_EQ(platform_create_new(taken.string().c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(taken), fixtures::text("another run's piece"));
#if !defined(_WIN32)
  const fs::path link = dir / "KW__0001.PFH";
  fs::create_symlink(dir / "gone.bin", link);
  errno = 0;
  EXPECT_EQ(platform_create_new(link.c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "gone.bin")) << "not created through the link";
#endif

  const fs::path fresh = dir / "KW__0002.PFH";
  fixtures::unique_file f(platform_create_new(fresh.string().c_str()));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("a\nb", 1, 3, f.get()), 3u);
  f.reset();
  EXPECT_EQ(read_file(fresh), fixtures::text("a\nb")) << "binary: no line end is translated";
}

// ---------------------------------------------------------------------------------------------
// At a terminal

#if !defined(_WIN32)
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    write_file(dir_ / "PFHDIR.PFH", fixtures::sample_directory(2));
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  pid_t start() {
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      if (chdir(dir_.path().c_str()) != 0) _exit(120);
      execl(SPLITTER_EXE, SPLITTER_EXE, static_cast<char*>(nullptr));
      _exit(121);
    }
    return pid;
  }

  // Reads what the program wrote until `wanted` has appeared, or for as long as patience lasts.
  void read_until(const std::string& wanted) {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    while (output_.find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

  // Waits until the program has switched the terminal to taking single keys.
  bool wait_for_key_mode() {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    do {
      termios now;
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
      usleep(10000);
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
  }

  // Waits until the terminal holds `count` bytes for its reader.
  bool wait_for_input_queued(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    do {
      int queued = 0;
      if (ioctl(slave_, TIOCINQ, &queued) == 0 && static_cast<std::size_t>(queued) >= count)
        return true;
      usleep(1000);
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
  }

  // A line from the terminal, as the shell that reads it after the program would get it.
  std::string read_line_as_next_reader() {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      pollfd p{slave_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(fixtures::kPatience).count())) <=
          0)
        break;
      char buf[64];
      const ssize_t n = read(slave_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line;
  }

  void expect_settings_restored() {
    termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  scratch_dir dir_;
  std::string output_;
};

TEST_F(Terminal, TakesTheKeyWithoutEnterAndEchoesItOnce) {
  const pid_t pid = start();
  read_until("OK to Continue? ");
  ASSERT_TRUE(wait_for_key_mode()) << output_;
  ASSERT_EQ(write(master_, "y", 1), 1);  // no Enter
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  read_until("KW__0000.PFH\r\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::size_t prompt = output_.find("OK to Continue? ");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(output_.substr(prompt + 16, 3), "y\r\n") << output_;
  expect_settings_restored();
}

// The bytes of a key after its first, and keys typed within a moment, are discarded: the shell
// that reads the terminal next would take them as its input. The program is held stopped while
// the keys are typed, until the terminal holds them all, so that they come within a moment
// however slow the machine.
TEST_F(Terminal, NothingOfTheKeyReachesTheNextReader) {
  const struct {
    const char* name;
    std::string first, rest;
    int status;
  } cases[] = {
      {"an arrow key", "\x1b", "[D", 2},
      {"a function key", "\x1b", "OP", 2},
      {"a letter of two bytes in UTF-8", "\xc3", "\xa9", 2},
      {"a yes and two more keys", "y", "yy", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != "PFHDIR.PFH") fs::remove(e.path());
    const pid_t pid = start();
    read_until("OK to Continue? ");
    ASSERT_TRUE(wait_for_key_mode()) << output_;
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::string typed = c.first + c.rest;
    ASSERT_EQ(write(master_, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_TRUE(wait_for_input_queued(typed.size()));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    read_until(c.first + "\r\n");
    expect_settings_restored();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::size_t prompt = output_.find("OK to Continue? ");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(output_.substr(prompt + 16, c.first.size() + 2), c.first + "\r\n")
        << "the key's first byte is echoed, nothing after it";
    // The next reader, taking a line, finds only what was typed after the program ended.
    ASSERT_EQ(write(master_, "ls\n", 3), 3);
    EXPECT_EQ(read_line_as_next_reader(), "ls\n");
  }
}

TEST_F(Terminal, SettingsAreRestoredWhenInterrupted) {
  const pid_t pid = start();
  read_until("OK to Continue? ");
  ASSERT_TRUE(wait_for_key_mode()) << output_;
  ASSERT_EQ(write(master_, "\x03", 1), 1);  // Ctrl-C
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  expect_settings_restored();
  EXPECT_FALSE(fs::exists(dir_ / "KW__0000.PFH"));
}

TEST_F(Terminal, SettingsAreRestoredOnHangUp) {
  const pid_t pid = start();
  read_until("OK to Continue? ");
  ASSERT_TRUE(wait_for_key_mode()) << output_;
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  expect_settings_restored();
}
#endif

}  // namespace
