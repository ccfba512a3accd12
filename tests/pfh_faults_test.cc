// Mistakes users make and faults found from outside: the command refuses what looks wrong, says
// what is amiss once per file, and names each cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_prelude.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::size_t lines_of(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += c == '\n';
  return n;
}

class Faults : public ::testing::Test {
 protected:
  // A PFH file NAME made with pfh new around a small body.
  void make(const std::string& name, std::vector<std::string> options = {}) {
    write_file(dir_ / "body.txt", text("a body of a few bytes\n"));
    options.insert(options.begin(), "new");
    options.insert(options.end(), {"body.txt", name});
    const result r = run_pfh(dir_, options);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The leading header of a file that pfh new made.
  bytes header_of(const std::string& name) {
    const result r = run_pfh(dir_, {"index", name, "-"});
    return bytes(r.out.begin(), r.out.end());
  }

  scratch_dir dir_;
};

// BODY and OUT given the wrong way round: with --force, an OUT that is no PFH file is not replaced
// by a header around a BODY that is one. Nesting on purpose still works.
TEST_F(Faults, NewRefusesNamesThatLookSwapped) {
  make("NOTE1.PFH");
  const bytes note = text("my own notes\n");
  write_file(dir_ / "note1.txt", note);
  const bytes pfh_file = read_file(dir_ / "NOTE1.PFH");
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"new", "--force", "--title", "Keplerian"};
    if (json) args.insert(args.end(), {"--format", "json"});
    args.insert(args.end(), {"NOTE1.PFH", "note1.txt"});
    const result r = run_pfh(dir_, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "pfh new: NOTE1.PFH is a PFH file and note1.txt is not: the names may be "
                         "swapped; remove note1.txt to write it anyway"))
        << r.err;
    EXPECT_EQ(read_file(dir_ / "note1.txt"), note);
    EXPECT_TRUE(command_runner::temporaries_in(dir_.path()).empty());
    if (json) {
      const auto objects = json_lines(r.out);
      ASSERT_EQ(objects.size(), 1u) << r.out;
      EXPECT_EQ(objects[0]["file"].string(), "note1.txt");
    }
  }
  EXPECT_EQ(read_file(dir_ / "NOTE1.PFH"), pfh_file);

  // A PFH file nested into a new file, or over another PFH file, and a text over a text.
  write_file(dir_ / "other.txt", text("x"));
  for (const auto& [body, out] : std::vector<std::pair<std::string, std::string>>{
           {"NOTE1.PFH", "NESTED.PFH"}, {"NOTE1.PFH", "NESTED.PFH"}, {"note1.txt", "other.txt"}}) {
    const result r = run_pfh(dir_, {"new", "--force", body, out});
    EXPECT_EQ(r.status, 0) << body << " " << out << ": " << r.err;
  }
}

// Inputs are checked before outputs: a BODY that is missing or a folder is named, not the OUT
// that exists.
TEST_F(Faults, NewNamesAMissingBodyBeforeAnOutThatExists) {
  write_file(dir_ / "note1.txt", text("mine\n"));
  fs::create_directory(dir_ / "FOLDER");
  for (const std::string body : {"NEW.PFH", "FOLDER"}) {
    const result r = run_pfh(dir_, {"new", body, "note1.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "pfh new: " + body + ": cannot read it: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "already exists")) << r.err;
    EXPECT_EQ(read_file(dir_ / "note1.txt"), text("mine\n"));
  }
}

// --quiet silences notes and warnings as well as progress, in each subcommand that shows them;
// errors stay.
TEST_F(Faults, QuietSilencesNotesAndWarningsButNotErrors) {
  make("A.PFH", {"--file-number", "5"});
  make("B.PFH", {"--file-number", "5"});
  write_file(dir_ / "a_long_body_name.text", text("body"));
  fs::create_directory(dir_ / "in");
  fs::copy_file(dir_ / "A.PFH", dir_ / "in" / "KW__0000.PFH");
  const std::vector<std::vector<std::string>> noisy{
      {"new", "a_long_body_name.text", "CUT.PFH"},   // the name cut to fit
      {"index", "A.PFH", "B.PFH", "in", "OUT.PFH"},  // a repeated number, a piece left out
  };
  for (const std::vector<std::string>& args : noisy) {
    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin() + 1, "--quiet");
    const result q = run_pfh(dir_, quiet);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "") << args[0];
    fs::remove(dir_ / args.back());
    const result loud = run_pfh(dir_, args);
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err, "") << args[0];
  }
  const result failed = run_pfh(dir_, {"index", "--quiet", "A.PFH", "missing", "OUT2.PFH"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "pfh index: missing: cannot open it: ")) << failed.err;
  EXPECT_EQ(lines_of(failed.err), 1u) << failed.err;
}

