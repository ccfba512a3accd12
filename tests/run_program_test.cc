// The runner of programs in the tests starts again, a few times, a program that the system did
// not start (under a loaded emulator it happens now and then), and only such a one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "run_program.h"

namespace {

int starts_in(const fixtures::scratch_dir& dir) {
  const fixtures::bytes b = fixtures::read_file(dir / "starts");
  return std::stoi(std::string(b.begin(), b.end()));
}

TEST(RunProgram, StartsAgainOnlyAProgramThatDidNotStart) {
  constexpr int kNeverStarted = static_cast<int>(0xC0000135u);
  const struct {
    std::vector<std::string> plan;
    int status;
    std::string output;
    int starts;
  } cases[] = {
      {{"silent", "silent", "run"}, 0, "ran 3\n", 3},
      {{"silent", "silent", "silent", "run"}, 0, "ran 4\n", 4},
      {{"silent"}, kNeverStarted, "", 4},  // given up on
      {{"talk", "run"}, kNeverStarted, "started\n", 1},
      {{"fail", "run"}, 1, "", 1},
      {{"run"}, 0, "ran 1\n", 1},
  };
  for (const auto& c : cases) {
    const fixtures::scratch_dir dir;
    const fixtures::process_result r =
        fixtures::run_program_with(START_FAILURE_EXE, dir.path(), c.plan);
    const std::string label = c.plan.front() + " then " + c.plan.back();
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(fixtures::as_lines(r.output), c.output) << label;
    EXPECT_EQ(starts_in(dir), c.starts) << label;
  }
}

}  // namespace
