// The platform layer's openings of files that the commands read: as on POSIX systems, a file open
// there may be renamed and deleted by others meanwhile (a followed file moved aside for a new
// one, say), and what was opened is still read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "fixtures.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytes;

struct opening {
  const char* name;
  std::function<std::FILE*(const char*)> open;
};

const opening kOpenings[] = {
    {"platform_open_read", [](const char* n) { return platform_open_read(n); }},
    {"platform_open_input", [](const char* n) { return platform_open_input(n); }},
    {"platform_open_regular rb",
     [](const char* n) {
       bool not_regular = false;
       return platform_open_regular(n, false, &not_regular);
     }},
    {"platform_open_regular r+b",
     [](const char* n) {
       bool not_regular = false;
       return platform_open_regular(n, true, &not_regular);
     }},
};

std::string first_bytes(std::FILE* f) {
  char buffer[16] = {};
  std::rewind(f);
  return std::string(buffer, std::fread(buffer, 1, sizeof buffer, f));
}

// Giving another file the name of an open one is not tested: Windows' MoveFileEx and Wine refuse
// to replace any open file, whatever it shares; a renamer with POSIX semantics needs the sharing
// tested here.
TEST(PlatformOpen, AnOpenFileMayBeRenamedAndDeleted) {
  const fixtures::scratch_dir dir;
  const fs::path name = dir / "FOLLOWED.PFH";
  for (const opening& o : kOpenings) {
    fixtures::write_file(name, fixtures::text("old"));
    const fixtures::unique_file f(o.open(name.string().c_str()));
    ASSERT_NE(f.get(), nullptr) << o.name;
    std::error_code e;
    fs::rename(name, dir / "RENAMED", e);
    EXPECT_FALSE(e) << o.name << ": renaming it: " << e.message();
    // A new file under the old name, as a writer makes the next version.
    fixtures::write_file(name, fixtures::text("new"));
    EXPECT_EQ(first_bytes(f.get()), "old") << o.name;
    fs::remove(dir / "RENAMED", e);
    EXPECT_FALSE(e) << o.name << ": deleting it: " << e.message();
    fs::remove(name, e);
    EXPECT_FALSE(e) << o.name << ": deleting the new file: " << e.message();
    EXPECT_EQ(first_bytes(f.get()), "old") << o.name;
  }
}

TEST(PlatformOpen, AMissingFileIsNoSuchFile) {
  const fixtures::scratch_dir dir;
  for (const opening& o : kOpenings) {
    errno = 0;
    EXPECT_EQ(o.open((dir / "MISSING").string().c_str()), nullptr) << o.name;
    EXPECT_EQ(errno, ENOENT) << o.name;
  }
}

}  // namespace
