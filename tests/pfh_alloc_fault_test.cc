// The pfh command when memory runs out: this program replaces the global allocation functions so
// that the Nth allocation of a subcommand's run fails, for N = 1, 2, … until the run meets no
// failure. Each run must then succeed as without the failure, or end with status 1 and
// "pfh CMD: FILE: not enough memory", leaving no file it created and every existing file as it
// was; and it must free what it allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "alloc_injector.h"
#include "cli.h"
#include "command_prelude.h"
#include "command_runner.h"
#include "commands.h"
#include "fixtures.h"
#include "run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

const fault::forms fault::kFailing = fault::forms::every;

namespace {

// No run is expected to need this many allocations; a loop that gets here is stuck.
constexpr long kMostAllocations = 20000;

// The files each run starts from.
std::map<std::string, bytes> starting_files() {
  const bytes stale =
      concat({header({item(0x01, le32(7)), item(0x02, text("REPORT  ")), item(0x04, le32(0)),
                      item(0x06, le32(0)), item(0x09, le16(0)), item(0x0A, le16(0)),
                      item(0x0B, le16(0)), item(0x22, text("A title"))}),
              repeat(0x33, 3000)});
  bytes good = stale;
  {
    fixtures::unique_file f = fixtures::stream_of(stale);
    EXPECT_EQ(pfh_fix_header_at(f.get(), 0x5F000000), 0);
    std::rewind(f.get());
    good.assign(good.size(), 0);
    EXPECT_EQ(std::fread(good.data(), 1, good.size(), f.get()), good.size());
  }
  return {
      {"dir.pfh", concat({fixtures::sample_entry(3), repeat(0x11, 300), fixtures::sample_entry(1),
                          fixtures::sample_entry(2)})},
      {"good.pfh", good},
      {"stale.pfh", stale},
      {"body.bin", repeat(0xEE, 3000)},
      {"OLD.PFH", text("the old file")},
  };
}

// A file's bytes with the items that take the current time when written, and the header
// checksum that follows from it, zeroed.
bytes without_times(bytes b) {
  const pfh::measurement m = pfh::measure_header(b);
  if (m.status != PFH_OK) return b;
  // `new` takes the current time for the times it is not given.
  for (const pfh_item_id id : {PFH_ITEM_CREATE_TIME, PFH_ITEM_LAST_MODIFIED, PFH_ITEM_UPLOAD_TIME,
                               PFH_ITEM_HEADER_CHECKSUM}) {
    if (const auto found = pfh::find_item({b.data(), m.length}, id))
      std::fill_n(b.begin() + (found->data - b.data()), found->length, 0);
  }
  return b;
}

// A result text with its times and checksums, which vary from run to run, left out.
std::string without_times(const std::string& s) {
  static const std::regex kVarying("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z|0x[0-9a-f]{4}");
  return std::regex_replace(s, kVarying, "_");
}

// Sends what a file descriptor receives to a file while it lives.
class redirected {
 public:
#if defined(_WIN32)
  redirected(int fd, const fs::path& to) : fd_(fd), saved_(_dup(fd)) {
    const int target = _open(to.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                             _S_IREAD | _S_IWRITE);
    _dup2(target, fd);
    _close(target);
  }
  ~redirected() {
    _dup2(saved_, fd_);
    _close(saved_);
  }
#else
  redirected(int fd, const fs::path& to) : fd_(fd), saved_(dup(fd)) {
    const int target = open(to.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, fd);
    close(target);
  }
  ~redirected() {
    dup2(saved_, fd_);
    close(saved_);
  }
#endif
  redirected(const redirected&) = delete;
  redirected& operator=(const redirected&) = delete;

