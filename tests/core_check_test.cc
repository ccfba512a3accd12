// The core's checks of one file, for the command and the Python package: what a refusal is, told
// by its status and kind, which the faces word in their own ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "check.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytes;

struct refusal_case {
  const char* name;
  bytes content;  // empty: the path is a folder
  pfh_status status;
  refusal_kind kind;
  std::string why;
};

// A folder and a directory file are both refused with PFH_ERR_ARGUMENT: only the kind tells the
// directory file, whose refusal each face words with the way to ask for it anyway.
const refusal_case kCases[] = {
    {"DirectoryFile", fixtures::sample_directory(2), PFH_ERR_ARGUMENT, refusal_kind::directory_file,
     kDirectoryFileRefused},
    {"NoHeader", fixtures::text("no header here"), PFH_ERR_NOT_A_HEADER, refusal_kind::other,
     "no PFH header at the start"},
    {"Folder", {}, PFH_ERR_ARGUMENT, refusal_kind::other, "not a regular file"},
};

fs::path make_input(const fixtures::scratch_dir& dir, const refusal_case& c) {
  const fs::path path = dir / c.name;
  if (c.content.empty())
    fs::create_directory(path);
  else
    fixtures::write_file(path, c.content);
  return path;
}

void expect_refusal(const file_refusal& r, const refusal_case& c) {
  EXPECT_EQ(r.status, c.status) << c.name;
  EXPECT_EQ(r.kind, c.kind) << c.name;
  EXPECT_EQ(r.why, c.why) << c.name;
  EXPECT_EQ(r.error_number, 0) << c.name;
}

TEST(CoreRefusal, FixTellsTheKindBesideTheWords) {
  const fixtures::scratch_dir dir;
  for (const refusal_case& c : kCases) {
    core_events events;
    expect_refusal(fix_file(make_input(dir, c).string(), false, false, events).refused, c);
  }
}

TEST(CoreRefusal, ExtractTellsTheKindBesideTheWords) {
  const fixtures::scratch_dir dir;
  for (const refusal_case& c : kCases) {
    if (c.content.empty()) continue;  // extract is given an open file
    std::FILE* f = std::fopen(make_input(dir, c).string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    core_events events;
    const extract_outcome e = extract_body(
        f, false, [](const std::uint8_t*, std::size_t) { return true; }, events);
    std::fclose(f);
    expect_refusal(e.refused, c);
  }
}

}  // namespace
