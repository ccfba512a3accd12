// What pfh says when OUT was free as the command began and something that --force would not
// replace took the name while the file was being written: no suggestion of --force.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

namespace {

#if !defined(_WIN32)
TEST(LateName, ANameTakenMeanwhileByWhatForceWouldNotReplaceIsNamedSo) {
  struct late_case {
    const char* make;  // sh commands that take the name OUT
    const char* said;  // after "pfh CMD: "
  };
  const late_case cases[] = {
      {"mkfifo OUT", "OUT: not a regular file; not replaced\n"},
      {"mkdir OUT", "OUT: not a regular file; not replaced\n"},
      {"ln -s /dev/null OUT", "OUT: not a regular file; not replaced\n"},
      {"echo theirs > OUT", "OUT: already exists; give --force to replace it\n"},
  };
  // new opens the FIFO `body` only once OUT is prepared, so that the name is taken while the file
  // is written; clean may look at OUT later, and must then say the same.
  const char* const commands[] = {"new", "clean"};
  for (const char* command : commands) {
    for (const late_case& c : cases) {
      fixtures::scratch_dir dir;
      fixtures::write_file(dir / "h.pfh", command_runner::repairable_header());
      const std::string line = std::string("mkfifo body; { ") + command_runner::kPfhWord + " " +
                               command + " body OUT 2>err; echo $? >status; } & exec 3>body; " +
                               "cat h.pfh >&3; " + c.make + "; exec 3>&-; wait";
      const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
      const std::string label = std::string(command) + ", " + c.make;
      ASSERT_EQ(r.status, 0) << label << ": " << r.error;
      const fixtures::bytes status = fixtures::read_file(dir / "status");
      EXPECT_EQ(std::string(status.begin(), status.end()), "1\n") << label;
      const fixtures::bytes err = fixtures::read_file(dir / "err");
      EXPECT_EQ(std::string(err.begin(), err.end()), std::string("pfh ") + command + ": " + c.said)
          << label;
      EXPECT_EQ(command_runner::temporaries_in(dir.path()), std::vector<std::string>{}) << label;
    }
  }
}
#endif

}  // namespace
