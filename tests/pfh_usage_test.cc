// What every pfh subcommand shares: usage errors, help and version, escaped messages, the
// files it refuses and output that cannot be written; and pfh_make_sample's options.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// Each command line must end with status 2, nothing on standard output and some message on
// standard error. The wording is left open, so a message may be reworded without touching this
// test.
TEST(Usage, ErrorsGoToStandardErrorWithStatusTwo) {
  scratch_dir dir;
  // The input of the "new" and "clean" cases exists, so a missing file cannot be what stops them
  // and hide an option that was wrongly accepted.
  write_file(dir / "body.txt", text("b"));
  // Many values lie just past a limit: 256 is one more than 8 bits hold, 4294967296 (2^32) one
  // more than 32 bits hold. The dates have a thirteenth month, a 29 February in a year that is not
  // a leap year and a 31 April; "0x" is a prefix without digits.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"list", "--format", "xml", "a"},
      {"list", "--sort", "offset", "--format"},
      {"list", "--sort", "size", "a"},
      {"list", "--sort"},
      {"list", "--unknown", "a"},
      {"fix"},
      {"verify", "--sort=upload", "a"},
      {"verify", "--format", "yaml", "a"},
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
      {"clean", "body.txt"},
      {"clean", "--sort", "body.txt", "out.pfh"},
      {"extract", "body.txt"},
      {"extract", "body.txt", "out.pfh", "more"},
  };
  for (const auto& args : cases) {
    const result r = run_pfh(dir, args);
    std::string shown;
    // The joined words label a failure; for the empty command line the label is empty as well.
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
  // All cases share one folder, so a single look at the end finds an output file left by any of
  // them, though not by which.
  EXPECT_FALSE(fs::exists(dir / "out.pfh"));
}

TEST(Usage, HelpAndVersion) {
  scratch_dir dir;
  const result overview = run_pfh(dir, {"--help"});
  EXPECT_EQ(overview.status, 0);
  // The two leading spaces ask for the indented entry of the command list; the bare word "new" or
  // "list" could also turn up inside a sentence.
  for (const char* word : {"list", "verify", "fix", "new", "clean", "extract"})
    EXPECT_NE(overview.out.find(std::string("  ") + word), std::string::npos) << word;
  for (const char* command : {"list", "verify", "fix", "new", "clean", "extract"}) {
    const result r = run_pfh(dir, {command, "--help"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at position 0, so this asks that the help
    // starts with the usage line.
    EXPECT_EQ(r.out.rfind(std::string("Usage: pfh ") + command, 0), 0u) << r.out;
  }
  const result version = run_pfh(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  // The version macro has to expand to a string literal, as it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(version.out, "pfh " PFH_VERSION_TEXT "\n");
}

// A name or word from the command line is shown escaped in messages too.
TEST(Messages, ShowWordsOfTheUserEscaped) {
  scratch_dir dir;
  // The arguments hold real control bytes, while the doubled backslashes in the fragments are the
  // printed escapes. Newline and carriage return are shown as \n and \r, the bell (0x07) and
  // escape (0x1b) as \x and two hex digits.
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
    // The cases mix files that cannot be handled with misused options, whose statuses differ, so
    // only success is ruled out.
    EXPECT_NE(r.status, 0) << fragment;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
    // Finding the escaped fragment does not prove that the raw bytes were not printed too,
    // elsewhere in the message.
    EXPECT_FALSE(has_control_bytes(r.err)) << r.err;
  }
}

// The commands seek in their files and take the end's position as the size.
TEST(Commands, RefuseAFolder) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  // Only the text for list mentions a pipe, because list reads from one, while verify and fix ask
  // for a regular file.
  const std::pair<const char*, const char*> cases[] = {
      {"verify", "pfh verify: sub: cannot be checked: not a regular file\n"},
      {"fix", "pfh fix: sub: not repaired: not a regular file\n"},
      {"list", "pfh list: sub: cannot be listed: not a regular file or a pipe\n"},
  };
  for (const auto& [command, message] : cases) {
    const result r = run_pfh(dir, {command, "sub"});
    // Status 1 tells a file that was refused from a usage error, which gives 2.
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, message) << command;
  }
}

