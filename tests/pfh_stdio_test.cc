// '-' as standard input and standard output in every subcommand of pfh, a report beside data on
// standard output going to standard error, and the one rule by which list, verify, fix and
// extract tell a directory file from a file with its body.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

// The files the tests read, made in `dir`: body.bin; A.PFH, its PFH file as pfh new makes it;
// NESTED.PFH, a PFH file whose body is A.PFH; STALE.PFH, a header that disagrees with its body;
// DIR.PFH, a directory file that header_splitter copies whole; DAMAGED.PFH, one with junk inside.
struct inputs {
  bytes body, a, nested, stale, directory, damaged;
};

inputs make_inputs(const scratch_dir& dir) {
  inputs in;
  in.body = concat({text("line\r\nnext\n"), {0x00, 0x1A, 0xFF}, text("end")});
  write_file(dir / "body.bin", in.body);
  EXPECT_EQ(run_pfh_process(dir, {"new", "--title", "A", "body.bin", "A.PFH"}).status, 0);
  EXPECT_EQ(run_pfh_process(dir, {"new", "--title", "Nested", "A.PFH", "NESTED.PFH"}).status, 0);
  in.a = read_file(dir / "A.PFH");
  in.nested = read_file(dir / "NESTED.PFH");
  in.stale = concat({stale_header(3), text("the body")});
  write_file(dir / "STALE.PFH", in.stale);
  in.directory = fixtures::sample_directory(12);
  write_file(dir / "DIR.PFH", in.directory);
  // After five junk bytes header_splitter looks again only in steps of 256 bytes.
  in.damaged =
      concat({fixtures::sample_directory(3), text("xxxxx"), fixtures::sample_directory(4)});
  write_file(dir / "DAMAGED.PFH", in.damaged);
  return in;
}

// The lines of pfh list's summary of a directory file: from the count of headers to the end.
std::string list_summary(const std::string& listing) {
  const std::size_t at = listing.rfind(" skipped\n");
  const std::size_t start = listing.rfind('\n', listing.rfind(" headers, ", at));
  return listing.substr(start == std::string::npos ? 0 : start + 1);
}

// `lines` with `name: ` before each.
std::string each_line_named(const std::string& name, const std::string& lines) {
  std::string out;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    out += name + ": " + lines.substr(at, end - at + 1);
    at = end + 1;
  }
  return out;
}

// A file whose body is itself a PFH file is one file with its body, for all four subcommands;
// before, fix and extract took the header that starts its body for a directory's second entry.
TEST(DirectoryRule, AFileWhoseBodyIsAPfhFileIsOneFile) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const fixtures::process_result listed = run_pfh_process(dir, {"list", "NESTED.PFH"});
  EXPECT_EQ(listed.status, 0) << listed.error;
  EXPECT_NE(listed.output.find("body of " + std::to_string(in.a.size()) + " bytes at offset "),
            std::string::npos)
      << listed.output;
  const fixtures::process_result verified = run_pfh_process(dir, {"verify", "NESTED.PFH"});
  EXPECT_EQ(verified.status, 0) << verified.error;
  EXPECT_EQ(verified.output, "NESTED.PFH: ok\n");
  const fixtures::process_result fixed = run_pfh_process(dir, {"fix", "NESTED.PFH"});
  EXPECT_EQ(fixed.status, 0) << fixed.error;
  EXPECT_EQ(fixed.output, "NESTED.PFH: up to date\n");
  const fixtures::process_result extracted = run_pfh_process(dir, {"extract", "NESTED.PFH", "OUT"});
  EXPECT_EQ(extracted.status, 0) << extracted.error;
  EXPECT_EQ(read_file(dir / "OUT"), in.a);
  EXPECT_EQ(read_file(dir / "NESTED.PFH"), in.nested);
}