 private:
  int fd_;
  int saved_;
};

struct outcome {
  int status;
  std::string out;
  std::string err;
  std::map<std::string, bytes> files;  // what is in the folder afterwards, times left out
  bool failed;                         // the failing allocation was reached
  std::size_t live;                    // allocations of the run not freed
};

struct command_case {
  const char* name;
  const cli::command_spec* command;
  std::vector<std::string> words;  // the words after the command's name; "@x" is the file x
  const char* named;               // the file its failures name
  bool repairs_in_place = false;   // the file may be repaired before the failure is met
  bool json = false;
};

std::vector<command_case> cases() {
  return {
      {"list", &kListCommand, {"@dir.pfh"}, "dir.pfh"},
      {"list sorted as JSON",
       &kListCommand,
       {"--sort", "number", "--format", "json", "@dir.pfh"},
       "dir.pfh",
       false,
       true},
      {"list items", &kListCommand, {"--items", "@good.pfh"}, "good.pfh"},
      {"verify", &kVerifyCommand, {"@good.pfh"}, "good.pfh"},
      {"verify as JSON",
       &kVerifyCommand,
       {"--format", "json", "@good.pfh"},
       "good.pfh",
       false,
       true},
      {"fix", &kFixCommand, {"@stale.pfh"}, "stale.pfh", true},
      {"fix what agrees", &kFixCommand, {"@good.pfh"}, "good.pfh"},
      {"new",
       &kNewCommand,
       {"--title", "T", "--create-time", "2020-01-01", "--upload-time", "2020-01-02", "@body.bin",
        "@NEW.PFH"},
       "body.bin"},
      {"new replacing", &kNewCommand, {"--force", "@body.bin", "@OLD.PFH"}, "body.bin"},
      {"clean", &kCleanCommand, {"@dir.pfh", "@CLEAN.PFH"}, "dir.pfh"},
      {"clean replacing", &kCleanCommand, {"--force", "@dir.pfh", "@OLD.PFH"}, "dir.pfh"},
      {"extract", &kExtractCommand, {"@good.pfh", "@BODY.OUT"}, "good.pfh"},
      {"extract replacing", &kExtractCommand, {"--force", "@good.pfh", "@OLD.PFH"}, "good.pfh"},
      {"extract to standard output", &kExtractCommand, {"@good.pfh", "-"}, "good.pfh"},
      {"index", &kIndexCommand, {"--sort", "name", "@good.pfh", "@INDEX.PFH"}, "INDEX.PFH"},
  };
}

// The names and sizes of the files, for a message.
std::string shown(const std::map<std::string, bytes>& files) {
  std::string out;
  for (const auto& [name, content] : files)
    out += " " + name + " (" + std::to_string(content.size()) + " bytes)";
  return out;
}

std::map<std::string, bytes> files_in(const fs::path& dir) {
  std::map<std::string, bytes> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = without_times(fixtures::read_file(e.path()));
  return out;
}

// Runs the case in `dir`, filled afresh, failing the nth allocation (none for 0).
outcome run_case(const command_case& c, const fs::path& dir, const fs::path& capture, long n) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, content] : starting_files()) fixtures::write_file(dir / name, content);
  std::vector<std::string> words;
  for (const std::string& w : c.words)
    words.push_back(w[0] == '@' ? (dir / w.substr(1)).string() : w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::string error;
  const auto args = cli::parse(*c.command, argv, error);
  EXPECT_TRUE(args) << error;
  if (!args) return {};

  outcome r{};
  std::fflush(stdout);
  std::fflush(stderr);
  {
    const redirected out(1, capture / "out");
    const redirected err(2, capture / "err");
    fault::arm(n);
    r.status = run_command(*c.command, *args);
    fault::disarm();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  r.failed = fault::g.failed;
  r.live = fault::g.live_count + (fault::g.overflow ? 1 : 0);
  EXPECT_EQ(finish_output(), "") << "standard output took everything";
  const bytes out = fixtures::read_file(capture / "out");
  const bytes err = fixtures::read_file(capture / "err");
  r.out = without_times(std::string(out.begin(), out.end()));
  r.err = std::string(err.begin(), err.end());
  r.files = files_in(dir);
  return r;
}

// A listing whose second reading, the splitter's, found no memory still lists every header and
// says in its summary that the splitter's count cannot be told; nothing else may differ.
std::string without_splitter_count(const std::string& out) {
  const std::size_t end = out.size() > 0 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}
bool splitter_count_untold(const std::string& out) {
  return out.find("header_splitter's count cannot be told: not enough memory") !=
             std::string::npos ||
         out.find("\"splitter_headers\":null,\"splitter_other_blocks\":null}") != std::string::npos;
}

class EveryAllocation : public testing::TestWithParam<command_case> {};

TEST_P(EveryAllocation, FailsWithStatusOneLeavingNothingOrSucceeds) {
  const command_case& c = GetParam();
  fixtures::scratch_dir dir;
  fixtures::scratch_dir capture;
  std::map<std::string, bytes> before;
  for (const auto& [name, content] : starting_files()) before[name] = without_times(content);

  const outcome reference = run_case(c, dir.path(), capture.path(), 0);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string message = std::string("pfh ") + c.command->name + ": " +
                              escaped((dir / c.named).string()) + ": not enough memory\n";
  const std::string json_error = "\"error\":\"not enough memory\"}\n";

  int reported = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostAllocations);
    const outcome r = run_case(c, dir.path(), capture.path(), n);
    if (r.failed) {
      EXPECT_EQ(r.live, 0u) << "allocations not freed, failing allocation " << n;
    }
    if (!r.failed || r.status == 0) {
      EXPECT_EQ(r.status, 0) << "failing allocation " << n;
      EXPECT_EQ(without_splitter_count(r.out), without_splitter_count(reference.out))
          << "failing allocation " << n;
      if (r.out != reference.out) {
        EXPECT_TRUE(c.command->name == std::string("list") && splitter_count_untold(r.out))
            << "failing allocation " << n << ": " << r.out;
      }
      EXPECT_EQ(r.err, reference.err) << "failing allocation " << n;
      EXPECT_TRUE(r.files == reference.files)
          << "failing allocation " << n << ":" << shown(r.files);
      if (!r.failed) break;  // fewer than n allocations: done
      continue;
    }
    ++reported;
    EXPECT_EQ(r.status, 1) << "failing allocation " << n;
    EXPECT_EQ(r.err, message) << "failing allocation " << n;
    if (c.json && !r.out.empty()) {
      ASSERT_GE(r.out.size(), json_error.size());
      EXPECT_EQ(r.out.substr(r.out.size() - json_error.size()), json_error)
          << "the file's last object names the failure, failing allocation " << n;
    }
    if (c.repairs_in_place && r.files == reference.files) continue;  // only the report failed
    EXPECT_TRUE(r.files == before) << "failing allocation " << n << ":" << shown(r.files);
  }
  EXPECT_GT(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryAllocation, testing::ValuesIn(cases()),
                         fixtures::case_name{});

