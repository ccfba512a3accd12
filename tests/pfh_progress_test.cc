// The progress line of pfh's long work: seen on a terminal, erased at the end, absent when
// standard error is a file, with --quiet and with JSON.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using command_runner::kPfh;
using fixtures::scratch_dir;

// Sparse, so that they cost no disk: reading their holes takes a second or more. The largest a
// header describes for verify; more for extract, which copies any body.
constexpr std::uint64_t kVerified = UINT32_MAX;
constexpr std::uint64_t kExtracted = std::uint64_t{32} << 30;

// A file made by pfh new and then stretched to `size` bytes.
fs::path large_file(const scratch_dir& dir, const std::string& name, std::uint64_t size) {
  fixtures::write_file(dir.path() / "body", fixtures::text("x"));
  const auto made = command_runner::run_pfh(dir, {"new", "body", name});
  EXPECT_EQ(made.status, 0) << made.err;
  const fs::path path = dir.path() / name;
  EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  return path;
}

struct run_result {
  int status = -1;
  std::string err;  // what reached standard error
};

// Runs pfh in `dir` with standard output on the null device and standard error on a terminal
// (the slave side of a new pseudo-terminal), or on the file `err_file` when one is given.
run_result run_on_terminal(const scratch_dir& dir, const std::vector<std::string>& args,
                           const fs::path& err_file = {}) {
  run_result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);  // the bytes as written, line ends untranslated
  tcsetattr(slave, TCSANOW, &raw);

  std::vector<std::string> words{kPfh.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err =
        err_file.empty() ? slave : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || chdir(dir.path().c_str()) != 0 || dup2(null, 0) < 0 ||
        dup2(null, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Read while it runs, so that a full terminal never holds it up.
  const auto drain = [&] {
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      r.err.append(buffer, static_cast<std::size_t>(n));
    }
  };
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, 100);
    drain();
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
  }
  drain();
  close(slave);
  close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Whether `err` holds a progress line of `command` and ends with it erased: after the last
// carriage return nothing but blanks.
void expect_shown_and_erased(const std::string& err, const std::string& command) {
  EXPECT_NE(err.find("\rpfh " + command + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("/s"), std::string::npos) << err;
  const std::size_t last = err.find_last_of('\r');
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(err.find_first_not_of(' ', last + 1), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
}

TEST(Progress, VerifyShowsItOnATerminalAndErasesIt) {
  const scratch_dir dir;
  large_file(dir, "BIG.PFH", kVerified);
  // Three readings: the line is shown once the command has worked for a second.
  const run_result r = run_on_terminal(dir, {"verify", "BIG.PFH", "BIG.PFH", "BIG.PFH"});
  EXPECT_EQ(r.status, 1);  // the stretched file's size disagrees with its header
  expect_shown_and_erased(r.err, "verify");
  EXPECT_NE(r.err.find(" of 4.0 GiB ("), std::string::npos) << r.err;
}

TEST(Progress, ExtractShowsItOnATerminalAndErasesIt) {
  const scratch_dir dir;
  large_file(dir, "BIG.PFH", kExtracted);
  const run_result r = run_on_terminal(dir, {"extract", "BIG.PFH", "-"});
  EXPECT_EQ(r.status, 0);
  expect_shown_and_erased(r.err, "extract");
  EXPECT_NE(r.err.find(" of 32.0 GiB ("), std::string::npos) << r.err;
}

TEST(Progress, NothingWithQuietWithJsonOrWhenStandardErrorIsAFile) {
  const scratch_dir dir;
  large_file(dir, "BIG.PFH", kVerified);
  const std::vector<std::string> files{"BIG.PFH", "BIG.PFH", "BIG.PFH"};
  const auto verify = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "verify");
    options.insert(options.end(), files.begin(), files.end());
    return options;
  };
  EXPECT_EQ(run_on_terminal(dir, verify({"--quiet"})).err, "");
  EXPECT_EQ(run_on_terminal(dir, verify({"--format", "json"})).err, "");
  const fs::path err_file = dir.path() / "err.txt";
  const run_result r = run_on_terminal(dir, verify({}), err_file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fixtures::read_file(err_file).empty());
  // Last, as it repairs the file: fix reads it three times too.
  EXPECT_EQ(run_on_terminal(dir, {"fix", "--format", "json", "BIG.PFH", "BIG.PFH", "BIG.PFH"}).err,
            "");
}

TEST(Progress, IndexCountsTheFilesAndErasesTheLineBeforeEachNote) {
  const scratch_dir dir;
  // One large file under three names, whose body --verified reads each time; a FIFO after them,
  // left out with a note once the line is shown.
  const fs::path big = large_file(dir, "BIG.PFH", kVerified);
  const auto fixed = command_runner::run_pfh(dir, {"fix", "BIG.PFH"});
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  fs::create_directory(dir.path() / "files");
  for (const char* name : {"B1.PFH", "B2.PFH", "B3.PFH"})
    fs::create_hard_link(big, dir.path() / "files" / name);
  ASSERT_EQ(mkfifo((dir.path() / "files" / "ZZ").c_str(), 0600), 0);
  const std::string note = "pfh index: files/ZZ: left out: a FIFO\n";

  const run_result r = run_on_terminal(dir, {"index", "--verified", "files", "OUT.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\rpfh index: 1 file, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" files/s"), std::string::npos) << r.err;
  // The note starts a line of its own, the line erased before it, and nothing follows it.
  const std::size_t at = r.err.find(note);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(at + note.size(), r.err.size()) << r.err;
  const std::size_t line_start = r.err.find_last_of('\r', at);
  if (line_start != std::string::npos) {
    EXPECT_EQ(line_start + 1, at) << r.err;
  }

  fs::remove(dir.path() / "OUT.PFH");
  // --quiet silences the note with the line; an error stays.
  EXPECT_EQ(run_on_terminal(dir, {"index", "--quiet", "--verified", "files", "OUT.PFH"}).err, "");
  fs::remove(dir.path() / "OUT.PFH");
  EXPECT_EQ(run_on_terminal(dir, {"index", "--quiet", "--verified", "files", "missing", "OUT.PFH"})
                .err.find("pfh index: missing: cannot open it: "),
            0u);
  fs::remove(dir.path() / "OUT.PFH");
  const fs::path err_file = dir.path() / "err.txt";
  EXPECT_EQ(run_on_terminal(dir, {"index", "--verified", "files", "OUT.PFH"}, err_file).status, 0);
  EXPECT_EQ(fixtures::read_file(err_file), fixtures::text(note));
}

}  // namespace
