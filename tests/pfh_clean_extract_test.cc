// pfh clean and pfh extract: the headers clean gives header_splitter, the body extract gives
// back, and the files neither may overwrite.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

#if defined(SPLITTER_EXE)
// Made absolute because the splitter is started from a scratch folder, where a relative path given
// at build time would no longer lead to it.
const fs::path kSplitter = fs::absolute(SPLITTER_EXE);

// The pieces that header_splitter writes from `directory` as PFHDIR.PFH, joined in order.
bytes split_and_join(const bytes& directory) {
  // A new folder for each call, so that pieces of an earlier split cannot be joined into this one.
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", directory);
  const fixtures::process_result r = fixtures::run_program(kSplitter, dir.path(), text("y"));
  EXPECT_EQ(r.status, 0) << r.output;
  bytes joined;
  // Pieces are numbered from 0 without gaps, so the first missing name ends the join. Input that
  // yields no piece gives empty bytes, which the callers' comparisons then report.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KW__%04d.PFH", i);
    if (!fs::exists(dir / name)) break;
    const bytes piece = read_file(dir / name);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  return joined;
}

// Junk before a header hides it from the splitter, which looks for a header only where its
// last attempt ended; clean finds every header and leaves nothing else.
TEST(Clean, GivesTheSplitterEveryHeaderOfADamagedDirectory) {
  const bytes first = fixtures::sample_directory(40);
  // Entries 40 to 119, 80 in all, go on from the 40 of the first part, which makes the 120 headers
  // that the summary must report.
  bytes rest;
  for (std::uint32_t i = 40; i < 120; ++i) {
    const bytes e = fixtures::sample_entry(i);
    rest.insert(rest.end(), e.begin(), e.end());
  }
  // The dropped bytes are 3 for "abc", 5 for "junk!" and 3 at the end, which gives the 11 in the
  // summary. Junk stands before, between and after the headers, so each of these places is tried.
  const bytes damaged = concat({text("abc"), first, text("junk!"), rest, {0xAA, 0x55, 0x22}});
  const bytes headers = concat({first, rest});
  // If the splitter found every header in the damaged input as well, the last check of this test
  // would pass without clean having done anything.
  ASSERT_NE(split_and_join(damaged), headers) << "the damage must cost the splitter headers";

  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", damaged);
  const result r = run_pfh(dir, {"clean", "PFHDIR.PFH", "CLEAN.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CLEAN.PFH: 120 headers written, 11 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "CLEAN.PFH"), headers);
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), damaged);
  // The file clean wrote goes back through the real splitter. Equal bytes alone would not show
  // that the splitter accepts them.
  EXPECT_EQ(split_and_join(read_file(dir / "CLEAN.PFH")), headers);
}

