// The progress line of pfh's long work: its drawing driven by a clock of the test's own, and the
// command's line seen on a terminal or with --progress, erased at the end, absent when standard
// error is a file, with --quiet and with JSON. No verdict here waits on a clock: where the
// command must still be working, the test holds it up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "progress.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using command_runner::kPfh;
using fixtures::scratch_dir;
using namespace std::chrono_literals;

// What a stream written by a progress_line holds so far.
std::string written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fseek(f, 0, SEEK_END);
  return out;
}

// Sets the position of `f` as the system keeps it, which the line reads.
void move_to(std::FILE* f, off_t position) {
  ASSERT_EQ(lseek(fileno(f), position, SEEK_SET), position);
}

// The lines a terminal shows after `text`, each without its trailing blanks; the line the cursor
// is on comes last when it holds anything.
std::vector<std::string> screen(const std::string& text) {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// A line driven by the test: `t0` is when the subcommand began, `out` what it draws on.
class DrivenLine : public ::testing::Test {
 protected:
  const progress_line::clock::time_point t0{};
  fixtures::unique_file out = fixtures::temporary_stream();
};

TEST_F(DrivenLine, StaysQuietForASecondThenTellsTheBytesReadOfHowManyAndTheRate) {
  const fixtures::unique_file f = fixtures::stream_of(fixtures::repeat('x', 4 << 20));
  progress_line line(out.get(), "verify", t0, false);
  line.follow(f.get(), 4 << 20, t0);
  move_to(f.get(), 1 << 20);
  line.redraw(t0 + 999ms);
  EXPECT_EQ(written(out.get()), "");
  line.redraw(t0 + 1000ms);
  EXPECT_EQ(written(out.get()), "\rpfh verify: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s");
  // The rate counts from where the following began.
  line.stop();
  move_to(f.get(), 3 << 20);
  line.follow(f.get(), 4 << 20, t0 + 2s);
  move_to(f.get(), 4 << 20);
  line.redraw(t0 + 4s);
  EXPECT_EQ(screen(written(out.get())),
            std::vector<std::string>{"pfh verify: 4.0 MiB of 4.0 MiB (100%), 512.0 KiB/s"});
}

TEST_F(DrivenLine, CountsTheFilesDoneAndTheirRate) {
  progress_line line(out.get(), "index", t0, false);
  line.count_files(t0);
  line.file_done();
  line.redraw(t0 + 1s);
  EXPECT_EQ(written(out.get()), "\rpfh index: 1 file, 1 files/s");
  for (int i = 0; i < 11; ++i) line.file_done();
  line.redraw(t0 + 4s);
  EXPECT_EQ(written(out.get()), "\rpfh index: 1 file, 1 files/s\rpfh index: 12 files, 3 files/s");
}

TEST_F(DrivenLine, IsErasedBeforeEachNoteAndAtTheEnd) {
  progress_line line(out.get(), "index", t0, false);
  line.count_files(t0);
  for (int i = 0; i < 20; ++i) line.file_done();
  line.redraw(t0 + 2s);
  line.put_line("index", "A: left out");
  line.redraw(t0 + 3s);  // drawn again after the note
  const std::string first = "pfh index: 20 files, 10 files/s";
  const std::string again = "pfh index: 20 files, 7 files/s";
  EXPECT_EQ(written(out.get()), "\r" + first + "\r" + std::string(first.size(), ' ') +
                                    "\rpfh index: A: left out\n\r" + again);
  line.stop();
  line.redraw(t0 + 4s);  // nothing followed: nothing drawn
  const std::string all = written(out.get());
  EXPECT_EQ(all.substr(all.size() - again.size() - 2),
            "\r" + std::string(again.size(), ' ') + "\r");
  EXPECT_EQ(screen(all), std::vector<std::string>{"pfh index: A: left out"});
}

TEST_F(DrivenLine, AShorterLineBlanksTheRestOfTheLongerOne) {
  const fixtures::unique_file f = fixtures::stream_of(fixtures::repeat('x', 2048));
  progress_line line(out.get(), "extract", t0, false);
  line.follow(f.get(), 2048, t0);
  move_to(f.get(), 1500);
  line.redraw(t0 + 1s);
  line.stop();
  move_to(f.get(), 0);
  line.follow(f.get(), 2048, t0 + 1s);
  line.redraw(t0 + 2s);
  const std::string first = "pfh extract: 1.5 KiB of 2.0 KiB (73%), 1.5 KiB/s";
  const std::string second = "pfh extract: 0 B of 2.0 KiB (0%), 0 B/s";
  EXPECT_EQ(written(out.get()),
            "\r" + first + "\r" + std::string(first.size(), ' ') + "\r\r" + second);
  // Within one following, a shorter line covers what is left of the longer.
  move_to(f.get(), 2048);
  line.redraw(t0 + 3s);
  const std::string third = "pfh extract: 2.0 KiB of 2.0 KiB (100%), 1.0 KiB/s";
  line.redraw(t0 + 9s);
  const std::string fourth = "pfh extract: 2.0 KiB of 2.0 KiB (100%), 256 B/s";
  EXPECT_EQ(screen(written(out.get())), std::vector<std::string>{fourth});
  EXPECT_NE(written(out.get()).find("\r" + fourth + std::string(third.size() - fourth.size(), ' ')),
            std::string::npos);
}

TEST_F(DrivenLine, WhenAskedIsDrawnAtOnceThenAtEachTurn) {
  progress_line line(out.get(), "index", t0, true);
  line.count_files(t0);
  EXPECT_EQ(written(out.get()), "\rpfh index: 0 files");
  line.file_done();
  line.redraw(t0 + 250ms);
  EXPECT_EQ(written(out.get()), "\rpfh index: 0 files\rpfh index: 1 file, 4 files/s");
}

#if !defined(_WIN32)

// A pseudo-terminal whose slave side a command gets as its standard error, the bytes as written
// (line ends untranslated).
class terminal {
 public:
  terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw;
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  ~terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  int slave() const { return slave_; }
  const std::string& seen() const { return seen_; }

  // Reads what arrives within `ms` milliseconds, or has arrived.
  void read_for(int ms) {
    for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0; ms = 0) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Reads until `done(seen())` holds; false when patience ran out first.
  bool read_until(const std::function<bool(const std::string&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    while (!done(seen_)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      read_for(100);
    }
    return true;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string seen_;
};

// pfh run in `dir` with standard input from the null device and its standard output and error
// on the descriptors given; killed if the test ends first.
class running_pfh {
 public:
  running_pfh(const scratch_dir& dir, const std::vector<std::string>& args, int out, int err) {
    std::vector<std::string> words{kPfh.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(dir.path().c_str()) != 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0)
        _exit(127);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~running_pfh() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  running_pfh(const running_pfh&) = delete;
  running_pfh& operator=(const running_pfh&) = delete;

  // Its exit status once it has ended (-1 for a signal), reading the terminal meanwhile so that
  // a full terminal never holds it up; killed when patience runs out.
  int wait(terminal* t = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > give_up) kill(pid_, SIGKILL);
      if (t != nullptr) {
        t->read_for(5);
      } else {
        pollfd none{-1, 0, 0};
        poll(&none, 1, 5);
      }
    }
    if (t != nullptr) t->read_for(0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A pipe whose read end the test keeps: a command writing to it is held up once it is full,
// until the test reads it.
class held_pipe {
 public:
  held_pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~held_pipe() {
    close_write_end();
    if (read_ >= 0) close(read_);
  }
  held_pipe(const held_pipe&) = delete;
  held_pipe& operator=(const held_pipe&) = delete;

  int write_end() const { return write_; }
  // Once the writer has it: the test's copy would keep the pipe from ending.
  void close_write_end() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  // How many bytes arrive until the writer ends; -1 when patience runs out first.
  std::int64_t read_to_end() {
    const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
    std::int64_t total = 0;
    char buffer[1 << 16];
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n == 0) return total;
      if (n < 0) return -1;
      total += n;
    }
    return -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// A PFH file made by pfh new around a body of `body_size` bytes.
void pfh_file(const scratch_dir& dir, const std::string& name, std::size_t body_size) {
  fixtures::write_file(dir / "body", fixtures::repeat('x', body_size));
  const auto made = command_runner::run_pfh(dir, {"new", "body", name});
  ASSERT_EQ(made.status, 0) << made.err;
}

// Far more than a pipe holds, so that extract is held up writing it.
constexpr std::size_t kHeldBody = 8 << 20;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Progress, OnATerminalOnceTheWorkHasLastedASecondAndErasedAtItsEnd) {
  const scratch_dir dir;
  pfh_file(dir, "F.PFH", kHeldBody);
  terminal t;
  ASSERT_GE(t.slave(), 0) << "no pseudo-terminal";
  held_pipe body;
  running_pfh extract(dir, {"extract", "F.PFH", "-"}, body.write_end(), t.slave());
  body.close_write_end();
  // Held up until its line shows, however long the machine takes to get there.
  EXPECT_TRUE(t.read_until([](const std::string& seen) {
    const std::size_t at = seen.find("\rpfh extract: ");
    return at != std::string::npos && seen.find("/s", at) != std::string::npos;
  })) << t.seen();
  EXPECT_EQ(body.read_to_end(), static_cast<std::int64_t>(kHeldBody));
  EXPECT_EQ(extract.wait(&t), 0);
  EXPECT_NE(t.seen().find(" of 8.0 MiB ("), std::string::npos) << t.seen();
  EXPECT_EQ(screen(t.seen()), std::vector<std::string>{}) << t.seen();
  EXPECT_EQ(t.seen().find('\n'), std::string::npos) << t.seen();
}

TEST(Progress, NothingWhenStandardErrorIsAFileOrWithQuiet) {
  const scratch_dir dir;
  pfh_file(dir, "F.PFH", kHeldBody);
  // Held up beside one on a terminal that shows its line: by the time that one has drawn it
  // again and again, these have worked as long.
  const fs::path err_file = dir / "err.txt";
  const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  held_pipe to_file, to_quiet, to_shown;
  terminal quiet_terminal, shown_terminal;
  running_pfh on_file(dir, {"extract", "F.PFH", "-"}, to_file.write_end(), err);
  running_pfh quiet(dir, {"extract", "--quiet", "F.PFH", "-"}, to_quiet.write_end(),
                    quiet_terminal.slave());
  running_pfh shown(dir, {"extract", "F.PFH", "-"}, to_shown.write_end(), shown_terminal.slave());
  close(err);
  for (held_pipe* p : {&to_file, &to_quiet, &to_shown}) p->close_write_end();
  EXPECT_TRUE(shown_terminal.read_until([](const std::string& seen) {
    return count_of(seen, "\rpfh extract: ") >= 4;
  })) << shown_terminal.seen();
  for (held_pipe* p : {&to_file, &to_quiet, &to_shown})
    EXPECT_EQ(p->read_to_end(), static_cast<std::int64_t>(kHeldBody));
  EXPECT_EQ(on_file.wait(), 0);
  EXPECT_EQ(quiet.wait(&quiet_terminal), 0);
  EXPECT_EQ(shown.wait(&shown_terminal), 0);
  EXPECT_EQ(fixtures::read_file(err_file), fixtures::bytes{});
  EXPECT_EQ(quiet_terminal.seen(), "");
}

// Each subcommand that shows it, over a file so small that it is done long before a second.
struct asked_case {
  const char* command;
  std::vector<std::string> args;
};
const asked_case kAsked[] = {
    {"verify", {"verify", "--progress", "F.PFH"}},
    {"fix", {"fix", "--progress", "F.PFH"}},
    {"new", {"new", "--progress", "body", "N.PFH"}},
    {"clean", {"clean", "--progress", "F.PFH", "C.PFH"}},
    {"extract", {"extract", "--progress", "F.PFH", "-"}},
    {"index", {"index", "--progress", "F.PFH", "I.PFH"}},
};

TEST(Progress, AskedForItIsShownFromTheStartWhereverStandardErrorGoes) {
  for (const asked_case& c : kAsked) {
    const scratch_dir dir;
    pfh_file(dir, "F.PFH", 100);
    const auto r = command_runner::run_pfh(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.err.rfind(std::string("\rpfh ") + c.command + ": ", 0), 0u)
        << c.command << ": " << r.err;
    EXPECT_EQ(screen(r.err), std::vector<std::string>{}) << c.command << ": " << r.err;
  }
}

TEST(Progress, QuietAndJsonOutweighTheAsking) {
  for (const asked_case& c : kAsked) {
    const scratch_dir dir;
    pfh_file(dir, "F.PFH", 100);
    std::vector<std::string> quiet = c.args;
    quiet.insert(quiet.begin() + 1, "--quiet");
    const auto r = command_runner::run_pfh(dir, quiet);
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.command;
  }
  for (const char* command : {"verify", "fix", "index"}) {
    const scratch_dir dir;
    pfh_file(dir, "F.PFH", 100);
    std::vector<std::string> args{command, "--progress", "--format", "json", "F.PFH"};
    if (std::string(command) == "index") args.push_back("I.PFH");
    const auto r = command_runner::run_pfh(dir, args);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_EQ(r.err, "") << command;
  }
}

TEST(Progress, IndexErasesTheLineBeforeEachNote) {
  const scratch_dir dir;
  // Files that --verified reads, and a FIFO after them, left out with a note.
  fs::create_directory(dir / "files");
  for (const char* name : {"B1.PFH", "B2.PFH", "B3.PFH"})
    pfh_file(dir, "files/" + std::string(name), 1000);
  ASSERT_EQ(mkfifo((dir / "files" / "ZZ").c_str(), 0600), 0);
  const std::string note = "pfh index: files/ZZ: left out: a FIFO";

  // Asked for, the line is there from the start; without asking, it may be: either way the
  // terminal shows the note alone at the end, on a line of its own.
  for (const bool asked : {true, false}) {
    fs::remove(dir / "OUT.PFH");
    terminal t;
    std::vector<std::string> args{"index", "--verified", "files", "OUT.PFH"};
    if (asked) args.insert(args.begin() + 1, "--progress");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    running_pfh index(dir, args, null, t.slave());
    close(null);
    EXPECT_EQ(index.wait(&t), 0) << t.seen();
    if (asked) {
      EXPECT_EQ(t.seen().rfind("\rpfh index: 0 files", 0), 0u) << t.seen();
    }
    EXPECT_EQ(screen(t.seen()), std::vector<std::string>{note}) << t.seen();
    EXPECT_NE(t.seen().find(note + "\n"), std::string::npos) << t.seen();
  }

  fs::remove(dir / "OUT.PFH");
  // --quiet silences the note with the line; an error stays.
  const auto quiet =
      command_runner::run_pfh(dir, {"index", "--quiet", "--verified", "files", "OUT.PFH"});
  EXPECT_EQ(quiet.err, "");
  fs::remove(dir / "OUT.PFH");
  const auto failed = command_runner::run_pfh(
      dir, {"index", "--quiet", "--verified", "files", "missing", "OUT.PFH"});
  EXPECT_EQ(failed.err.find("pfh index: missing: cannot open it: "), 0u) << failed.err;
  fs::remove(dir / "OUT.PFH");
  const auto on_file = command_runner::run_pfh(dir, {"index", "--verified", "files", "OUT.PFH"});
  EXPECT_EQ(on_file.status, 0);
  EXPECT_EQ(on_file.err, note + "\n");
}

#endif

}  // namespace
