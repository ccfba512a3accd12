// A program run as its own process while the test talks to it: it writes to the program's
// standard input and waits for what the program prints, for the tests of commands that show what
// they read as it arrives. POSIX systems only.
#ifndef PFH_TESTS_LIVE_PROGRAM_H
#define PFH_TESTS_LIVE_PROGRAM_H

#if !defined(_WIN32)
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fixtures {

class live_program {
 public:
  // Starts `program` with `args` in `dir`, its standard input, output and error on pipes of the
  // test's; the ending signals at their default actions. The test ignores SIGPIPE from then on,
  // so that a write to a program that has ended fails instead of ending the test.
  live_program(const std::filesystem::path& program, const std::filesystem::path& dir,
               const std::vector<std::string>& args);
  ~live_program();  // kills the program if it still runs
  live_program(const live_program&) = delete;
  live_program& operator=(const live_program&) = delete;

  // Writes to its standard input; false when that failed (the program ended).
  bool give(const bytes& content);
  void close_input();
  // Closes the reading end of its standard output: its next write there fails.
  void close_output();

  // Waits until its standard output holds `text` after what earlier waits matched, and returns
  // true; false when the program ended, or patience ran out, without printing it.
  bool wait_for_output(const std::string& text);
  // The same for standard error, from its start.
  bool wait_for_error(const std::string& text);

  // All it printed so far.
  const std::string& output() const { return out_; }
  const std::string& error() const { return err_; }

  void signal(int sig);
  // The exit status once it has ended (128 + the signal that ended it); the output and error
  // read to their ends. It is killed when patience runs out.
  int wait();

 private:
  // Reads what has arrived, waiting at most `ms` for it. False once both pipes have ended.
  bool read_some(int ms);
  bool wait_for(const std::string& where, std::size_t& from, const std::string& text);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::size_t out_matched_ = 0, err_matched_ = 0;
  std::optional<int> status_;
};

}  // namespace fixtures

#endif
#endif  // PFH_TESTS_LIVE_PROGRAM_H