// A directory file is checked as one: every byte in a header, and header_splitter copying each.
// Before, its first header was compared with the whole file.
TEST(DirectoryRule, VerifyChecksADirectoryFileAsListCountsIt) {
  scratch_dir dir;
  make_inputs(dir);
  const fixtures::process_result whole = run_pfh_process(dir, {"verify", "DIR.PFH"});
  EXPECT_EQ(whole.status, 0) << whole.error;
  EXPECT_EQ(whole.output, "DIR.PFH: directory of 12 headers, all copied by header_splitter\n");
  EXPECT_EQ(whole.error, "");

  const fixtures::process_result listed = run_pfh_process(dir, {"list", "DAMAGED.PFH"});
  const std::string summary = list_summary(listed.output);
  ASSERT_EQ(summary.rfind("7 headers, 5 bytes skipped\n", 0), 0u) << listed.output;
  ASSERT_NE(summary.find("header_splitter would copy "), std::string::npos) << summary;
  const fixtures::process_result damaged = run_pfh_process(dir, {"verify", "DAMAGED.PFH"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.output, each_line_named("DAMAGED.PFH", summary));
  EXPECT_EQ(damaged.error, "");

  const fixtures::process_result json =
      run_pfh_process(dir, {"verify", "--format", "json", "DIR.PFH", "DAMAGED.PFH"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.output,
            "{\"type\":\"verify\",\"file\":\"DIR.PFH\",\"ok\":true,\"headers\":12,"
            "\"skipped_bytes\":0,\"splitter_headers\":12,\"splitter_other_blocks\":0}\n"
            "{\"type\":\"verify\",\"file\":\"DAMAGED.PFH\",\"ok\":false,\"headers\":7,"
            "\"skipped_bytes\":5,\"splitter_headers\":3,\"splitter_other_blocks\":0}\n");

  // A header that disagrees with a body that holds no header is a stale file, not a directory.
  const fixtures::process_result stale = run_pfh_process(dir, {"verify", "STALE.PFH"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.output.rfind("STALE.PFH: file size (0x04): stored 0, actual ", 0), 0u)
      << stale.output;
}

TEST(DirectoryRule, FixAndExtractRefuseADirectoryFileUnlessForced) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const fixtures::process_result fixed = run_pfh_process(dir, {"fix", "DIR.PFH"});
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.error,
            "pfh fix: DIR.PFH: not repaired: a directory file, its first header describing another "
            "file (give --force to repair the first header anyway)\n");
  const fixtures::process_result extracted = run_pfh_process(dir, {"extract", "DIR.PFH", "OUT"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.error,
            "pfh extract: DIR.PFH: a directory file, its first header describing another file "
            "(give --force to extract what follows the first header anyway)\n");
  EXPECT_FALSE(fs::exists(dir / "OUT"));
  EXPECT_EQ(read_file(dir / "DIR.PFH"), in.directory);
  EXPECT_EQ(run_pfh_process(dir, {"extract", "--force", "DIR.PFH", "OUT"}).status, 0);
  const bytes first = fixtures::sample_entry(0);
  EXPECT_EQ(
      read_file(dir / "OUT"),
      bytes(in.directory.begin() + static_cast<std::ptrdiff_t>(first.size()), in.directory.end()));
  EXPECT_EQ(run_pfh_process(dir, {"fix", "--force", "DIR.PFH"}).status, 0);
  // Its first header now gives the file's size: it describes the file, which is then one.
  EXPECT_EQ(run_pfh_process(dir, {"verify", "DIR.PFH"}).output, "DIR.PFH: ok\n");
}

TEST(StandardInput, FixRefusesItWhateverItIs) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const fixtures::process_result from_file = run_pfh_process(dir, {"fix", "-"}, in.stale);
  EXPECT_EQ(from_file.status, 1);
  EXPECT_EQ(from_file.output, "");
  EXPECT_EQ(from_file.error,
            "pfh fix: standard input: not repaired: a file is repaired in place: give its name\n");
#if !defined(_WIN32)
  const fixtures::process_result piped =
      fixtures::run_shell(dir.path(), "cat STALE.PFH | " + kPfhWord + " fix -");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.error, "pfh fix: standard input: not repaired: not a regular file\n");
#endif
  EXPECT_EQ(read_file(dir / "STALE.PFH"), in.stale);
}

