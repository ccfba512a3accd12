// pfh index --format json when OUT is not written: an error object names OUT, as every other
// subcommand's does, beside the objects of the files not indexed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using command_runner::json;
using command_runner::json_lines;
using command_runner::result;
using command_runner::run_pfh;
using fixtures::concat;
using fixtures::scratch_dir;
using fixtures::text;
using fixtures::write_file;

namespace {

// The JSON objects of a run, from the stream they go to, where the text lines go too.
std::vector<json> objects(const result& r, bool on_standard_error) {
  std::string lines;
  std::istringstream in(on_standard_error ? r.err : r.out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("{")) lines += line + "\n";
  return json_lines(lines);
}

TEST(IndexJson, AnOutThatIsNotWrittenIsAnErrorObject) {
  scratch_dir dir;
  write_file(dir / "A.PFH", concat({fixtures::header_of_length(40), text("body")}));
  write_file(dir / "PLAIN.TXT", text("no header"));
  write_file(dir / "TAKEN.PFH", text("old"));
  struct failure_case {
    std::vector<std::string> args;
    std::string out;     // the OUT the error object names
    std::string reason;  // a part of its error
    std::size_t files;   // the error objects of files before it
  };
  const failure_case cases[] = {
      {{"A.PFH", "TAKEN.PFH"}, "TAKEN.PFH", "already exists", 0},
      {{"A.PFH", "missing/OUT.PFH"}, "missing/OUT.PFH", "cannot write in the folder", 0},
      {{"--files-from", "NOLIST", "OUT.PFH"}, "OUT.PFH", "NOLIST: cannot open it", 0},
      {{"--strict", "A.PFH", "PLAIN.TXT", "OUT.PFH"}, "OUT.PFH", "not written", 1},
      {{"--strict", "A.PFH", "PLAIN.TXT", "-"}, "-", "not written", 1},
  };
  for (const failure_case& c : cases) {
    std::vector<std::string> args{"index", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << c.out;
    const std::vector<json> found = objects(r, c.out == "-");
    ASSERT_EQ(found.size(), c.files + 1) << c.out << ": " << r.out << r.err;
    const json& last = found.back();
    EXPECT_EQ(last["type"].string(), "error") << c.out;
    EXPECT_EQ(last["file"].string(), c.out);
    EXPECT_NE(last["error"].string().find(c.reason), std::string::npos) << last["error"].string();
    EXPECT_FALSE(fs::exists(dir / "OUT.PFH")) << c.out;
  }
  EXPECT_EQ(fixtures::read_file(dir / "TAKEN.PFH"), text("old"));
}

}  // namespace
