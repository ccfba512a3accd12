// pfh list holds a bounded part of its input, whatever the input's length: a long run of bytes
// that form no header is not kept for header_splitter's count. Run as a process under an
// address-space limit far below the input's length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

namespace {

#if !defined(_WIN32)

// Far above what the command needs, far below the run of bytes before the header.
constexpr char kLimit[] = "ulimit -v 65536";
constexpr std::uintmax_t kRunLength = std::uintmax_t{256} << 20;

// A header after a run of zeros, listed from a file (made sparse) and from a pipe.
TEST(ListBoundedMemory, ALongRunOfBytesThatFormNoHeaderIsNotHeld) {
#if defined(PFH_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own mappings need more address space than the limit gives";
#endif
  fixtures::scratch_dir dir;
  const bytes h = command_runner::repairable_header();
  const fs::path file = dir / "long.pfh";
  fixtures::write_file(dir / "h.pfh", h);
  fixtures::write_file(file, {});
  fs::resize_file(file, kRunLength);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  }
  const std::string pfh = command_runner::kPfhWord + " list";
  const std::string offset = std::to_string(kRunLength);
  for (const std::string& line : {"(" + std::string(kLimit) + " && exec " + pfh + " long.pfh)",
                                  "head -c " + offset + " /dev/zero | cat - h.pfh | (" + kLimit +
                                      " && exec " + pfh + " -)"}) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
    EXPECT_EQ(r.status, 0) << line << ": " << r.error;
    EXPECT_NE(r.output.find("skipped " + offset + " bytes at offset 0\n"), std::string::npos)
        << line << ": " << r.output;
    EXPECT_NE(r.output.find("1 header, " + offset + " bytes skipped\n"), std::string::npos)
        << line << ": " << r.output;
  }
}

// A pipe whose leading header claims 4 GiB may be that header's file with its body until it ends:
// the headers after it are held back meanwhile, but not in memory, and counted for verify
// without being held at all.
TEST(ListBoundedMemory, WhatAPipeHoldsBackIsNotKeptInMemory) {
#if defined(PFH_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own mappings need more address space than the limit gives";
#endif
  fixtures::scratch_dir dir;
  using fixtures::le32;
  const bytes claim = fixtures::header({fixtures::item(PFH_ITEM_FILE_SIZE, le32(0xFFFFFFFF)),
                                        fixtures::item(PFH_ITEM_FILE_NUMBER, le32(1))});
  fixtures::write_file(dir / "claim.pfh", claim);
  // 4000 headers of 4000 bytes, given 24 times: 96 MB, more than the limit.
  constexpr std::size_t kLength = 4000, kCount = 4000, kTimes = 24;
  bytes block;
  for (std::size_t i = 0; i < kCount; ++i) {
    const bytes h = fixtures::header_of_length(kLength);
    block.insert(block.end(), h.begin(), h.end());
  }
  fixtures::write_file(dir / "block.pfh", block);
  std::string feed = "cat claim.pfh";
  for (std::size_t i = 0; i < kTimes; ++i) feed += " block.pfh";
  const std::string headers = std::to_string(1 + kCount * kTimes);
  const std::string pfh = command_runner::kPfhWord;
  const std::pair<std::string, std::string> runs[] = {
      {feed + " | (" + kLimit + " && exec " + pfh + " list - > listed)",
       headers + " headers, 0 bytes skipped\n"},
      {feed + " | (" + kLimit + " && exec " + pfh + " verify - > listed)",
       "standard input: directory of " + headers + " headers"},
  };
  for (const auto& [line, expected] : runs) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
    EXPECT_EQ(r.status, 0) << line << ": " << r.error;
    const bytes listed = fixtures::read_file(dir / "listed");
    const std::string out(listed.begin(), listed.end());
    EXPECT_NE(out.find(expected), std::string::npos) << line << ": " << out.substr(0, 500);
  }
}

// What cannot be held back names the folder for temporary files, which the user may then change.
TEST(ListBoundedMemory, NamesTheTemporaryFolderWhenNothingCanBeHeldThere) {
  fixtures::scratch_dir dir;
  using fixtures::le32;
  bytes input = fixtures::header({fixtures::item(PFH_ITEM_FILE_SIZE, le32(0xFFFFFFFF))});
  // More than is held in memory before the temporary file is made.
  for (std::size_t i = 0; i < 2000; ++i) {
    const bytes h = fixtures::header_of_length(4000);
    input.insert(input.end(), h.begin(), h.end());
  }
  fixtures::write_file(dir / "claim.pfh", input);
  const std::string missing = (dir / "missing").string();
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "cat claim.pfh | TMPDIR='" + missing + "' " +
                                          command_runner::kPfhWord + " list -");
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_NE(r.error.find("pfh list: standard input: cannot make a temporary file in " + missing +
                         " for what is not shown yet: "),
            std::string::npos)
      << r.error;
}
#endif

}  // namespace