// pfh index says what is amiss about a file in one line of each kind: six copies of a directory
// give a line each for the numbers they repeat, a stale header one line for both its values.
TEST_F(Faults, IndexWarnsOnceForEachFileAndKind) {
  using command_runner::stale_header;
  const bytes directory = fixtures::concat({stale_header(1), stale_header(2), stale_header(3)});
  std::vector<std::string> args{"index"};
  for (int i = 1; i <= 6; ++i) {
    write_file(dir_ / ("D" + std::to_string(i) + ".PFH"), directory);
    args.push_back("D" + std::to_string(i) + ".PFH");
  }
  const bytes stale = fixtures::concat({stale_header(9), text("a body")});
  write_file(dir_ / "S.PFH", stale);
  const std::size_t header_length = stale_header(9).size();
  args.insert(args.end(), {"S.PFH", "OUT.PFH"});

  const result r = run_pfh(dir_, args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected = "pfh index: S.PFH: warning: stale header: file size 0 (file has " +
                         std::to_string(stale.size()) + " bytes), body offset 0 (header has " +
                         std::to_string(header_length) +
                         " bytes); 'pfh fix' brings it up to date\n";
  for (int i = 2; i <= 6; ++i)
    expected +=
        "pfh index: D" + std::to_string(i) + ".PFH: warning: file numbers 1, 2, 3 also in D1.PFH\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_TRUE(r.out.ends_with("; warnings about 6 files\n")) << r.out;

  fs::remove(dir_ / "OUT.PFH");
  args.insert(args.begin() + 1, {"--format", "json"});
  const result j = run_pfh(dir_, args);
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.err, expected);
  const auto objects = json_lines(j.out);
  ASSERT_EQ(objects.size(), 7u) << j.out;
  const auto& s = objects[0];
  EXPECT_EQ(s["type"].string(), "warning");
  EXPECT_EQ(s["file"].string(), "S.PFH");
  EXPECT_EQ(s["kind"].string(), "stale_header");
  EXPECT_EQ(s["differing"]["file_size"]["stored"].integer(), 0u);
  EXPECT_EQ(s["differing"]["file_size"]["actual"].integer(), stale.size());
  EXPECT_EQ(s["differing"]["body_offset"]["stored"].integer(), 0u);
  EXPECT_EQ(s["differing"]["body_offset"]["actual"].integer(), header_length);
  for (int i = 2; i <= 6; ++i) {
    const auto& d = objects[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(d["file"].string(), "D" + std::to_string(i) + ".PFH");
    EXPECT_EQ(d["kind"].string(), "repeated_number");
    ASSERT_EQ(d["also_in"].elements.size(), 1u);
    const auto& other = d["also_in"].elements[0];
    EXPECT_EQ(other["file"].string(), "D1.PFH");
    ASSERT_EQ(other["file_numbers"].elements.size(), 3u);
    EXPECT_EQ(other["file_numbers"].elements[2].integer(), 3u);
  }
  EXPECT_EQ(objects[6]["type"].string(), "index");
  EXPECT_EQ(objects[6]["warned_files"].integer(), 6u);
}

#if !defined(_WIN32)
// --force replaces a link named OUT, not what it points to: that file is an input like any other.
TEST_F(Faults, IndexTakesTheTargetOfALinkNamedOut) {
  make("F0.PFH", {"--file-number", "1"});
  make("OUT.PFH", {"--file-number", "2"});
  fs::create_symlink("OUT.PFH", dir_ / "sym.PFH");
  const bytes both = [&] {
    bytes b = header_of("F0.PFH");
    const bytes second = header_of("OUT.PFH");
    b.insert(b.end(), second.begin(), second.end());
    return b;
  }();
  const result r = run_pfh(dir_, {"index", "--force", "F0.PFH", "OUT.PFH", "sym.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "it is OUT")) << r.err;
  EXPECT_FALSE(fs::is_symlink(dir_ / "sym.PFH"));
  EXPECT_EQ(read_file(dir_ / "sym.PFH"), both);

  // OUT itself, reached through a link, is still left out.
  fs::create_symlink("sym.PFH", dir_ / "link2");
  const result again = run_pfh(dir_, {"index", "--force", "F0.PFH", "link2", "sym.PFH"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "link2: left out: it is OUT")) << again.err;
  EXPECT_EQ(read_file(dir_ / "sym.PFH"), header_of("F0.PFH"));
}

// A hard link of OUT keeps its bytes when OUT's name is replaced, so it is taken like any other
// input; OUT's own name, also reached by another path, is still left out.
TEST_F(Faults, IndexTakesAHardLinkOfOut) {
  make("F0.PFH", {"--file-number", "1"});
  make("OUT.PFH", {"--file-number", "2"});
  fs::create_hard_link(dir_ / "OUT.PFH", dir_ / "hard.PFH");
  const bytes kept = read_file(dir_ / "OUT.PFH");
  bytes both = header_of("F0.PFH");
  const bytes second = header_of("OUT.PFH");
  both.insert(both.end(), second.begin(), second.end());
  const result r = run_pfh(dir_, {"index", "--force", "F0.PFH", "OUT.PFH", "hard.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "it is OUT")) << r.err;
  EXPECT_EQ(read_file(dir_ / "hard.PFH"), both);
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), kept);

  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(dir_ / "OUT.PFH", dir_ / "hard2.PFH");
  const result again = run_pfh(dir_, {"index", "--force", "F0.PFH", "sub/../OUT.PFH", "./OUT.PFH"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "sub/../OUT.PFH: left out: it is OUT")) << again.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), header_of("F0.PFH"));
  EXPECT_EQ(read_file(dir_ / "hard2.PFH"), kept);
}

// A link named OUT, found among the inputs, is OUT itself: the file it points to is taken by its
// own name, once.
TEST_F(Faults, IndexLeavesOutALinkNamedOutAmongTheInputs) {
  fs::create_directory(dir_ / "in");
  make("in/F0.PFH", {"--file-number", "1"});
  fs::create_symlink("F0.PFH", dir_ / "in" / "sym.PFH");
  for (const std::vector<std::string>& inputs :
       {std::vector<std::string>{"in"}, std::vector<std::string>{"in/F0.PFH", "in/sym.PFH"}}) {
    fs::remove(dir_ / "in" / "sym.PFH");
    fs::create_symlink("F0.PFH", dir_ / "in" / "sym.PFH");
    std::vector<std::string> args{"index", "--force"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("in/sym.PFH");
    const result r = run_pfh(dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "in/sym.PFH: left out: it is OUT")) << r.err;
    EXPECT_EQ(read_file(dir_ / "in" / "sym.PFH"), header_of("in/F0.PFH")) << inputs.size();
  }
}

// A folder of a link loop: its note names the loop.
TEST_F(Faults, IndexNamesALoopOfLinks) {
  fs::create_directory(dir_ / "in");
  make("in/A.PFH");
  fs::create_symlink("loop2", dir_ / "in" / "loop1");
  fs::create_symlink("loop1", dir_ / "in" / "loop2");
  fs::create_symlink("nowhere", dir_ / "in" / "dangling");
  const result r = run_pfh(dir_, {"index", "in", "OUT.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "in/loop1: left out: too many levels of links")) << r.err;
  EXPECT_TRUE(contains(r.err, "in/loop2: left out: too many levels of links")) << r.err;
  EXPECT_TRUE(contains(r.err, "in/dangling: left out: a link to nothing")) << r.err;
}

// Made and removed through open folders, as the names are too long for a path.
class deep_folders {
 public:
  // Folders of 200-byte names inside `top`, nested until their path passes `length` bytes.
  deep_folders(const fs::path& top, std::size_t length) : top_(top) {
    fs::create_directory(top_);
    int at = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t path = top_.string().size(); path <= length && at >= 0;
         path += name_.size() + 1) {
      mkdirat(at, name_.c_str(), 0700);
      const int next = openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY);
      close(at);
      at = next;
      ++depth_;
    }
    made_ = at >= 0;
    if (at >= 0) close(at);
  }
  ~deep_folders() { remove_in(open(top_.c_str(), O_RDONLY | O_DIRECTORY), depth_); }
  bool made() const { return made_; }

 private:
  void remove_in(int at, int depth) {
    if (at < 0) return;
    if (depth > 0) {
      remove_in(openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY), depth - 1);
      unlinkat(at, name_.c_str(), AT_REMOVEDIR);
    }
    close(at);
  }

  fs::path top_;
  std::string name_ = std::string(200, 'd');
  int depth_ = 0;
  bool made_ = false;
};

// Under --recursive a folder whose path is too long is a failure that names the cause, not a
// file left out.
TEST_F(Faults, IndexFailsOnAFolderWhosePathIsTooLong) {
  make("A.PFH");
  const deep_folders deep(dir_ / "top", 4200);
  ASSERT_TRUE(deep.made());
  const result r = run_pfh(dir_, {"index", "--recursive", "A.PFH", "top", "OUT.PFH"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "File name too long")) << r.err;
  EXPECT_FALSE(contains(r.err, "left out")) << r.err;
  EXPECT_EQ(read_file(dir_ / "OUT.PFH"), header_of("A.PFH"));

  // Without --recursive subfolders are passed over, as ever.
  const result flat = run_pfh(dir_, {"index", "--force", "A.PFH", "top", "OUT.PFH"});
  EXPECT_EQ(flat.status, 0) << flat.err;
}
#endif

}  // namespace
