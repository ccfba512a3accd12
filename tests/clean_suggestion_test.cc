// The 'pfh clean' that pfh list and pfh verify suggest for a file header_splitter would not copy
// in full runs as it is shown, whatever the file's name: pasted into sh, it cleans that file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
namespace {

// The command between "'pfh clean " and " OUT'" of a summary, "" when there is none.
std::string suggested_operand(const std::string& out) {
  const std::string start = "'pfh clean ";
  const std::string end = " OUT' writes them all back to back";
  const std::size_t from = out.find(start);
  if (from == std::string::npos) return "";
  const std::size_t to = out.find(end, from);
  if (to == std::string::npos) return "";
  return out.substr(from + start.size(), to - from - start.size());
}

TEST(CleanSuggestion, RunsAsShownForEveryName) {
  // A directory file, as its second header follows the first at once, so that verify checks
  // it as one; after the two bytes of junk header_splitter skips the rest of this short file.
  const bytes damaged = concat({header({item(0x01, le32(1))}), header({item(0x01, le32(2))}),
                                text("ab"), header({item(0x01, le32(3))})});
  const char* const names[] = {"PFHDIR.PFH", "my dir.pfh", "it's.pfh",
                               "-x.pfh",     "--force",    "- y.pfh"};
  for (const char* name : names) {
    for (const char* command : {"list", "verify"}) {
      SCOPED_TRACE(std::string(command) + " '" + name + "'");
      scratch_dir dir;
      write_file(dir / name, damaged);
      const result r = run_pfh(dir, {command, "--", name});
      const std::string operand = suggested_operand(r.out);
      ASSERT_NE(operand, "") << r.out << r.err;
      const fixtures::process_result cleaned =
          fixtures::run_shell(dir.path(), kPfhWord + " clean " + operand + " CLEAN.PFH");
      EXPECT_EQ(cleaned.status, 0) << operand << "\n" << cleaned.error;
      EXPECT_NE(cleaned.output.find("3 headers written, 2 bytes dropped"), std::string::npos)
          << operand << "\n"
          << cleaned.output << cleaned.error;
    }
  }
}

}  // namespace
#endif