// Standard input that is a regular file is used as one.
TEST(StandardInput, ARegularFileIsReadAsTheFileItIs) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  struct verify_case {
    const char* file;
    const bytes& content;
  };
  for (const verify_case& c :
       {verify_case{"A.PFH", in.a}, verify_case{"STALE.PFH", in.stale},
        verify_case{"DIR.PFH", in.directory}, verify_case{"DAMAGED.PFH", in.damaged}}) {
    const fixtures::process_result named = run_pfh_process(dir, {"verify", c.file});
    std::string expected = named.output;
    for (std::size_t at; (at = expected.find(c.file)) != std::string::npos;)
      expected.replace(at, std::string(c.file).size(), "standard input");
    // The suggestion to clean the input names it as it was given.
    if (const std::size_t at = expected.find("'pfh clean standard input OUT'");
        at != std::string::npos)
      expected.replace(at, 30, "'pfh clean - OUT'");
    const fixtures::process_result r = run_pfh_process(dir, {"verify", "-"}, c.content);
    EXPECT_EQ(r.status, named.status) << c.file << ": " << r.error;
    EXPECT_EQ(r.output, expected) << c.file;
  }
  const fixtures::process_result extracted =
      run_pfh_process(dir, {"extract", "-", "OUT"}, in.nested);
  EXPECT_EQ(extracted.status, 0) << extracted.error;
  EXPECT_EQ(read_file(dir / "OUT"), in.a);
  const fixtures::process_result listed = run_pfh_process(dir, {"list"}, in.directory);
  EXPECT_EQ(listed.status, 0) << listed.error;
  EXPECT_EQ(listed.output, run_pfh_process(dir, {"list", "DIR.PFH"}).output);
}

// A reader that closes the pipe, as `pfh list FILE | head -1` does, ends the command quietly on
// every platform: the closed pipe is no failure to report, though the output is incomplete.
TEST(StandardStreams, AClosedPipeEndsTheCommandQuietly) {
  scratch_dir dir;
  // Output far beyond what a pipe holds, so that a write finds its reader gone.
  write_file(dir / "DIR.PFH", fixtures::sample_directory(20000));
  const std::vector<std::vector<std::string>> runs = {
      {"list", "DIR.PFH"}, {"list", "--format", "json", "DIR.PFH"}, {"index", "DIR.PFH", "-"}};
  for (const std::vector<std::string>& args : runs) {
    const fixtures::process_result r =
        fixtures::run_program_into_closed_pipe(kPfh, dir.path(), args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.error, "") << args[0] << " " << args[1];
  }
}

#if !defined(_WIN32)
std::string as_string(const bytes& b) {
  return std::string(b.begin(), b.end());
}

// Whether a temporary file of an output was left in `dir`.
bool partial_left(const scratch_dir& dir) {
  return !command_runner::temporaries_in(dir.path()).empty();
}

// Each position where a subcommand takes '-', fed from a pipe or writing to standard output, run
// by the shell; its results compared with those of the same work on named files.
struct dash_case {
  const char* name;
  std::string line;  // "pfh" stands for the command
  int status;
  std::optional<std::string> output;  // standard output, when it is compared
  std::string error;
  const char* made;  // the file that the line makes, compared with `made_as`, or null
  std::optional<bytes> made_as;
};

std::string with_pfh(const std::string& line) {
  std::string out = line;
  for (std::size_t at = 0; (at = out.find("pfh ", at)) != std::string::npos;) {
    if (at == 0 || out[at - 1] == ' ' || out[at - 1] == '|') {
      out.replace(at, 3, kPfhWord);
      at += kPfhWord.size();
    } else {
      at += 4;
    }
  }
  return fixtures::kPromptly + "sh -c " + fixtures::shell_quoted(out);
}

