// Runs a command as its own process, for the end-to-end tests of the commands, on POSIX systems
// and on Windows alike. (Not "process.h": that name is taken by a Windows runtime header.)
#ifndef PFH_TESTS_RUN_PROGRAM_H
#define PFH_TESTS_RUN_PROGRAM_H

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fixtures {

// How long a test waits for a program it started to get somewhere (to make a file, to print a
// line, to end) before it takes it as never getting there. A loaded machine holds a program up
// for seconds; only a program that never gets there waits out the whole time.
inline constexpr std::chrono::seconds kPatience{60};

struct process_result {
  int status;          // the exit status; 128 + the signal number when a signal ended it (POSIX)
  std::string output;  // standard output, and standard error too unless kept apart
  std::string error;   // standard error when kept apart
};

// Runs `program` without arguments in the folder `dir`, with the bytes `input` as its standard
// input. On POSIX systems `shell_prefix` is put before the program in the shell (a limit such
// as "ulimit -f 20 &&", say); elsewhere it must be empty. Throws when the program cannot be run.
process_result run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                           const bytes& input, const std::string& shell_prefix = "");

// Runs `program` with `args` in the folder `dir`, with empty standard input, and keeps its
// standard output and standard error apart. The arguments reach the program as given, with no
// shell in between.
process_result run_program_with(const std::filesystem::path& program,
                                const std::filesystem::path& dir,
                                const std::vector<std::string>& args);

// The same with the bytes `input` as its standard input.
process_result run_program_with(const std::filesystem::path& program,
                                const std::filesystem::path& dir,
                                const std::vector<std::string>& args, const bytes& input);

// Runs `program` with `args` in the folder `dir`, with empty standard input, its standard output a
// pipe whose reader reads nothing and has gone (on Windows before the program starts, elsewhere
// once the program fills the pipe), with SIGPIPE ignored, so that its writes there fail as a
// closed pipe makes them fail on every platform. Keeps its standard error; `output` is empty.
process_result run_program_into_closed_pipe(const std::filesystem::path& program,
                                            const std::filesystem::path& dir,
                                            const std::vector<std::string>& args);

#if !defined(_WIN32)
// Runs the sh command line `command_line` in the folder `dir`, with standard input from
// /dev/null, and keeps its standard output and standard error apart.
process_result run_shell(const std::filesystem::path& dir, const std::string& command_line);

// `word` quoted for sh: nothing in it is interpreted.
std::string shell_quoted(const std::string& word);

// Put before a program in a command line, ends it once patience runs out, with status 124: a
// program left waiting on a FIFO or a pipe fails its test instead of holding it up.
inline const std::string kPromptly = "timeout " + std::to_string(kPatience.count()) + " ";
#endif

// Text that a program wrote in text mode, with its line ends as "\n": the Windows runtime ends
// each line with CR LF. Sets `*only_native_ends` to whether every line end was the platform's.
std::string as_lines(const std::string& text, bool* only_native_ends = nullptr);

}  // namespace fixtures

#endif  // PFH_TESTS_RUN_PROGRAM_H
