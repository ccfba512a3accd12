// pfh list holds a bounded part of its input, whatever the input's length: a long run of bytes
// that form no header is not kept for header_splitter's count. Run as a process under an
// address-space limit far below the input's length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
#endif

}  // namespace