TEST(StandardStreams, DashInEveryOperandOfEverySubcommand) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const std::string listed_dir = run_pfh_process(dir, {"list", "DIR.PFH"}).output;
  const std::string listed_nested = run_pfh_process(dir, {"list", "NESTED.PFH"}).output;
  const std::string stale_lines = run_pfh_process(dir, {"verify", "STALE.PFH"}).output;
  const std::string damaged_summary = each_line_named(
      "standard input", list_summary(run_pfh_process(dir, {"list", "-"}, in.damaged).output));
  ASSERT_EQ(run_pfh_process(dir, {"clean", "DAMAGED.PFH", "CLEAN.PFH"}).status, 0);
  const bytes cleaned = read_file(dir / "CLEAN.PFH");
  const bytes after_first(
      in.directory.begin() + static_cast<std::ptrdiff_t>(fixtures::sample_entry(0).size()),
      in.directory.end());
  std::string stale_piped = stale_lines;
  for (std::size_t at; (at = stale_piped.find("STALE.PFH")) != std::string::npos;)
    stale_piped.replace(at, 9, "standard input");
  const std::string directory_refused =
      ": a directory file, its first header describing another file (give --force to extract "
      "what follows the first header anyway)\n";

  const dash_case cases[] = {
      {"list -", "cat DIR.PFH | pfh list -", 0, listed_dir, "", nullptr, {}},
      {"list without FILE", "cat NESTED.PFH | pfh list", 0, listed_nested, "", nullptr, {}},
      {"verify - of a file with its body",
       "cat NESTED.PFH | pfh verify -",
       0,
       "standard input: ok\n",
       "",
       nullptr,
       {}},
      {"verify - of a stale file", "cat STALE.PFH | pfh verify -", 1, stale_piped, "", nullptr, {}},
      {"verify - of a directory file",
       "cat DIR.PFH | pfh verify -",
       0,
       "standard input: directory of 12 headers, all copied by header_splitter\n",
       "",
       nullptr,
       {}},
      {"verify - of a damaged directory file",
       "cat DAMAGED.PFH | pfh verify -",
       1,
       damaged_summary,
       "",
       nullptr,
       {}},
      {"verify - of no header",
       "cat body.bin | pfh verify -",
       1,
       "",
       "pfh verify: standard input: no PFH header at the start\n",
       nullptr,
       {}},
      {"extract - OUT", "cat NESTED.PFH | pfh extract - OUT", 0, "", "", "OUT", in.a},
      {"extract FILE -", "pfh extract NESTED.PFH - > OUT", 0, std::nullopt, "", "OUT", in.a},
      {"extract - -", "cat A.PFH | pfh extract - - > OUT", 0, std::nullopt, "", "OUT", in.body},
      {"extract - - of a directory file", "cat DIR.PFH | pfh extract - - > OUT", 1, std::nullopt,
       "pfh extract: standard input" + directory_refused, "OUT", bytes{}},
      {"extract - OUT of a directory file",
       "cat DIR.PFH | pfh extract - OUT",
       1,
       "",
       "pfh extract: standard input" + directory_refused,
       nullptr,
       {}},
      {"extract --force - -", "cat DIR.PFH | pfh extract --force - - > OUT", 0, std::nullopt, "",
       "OUT", after_first},
      {"clean - OUT", "cat DAMAGED.PFH | pfh clean - OUT", 0,
       "OUT: 7 headers written, 5 bytes dropped\n", "", "OUT", cleaned},
      {"clean IN -", "pfh clean DAMAGED.PFH - > OUT", 0, std::nullopt,
       "standard output: 7 headers written, 5 bytes dropped\n", "OUT", cleaned},
      {"clean - -", "cat DAMAGED.PFH | pfh clean - - > OUT", 0, std::nullopt,
       "standard output: 7 headers written, 5 bytes dropped\n", "OUT", cleaned},
      {"clean IN - appending to IN", "pfh clean --force DAMAGED.PFH - >> DAMAGED.PFH", 1,
       std::nullopt,
       "pfh clean: standard output: is DAMAGED.PFH itself; the cleaned copy needs another file\n",
       "DAMAGED.PFH", in.damaged},
  };
  for (const dash_case& c : cases) {
    fs::remove(dir / "OUT");
    const fixtures::process_result r = fixtures::run_shell(dir.path(), with_pfh(c.line));
    EXPECT_EQ(r.status, c.status) << c.name << " (124: it hung): " << r.error;
    if (c.output) {
      EXPECT_EQ(r.output, *c.output) << c.name;
    }
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.made != nullptr) {
      EXPECT_EQ(read_file(dir / c.made), *c.made_as) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / "OUT")) << c.name;
    }
    EXPECT_FALSE(partial_left(dir)) << c.name;
  }
}

