// Mistakes users make and faults found from outside: the command refuses what looks wrong, says
// what is amiss once per file, and names each cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "fixtures.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::read_file;
using fixtures::scratch_dir;
using fixtures::text;
using fixtures::write_file;

namespace {

using command_runner::json_lines;
using command_runner::result;
using command_runner::run_pfh;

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
#endif

}  // namespace