// ---------------------------------------------------------------------------------------------
// The command as a process, under a limit of its address space low enough that its large
// buffers cannot be had: it must end with status 1 and name the lack of memory, never abort.

#if !defined(_WIN32)
TEST(LowAddressSpace, EveryCommandEndsWithStatusOneAndLeavesNothing) {
#if defined(PFH_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own mappings need more address space than the limit gives";
#endif
  for (const command_case& c : cases()) {
    fixtures::scratch_dir dir;
    std::string line = command_runner::kPfhWord + " " + c.command->name;
    for (const std::string& w : c.words)
      line += " " + fixtures::shell_quoted(w[0] == '@' ? w.substr(1) : w);
    std::map<std::string, bytes> before;
    for (const auto& [name, content] : starting_files()) before[name] = without_times(content);

    int reported = 0;
    bool started = false;
    bool succeeded = false;
    for (int kib = 2048; kib <= 262144 && !succeeded; kib += 256) {
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
      for (const auto& [name, content] : starting_files())
        fixtures::write_file(dir / name, content);
      const fixtures::process_result r =
          fixtures::run_shell(dir.path(), "ulimit -v " + std::to_string(kib) + " && exec " + line);
      const std::string at = std::string(c.name) + " under " + std::to_string(kib) + " KiB";
      const std::map<std::string, bytes> after = files_in(dir.path());
      const bool repaired = c.repairs_in_place && after.count("stale.pfh") != 0 &&
                            after.at("stale.pfh") != before.at("stale.pfh");
      if (!repaired) {
        EXPECT_TRUE(after == before || r.status == 0) << at << ":" << shown(after);
      }
      // Under the lowest limits the program cannot start: the loader cannot map the libraries
      // or its thread's storage, or the C++ runtime gets no reserve for its exceptions and
      // cannot throw even one.
      if (!started &&
          ((r.status == 127 && (r.error.find("error while loading") != std::string::npos ||
                                r.error.find("cannot allocate TLS") != std::string::npos)) ||
           (r.status == 134 && r.error == "terminate called without an active exception\n")))
        continue;
      started = true;
      succeeded = r.status == 0;
      if (succeeded) break;
      ++reported;
      EXPECT_EQ(r.status, 1) << at << ": " << r.error;
      EXPECT_EQ(r.error,
                std::string("pfh ") + c.command->name + ": " + c.named + ": not enough memory\n")
          << at;
    }
    EXPECT_TRUE(succeeded) << c.name;
    EXPECT_GT(reported, 0) << c.name << ": no limit was low enough to run out of memory";
  }
}
#endif

}  // namespace