// The splitter finds a header longer than 32512 bytes only within 32767 bytes of its input's end.
TEST(Clean, KeepsALongHeaderOnlyWhereTheSplitterCanCopyIt) {
  // One such header takes 12 bytes, so the 14 copies joined below make 168.
  const bytes small = header({item(0x01, le32(1))});
  // At 32600 bytes this is over the 32512 limit, so its place in the output decides whether it is
  // kept. With 168 bytes of headers after it the total is 32768, one more than the 32767 allowed,
  // and it is dropped. As the last header it totals 32600 and stays, the "yy" after it not being
  // written.
  const bytes long_one = fixtures::header_of_length(32600);
  bytes others;
  for (int i = 0; i < 14; ++i) others = concat({others, small});
  struct long_case {
    const char* name;
    bytes input;
    bytes kept;
    const char* line;
  };
  const long_case cases[] = {
      {"long at the end", concat({small, text("xx"), long_one, text("yy")}),
       concat({small, long_one}), "OUT.PFH: 2 headers written, 4 bytes dropped\n"},
      {"long before 168 bytes of others", concat({long_one, others}), others,
       "OUT.PFH: 14 headers written, 32600 bytes dropped (among them 1 header of more than 32512 "
       "bytes: header_splitter copies such a header only when it and the headers after it total "
       "at most 32767 bytes)\n"},
  };
  for (const long_case& c : cases) {
    // Each case gets its own folder, as clean without --force would refuse the OUT.PFH left by the
    // case before.
    scratch_dir dir;
    write_file(dir / "IN.PFH", c.input);
    const result r = run_pfh(dir, {"clean", "IN.PFH", "OUT.PFH"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(read_file(dir / "OUT.PFH"), c.kept) << c.name;
    // Checks the expectation itself: the splitter must give back all of the kept headers, so the
    // limits used here are held against its real behaviour.
    EXPECT_EQ(split_and_join(c.kept), c.kept) << c.name;
  }
}
#endif

TEST(Clean, NeverOverwritesWithoutForceNorWritesItsInput) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  // The input has junk to drop, so a cleaned copy written over it would differ from it and be
  // noticed.
  const bytes damaged = concat({text("junk"), h});
  write_file(dir / "IN.PFH", damaged);
  write_file(dir / "OUT.PFH", text("precious"));
  // The folder must exist for sub/../IN.PFH to lead back to the input, and it also holds the hard
  // link.
  fs::create_directory(dir / "sub");
  bool linked = true;
  try {
    // A hard link is a second name of the same file with nothing in its path to show it, so
    // comparing paths, even resolved ones, would miss it.
    fs::create_hard_link(dir / "IN.PFH", dir / "sub" / "link.PFH");
  } catch (const fs::filesystem_error&) {
    linked = false;  // a file system without hard links
  }
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"clean", "IN.PFH", "OUT.PFH"},
       "pfh clean: OUT.PFH: already exists; give --force to replace it\n"},
      {{"clean", "--force", "IN.PFH", "IN.PFH"},
       "pfh clean: IN.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "--force", "IN.PFH", "sub/../IN.PFH"},
       "pfh clean: sub/../IN.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "--force", "IN.PFH", "sub/link.PFH"},
       "pfh clean: sub/link.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "missing.PFH", "NEW.PFH"}, "pfh clean: missing.PFH: cannot open it: "},
  };
  for (const auto& [args, message] : cases) {
    if (!linked && args.back() == "sub/link.PFH") continue;
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    // Compares only as much as the expected text holds, because the message for the missing file
    // goes on with a reason that differs between systems.
    EXPECT_EQ(r.err.substr(0, message.size()), message) << args.back();
  }
  // All cases share one folder, so these checks after the loop cover a wrong write by any of them.
  EXPECT_EQ(read_file(dir / "IN.PFH"), damaged);
  EXPECT_EQ(read_file(dir / "OUT.PFH"), text("precious"));
  EXPECT_FALSE(fs::exists(dir / "NEW.PFH"));

  const result forced = run_pfh(dir, {"clean", "--force", "IN.PFH", "OUT.PFH"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "OUT.PFH: 1 header written, 4 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "OUT.PFH"), h);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // The three entries are IN.PFH, OUT.PFH and sub. The iterator does not descend, so the link
  // inside sub is not counted.
  EXPECT_EQ(files, 3u) << "no temporary file left behind";
}

// A PFH file: a header as new makes it, then a body with bytes that text streams would change.
const bytes kAwkwardBody =
    concat({text("line\r\nnext\n"), {0x00, 0x1A, 0xFF, 0x0D}, repeat(0x0A, 3), text("\r")});
// The times are fixed so that two runs of new at different moments give the same values for them.
// They are also written in three ways: a date, a plain number, and a date with a time of day.
const std::vector<std::string> kNewOptions = {"--title",       "Notes",
                                              "--file-number", "42",
                                              "--create-time", "2001-02-03",
                                              "--upload-time", "1000000000",
                                              "--priority",    "2",
                                              "--keywords",    "k",
                                              "--expiry-time", "2030-01-01T00:00:00Z"};

// Takes its first list by value and extends that copy, so kNewOptions can be reused. Nested calls
// put the options between the command's name and its files.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Extract, GivesTheBodyThatNewTurnsBackIntoTheSameFile) {
  scratch_dir dir;
  // A separate folder lets the extracted body keep the name notes.txt, so the two runs of new see
  // bodies that differ in folder but not in file name.
  fs::create_directory(dir / "back");
  write_file(dir / "notes.txt", kAwkwardBody);
  ASSERT_EQ(run_pfh(dir, joined({"new"}, joined(kNewOptions, {"notes.txt", "A.PFH"}))).status, 0);
  const result r = run_pfh(dir, {"extract", "A.PFH", "back/notes.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "back" / "notes.txt"), kAwkwardBody);
  ASSERT_EQ(run_pfh(dir, joined({"new"}, joined(kNewOptions, {"back/notes.txt", "B.PFH"}))).status,
            0);
  // Made at different times, the two may differ in the time of the last change alone.
  EXPECT_EQ(repaired_at(read_file(dir / "B.PFH"), 1), repaired_at(read_file(dir / "A.PFH"), 1));

  // To standard output the bytes come as they are, on any system.
  const fixtures::process_result out =
      fixtures::run_program_with(kPfh, dir.path(), {"extract", "A.PFH", "-"});
  EXPECT_EQ(out.status, 0) << out.error;
  // Built from a range because the body holds a zero byte, at which a C string would end.
  EXPECT_EQ(out.output, std::string(kAwkwardBody.begin(), kAwkwardBody.end()));
  EXPECT_EQ(out.error, "");
}

TEST(Extract, RefusesWhatHasNoBodyOfItsOwnAndNeverOverwritesWithoutForce) {
  scratch_dir dir;
  // Two headers in a row make the file a directory: what follows the first header is another
  // header, not a body.
  const bytes first = repairable_header(1), second = repairable_header(2);
  write_file(dir / "PFHDIR.PFH", concat({first, second, text("tail")}));
  write_file(dir / "plain.txt", text("no header"));
  write_file(dir / "A.PFH", concat({repairable_header(), text("body")}));
  write_file(dir / "OUT", text("precious"));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"extract", "PFHDIR.PFH", "NEW"},
       "pfh extract: PFHDIR.PFH: a directory file, its first header describing another file "
       "(give --force to extract what follows the first header anyway)\n"},
      {{"extract", "plain.txt", "NEW"}, "pfh extract: plain.txt: no PFH header at the start\n"},
      {{"extract", "A.PFH", "OUT"},
       "pfh extract: OUT: already exists; give --force to replace it\n"},
      {{"extract", "--force", "A.PFH", "A.PFH"},
       "pfh extract: A.PFH: is A.PFH itself; the body needs another name\n"},
  };
  for (const auto& [args, message] : cases) {
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, message) << args[1];
  }
  EXPECT_FALSE(fs::exists(dir / "NEW"));
  EXPECT_EQ(read_file(dir / "OUT"), text("precious"));
  EXPECT_EQ(read_file(dir / "A.PFH"), concat({repairable_header(), text("body")}));

  ASSERT_EQ(run_pfh(dir, {"extract", "--force", "A.PFH", "OUT"}).status, 0);
  // The new body is shorter than the "precious" it replaces, so any remainder of the old content
  // would show.
  EXPECT_EQ(read_file(dir / "OUT"), text("body"));
  ASSERT_EQ(run_pfh(dir, {"extract", "--force", "PFHDIR.PFH", "NEW"}).status, 0);
  // Forced on a directory, extract removes the first header alone; the second one comes out as
  // part of the body.
  EXPECT_EQ(read_file(dir / "NEW"), concat({second, text("tail")}));
}