#if defined(MAKE_SAMPLE_EXE)
TEST(MakeSample, HelpAndUnknownOptionsWriteNoFile) {
  // The program runs with the scratch folder as its working folder, from where a relative path
  // would no longer lead to it.
  const fs::path make_sample = fs::absolute(MAKE_SAMPLE_EXE);
  scratch_dir dir;
  const fixtures::process_result help =
      fixtures::run_program_with(make_sample, dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(fixtures::as_lines(help.output).rfind("Usage: pfh_make_sample FILE [COUNT]\n", 0), 0u)
      << help.output;
  EXPECT_EQ(help.error, "");
  for (const char* word : {"--bogus", "-x"}) {
    const fixtures::process_result bogus =
        fixtures::run_program_with(make_sample, dir.path(), {word, "out.pfh"});
    EXPECT_EQ(bogus.status, 2) << word;
    EXPECT_NE(bogus.error.find(std::string("unknown option '") + word + "'"), std::string::npos)
        << bogus.error;
  }
  // An iterator over an empty folder equals the end iterator. This must stay before the run below,
  // which does write a file.
  EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator()) << "no file written";
  // After "--" a leading dash no longer marks an option, so "-named.pfh" is the file's name and 3
  // the count.
  const fixtures::process_result made =
      fixtures::run_program_with(make_sample, dir.path(), {"--", "-named.pfh", "3"});
  EXPECT_EQ(made.status, 0) << made.error;
  EXPECT_EQ(read_file(dir / "-named.pfh"), fixtures::sample_directory(3));
}
#endif

#if !defined(_WIN32)

// A pipe's position cannot be told, so its size and sums cannot be checked, and a FIFO with no
// writer would keep an open for reading waiting forever. Each run has a time limit, so that a
// hang fails the test instead of stopping the suite.
TEST(Commands, RefusePipesAndFifosAtOnce) {
  scratch_dir dir;
  bytes stale = concat({repairable_header(), text("the body")});
  write_file(dir / "a.pfh", stale);
  // Repairing a.pfh gives the file that verify accepts at the end of the test, while stale.pfh
  // keeps the unrepaired bytes.
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");
  write_file(dir / "stale.pfh", stale);  // verify must not call this ok
  // Mode 0600 lets the owner read and write, so missing permission cannot be the reason for a
  // refusal.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct pipe_case {
    const char* name;
    std::string line;
    const char* message;
  };
  // The status of a pipeline is that of its last command, so it is pfh's and not cat's. The time
  // limit stands right before pfh for the same reason: a hang has to show in that status.
  const pipe_case cases[] = {
      {"verify a pipe", "cat stale.pfh | " + fixtures::kPromptly + kPfhWord + " verify /dev/stdin",
       "pfh verify: /dev/stdin: cannot be checked: not a regular file\n"},
      {"fix a pipe", "cat stale.pfh | " + fixtures::kPromptly + kPfhWord + " fix /dev/stdin",
       "pfh fix: /dev/stdin: not repaired: not a regular file\n"},
      {"verify a FIFO", fixtures::kPromptly + kPfhWord + " verify fifo",
       "pfh verify: fifo: cannot be checked: not a regular file\n"},
      {"fix a FIFO", fixtures::kPromptly + kPfhWord + " fix fifo",
       "pfh fix: fifo: not repaired: not a regular file\n"},
  };
  for (const pipe_case& c : cases) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), c.line);
    EXPECT_EQ(r.status, 1) << c.name << " (124: it hung)";
    EXPECT_EQ(r.output, "") << c.name;
    EXPECT_EQ(r.error, c.message) << c.name;
  }
  EXPECT_EQ(read_file(dir / "stale.pfh"), stale);
  // A fix that wrote a new file and renamed it over the name would leave a regular file here.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // Standard input that is a regular file is one like any other.
  const fixtures::process_result from_file = fixtures::run_shell(
      dir.path(), fixtures::kPromptly + kPfhWord + " verify /dev/stdin < a.pfh");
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
  // Repaired first, a.pfh passes verify and fix, so their status 1 below can come only from the
  // output.
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  std::vector<bytes> many(500, header({item(0x01, le32(1))}));
  bytes directory;
  for (const bytes& h : many) directory.insert(directory.end(), h.begin(), h.end());
  // A short output fits the buffer and meets the error only when it is flushed at the end; this
  // long one meets it in the middle of the listing. Both ways must be reported.
  write_file(dir / "PFHDIR.PFH", directory);  // its listing is many times a stream buffer
  const std::pair<const char*, const char*> cases[] = {
      {"list a.pfh", "pfh list"},
      {"list PFHDIR.PFH", "pfh list"},
      {"list --sort number PFHDIR.PFH", "pfh list"},
      {"list --format json PFHDIR.PFH", "pfh list"},
      {"verify --format json a.pfh", "pfh verify"},
      {"verify a.pfh", "pfh verify"},
      {"fix a.pfh", "pfh fix"},
      {"list --help", "pfh list"},
      {"--help", "pfh"},
      {"--version", "pfh"},
  };
  for (const auto& [args, who] : cases) {
    // Only standard output goes to the full device, so the message about it can still be captured.
    const fixtures::process_result r =
        fixtures::run_shell(dir.path(), kPfhWord + " " + args + " > /dev/full");
    EXPECT_EQ(r.status, 1) << args;
    // Comparing the whole text also shows that the failure is reported once, however many writes
    // failed.
    EXPECT_EQ(r.error, std::string(who) + ": standard output: No space left on device\n") << args;
  }
}
#endif

}  // namespace