// pfh new reads its body from standard input and writes the file to standard output, spooled.
TEST(StandardStreams, NewTakesItsBodyFromAPipeAndWritesToStandardOutput) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  struct new_case {
    const char* line;
    const char* name;  // NAME.EXT as pfh list shows it
  };
  const new_case cases[] = {
      {"cat body.bin | pfh new --title A - OUT", "-"},
      {"cat body.bin | pfh new --title A --name BODY --extension BIN - OUT", "BODY.BIN"},
      {"pfh new --title A body.bin - > OUT", "body.bin"},
      {"cat body.bin | pfh new --title A --name B - - > OUT", "B"},
  };
  for (const new_case& c : cases) {
    fs::remove(dir / "OUT");
    const fixtures::process_result r = fixtures::run_shell(dir.path(), with_pfh(c.line));
    ASSERT_EQ(r.status, 0) << c.line << ": " << r.error;
    EXPECT_EQ(r.error, "") << c.line;
    const fixtures::process_result verified = run_pfh_process(dir, {"verify", "OUT"});
    EXPECT_EQ(verified.output, "OUT: ok\n") << c.line << ": " << verified.error;
    const fixtures::process_result body = run_pfh_process(dir, {"extract", "OUT", "BACK"});
    EXPECT_EQ(body.status, 0) << c.line << ": " << body.error;
    EXPECT_EQ(read_file(dir / "BACK"), in.body) << c.line;
    fs::remove(dir / "BACK");
    const std::string listed = run_pfh_process(dir, {"list", "OUT"}).output;
    const std::size_t row = listed.find('\n') + 1;
    EXPECT_EQ(listed.substr(row + 29, std::string(c.name).size() + 1), std::string(c.name) + " ")
        << c.line << "\n"
        << listed;
  }
  // The same bytes as a file made from BODY by name, but for the times and the checksums.
  const fixtures::process_result from_pipe = fixtures::run_shell(
      dir.path(), with_pfh("cat body.bin | pfh new --name body --extension bin --create-time 0 "
                           "--upload-time 0 - - > P.PFH"));
  ASSERT_EQ(from_pipe.status, 0) << from_pipe.error;
  ASSERT_EQ(
      run_pfh_process(dir, {"new", "--create-time", "0", "--upload-time", "0", "body.bin", "F.PFH"})
          .status,
      0);
  EXPECT_EQ(read_file(dir / "P.PFH").size(), read_file(dir / "F.PFH").size());
  EXPECT_FALSE(partial_left(dir));
}

// With no FILE, pfh list reads standard input unless a person would have to type it.
TEST(StandardInput, ListWithoutFileOnATerminalShowsItsUsage) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  const char* const slave_name = ::ptsname(master);
  ASSERT_NE(slave_name, nullptr);
  const int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  scratch_dir dir;
  const std::string err = (dir / "err").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e < 0 || ::dup2(slave, 0) < 0 || ::dup2(e, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    ::execl(kPfh.c_str(), "pfh", "list", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(as_string(read_file(err)),
            "pfh list: missing FILE (standard input is a terminal)\nTry 'pfh list --help'.\n");
}

// Standard input a regular file that something read part of before (dd here): verify, extract
// and new take the bytes from there on, as they take those bytes when they are the whole file.
TEST(StandardInput, ARegularFilePartlyReadIsTakenFromWhereItStands) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const auto after_dd = [&](const bytes& rest, const std::string& args) {
    write_file(dir / "ALL.PFH", concat({repeat(0x55, 777), rest}));
    return fixtures::run_shell(dir.path(), "{ dd bs=777 count=1 of=/dev/null 2>/dev/null; " +
                                               fixtures::kPromptly + kPfhWord + " " + args +
                                               "; } < ALL.PFH");
  };
  for (const bytes* rest : {&in.a, &in.stale, &in.directory, &in.damaged, &in.body}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify", "-"}, {"verify", "--format", "json", "-"}}) {
      const fixtures::process_result expected = run_pfh_process(dir, args, *rest);
      std::string line;
      for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
      const fixtures::process_result r = after_dd(*rest, line);
      EXPECT_EQ(r.status, expected.status) << line << " (124: it hung)";
      EXPECT_EQ(r.output, expected.output) << line;
      EXPECT_EQ(r.error, expected.error) << line;
    }
  }
  const fixtures::process_result extracted = after_dd(in.nested, "extract - OUT");
  EXPECT_EQ(extracted.status, 0) << extracted.error;
  EXPECT_EQ(read_file(dir / "OUT"), in.a);
  const fixtures::process_result refused = after_dd(in.body, "extract --force - NONE");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("standard input: no PFH header at the start"), std::string::npos)
      << refused.error;
  EXPECT_FALSE(fs::exists(dir / "NONE"));
  const fixtures::process_result made = after_dd(in.body, "new --name B - B.PFH");
  EXPECT_EQ(made.status, 0) << made.error;
  ASSERT_EQ(run_pfh_process(dir, {"extract", "B.PFH", "B.BIN"}).status, 0);
  EXPECT_EQ(read_file(dir / "B.BIN"), in.body);
}
#endif

}  // namespace