#if !defined(_WIN32)

TEST(Clean, ReadsStandardInputButNeverTheFileItWrites) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  const bytes damaged = concat({text("junk"), h, h});
  // The piped run reads this through cat and may write freely. In the next run the shell opens the
  // file as standard input and the command sees just "-", so the clash can be found only from the
  // open file, not from a name.
  write_file(dir / "IN.PFH", damaged);
  const fixtures::process_result piped =
      fixtures::run_shell(dir.path(), "cat IN.PFH | " + kPfhWord + " clean - OUT.PFH");
  EXPECT_EQ(piped.status, 0) << piped.error;
  EXPECT_EQ(piped.output, "OUT.PFH: 2 headers written, 4 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "OUT.PFH"), concat({h, h}));
  const fixtures::process_result same =
      fixtures::run_shell(dir.path(), kPfhWord + " clean --force - IN.PFH < IN.PFH");
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.error,
            "pfh clean: IN.PFH: is the input itself; the cleaned copy needs another name\n");
  // The link's target is relative and is resolved from the link's own folder, so it leads to the
  // IN.PFH beside it.
  ASSERT_EQ(::symlink("IN.PFH", (dir / "link.PFH").c_str()), 0);
  const fixtures::process_result linked =
      fixtures::run_shell(dir.path(), kPfhWord + " clean --force IN.PFH link.PFH");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(read_file(dir / "IN.PFH"), damaged);
}

// Reading a file while appending to it would never end.
TEST(Extract, NeverAppendsAFileToItself) {
  scratch_dir dir;
  const bytes file = concat({repairable_header(), text("body")});
  write_file(dir / "A.PFH", file);
  // The shell opens A.PFH with >>, which keeps its content; a plain > would empty it before
  // extract could read it.
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), fixtures::kPromptly + kPfhWord + " extract A.PFH - >> A.PFH");
  EXPECT_EQ(r.status, 1) << "124: it ran on";
  EXPECT_EQ(r.error,
            "pfh extract: standard output: is A.PFH itself; the body needs another file\n");
  // The refusal must come before the first byte is written, or the file would already have grown.
  EXPECT_EQ(read_file(dir / "A.PFH"), file);
}
#endif

}  // namespace
