/*
 * Runs a program to its end and collects its exit status and what it printed. The streams go
 * through files named after the working folder: run_one writes the input file, lets the platform's
 * run start the program and wait for it, then reads the results back and removes the files.
 * Windows creates the process directly, while POSIX systems build a quoted sh command for
 * system(). Because the file names depend on the folder alone, runs in one folder must follow one
 * another.
 */
#include "run_program.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace fixtures {

namespace fs = std::filesystem;

namespace {

// Files beside the folder, so that the program does not see them among its own.
fs::path beside(const fs::path& dir, const char* suffix) {
  // For /tmp/x and ".in" this gives /tmp/x.in. The folder must come without a trailing separator:
  // /tmp/x/ has an empty filename, and the file would land inside it as /tmp/x/.in.
  return dir.parent_path() / (dir.filename().string() + suffix);
}

#if defined(_WIN32)

// Closes a Windows handle when it leaves scope, also when an exception passes. Null and
// INVALID_HANDLE_VALUE both count as no handle, and copying is barred because two owners would
// close the same handle twice.
struct handle {
  HANDLE h;
  explicit handle(HANDLE value) : h(value) {}
  ~handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
};

HANDLE open_inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use the handle as a
  // standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return h;
}

// No shell: the program gets the files as its standard handles directly.
// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
std::wstring quoted_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote (2 * 1 + 1), while the single backslash in a\b stays single.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the last
  // one would escape that quote.
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

int run(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
        const fs::path& in, const fs::path& out, const fs::path& err,
        const std::string& shell_prefix) {
  if (!shell_prefix.empty()) throw std::invalid_argument("no shell prefix on Windows");
  const handle input(open_inheritable(in, GENERIC_READ, OPEN_EXISTING));
  const handle output(open_inheritable(out, GENERIC_WRITE, CREATE_ALWAYS));
  const handle error(err.empty() ? nullptr : open_inheritable(err, GENERIC_WRITE, CREATE_ALWAYS));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.h;
  startup.hStdOutput = output.h;
  // Without an error file both streams use one handle and so one file position, which keeps their
  // writes in order instead of overwriting each other.
  startup.hStdError = err.empty() ? output.h : error.h;
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring command_line = quoted_argument(program.wstring());
  for (const std::string& a : args) command_line += L" " + quoted_argument(fs::path(a).wstring());
  PROCESS_INFORMATION process{};
  // Under a loaded emulator the start of a process fails now and then and works a moment later;
  // a program that is really missing fails every time.
  DWORD last_error = 0;
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       dir.c_str(), &startup, &process))
      break;
    last_error = GetLastError();
    // Attempts 0 to 9 make ten starts at most. The pauses between them grow from 100 ms to 1600 ms
    // and stay there, 9.5 seconds in all.
    if (attempt == 9 || last_error == ERROR_FILE_NOT_FOUND || last_error == ERROR_PATH_NOT_FOUND)
      throw std::runtime_error("cannot run " + program.string() + " (error " +
                               std::to_string(last_error) + ")");
    Sleep(100u << (attempt < 4 ? attempt : 4));
  }
  const handle thread(process.hThread);
  const handle child(process.hProcess);
  WaitForSingleObject(child.h, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.h, &status);
  return static_cast<int>(status);
}

#else

// The status that system() gives as a program's exit status.
int exit_status(int raw) {
  if (raw == -1) throw std::runtime_error("cannot run sh");
  // A program killed by signal 9 gives 137. The shell reports a killed child by the same rule, so
  // the number is the same whether the signal ended the shell or the program under it.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int run(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
        const fs::path& in, const fs::path& out, const fs::path& err,
        const std::string& shell_prefix) {
  // The prefix goes in unquoted so that sh interprets it. The cd comes first, so relative paths
  // after it would be looked up from dir. The redirections added below bind to the program, not to
  // a prefix ending in "&&".
  std::string command = "cd " + shell_quoted(dir.string()) + " && " + shell_prefix + " " +
                        shell_quoted(program.string());
  for (const std::string& a : args) command += " " + shell_quoted(a);
  // The order matters: 2>&1 copies standard output's target, so it must follow the redirection to
  // the file.
  command += " < " + shell_quoted(in.string()) + " > " + shell_quoted(out.string()) +
             (err.empty() ? " 2>&1" : " 2> " + shell_quoted(err.string()));
  // system() hands the command to sh -c itself.
  return exit_status(std::system(command.c_str()));
}

#endif

#if defined(_WIN32)
// A loaded emulator now and then fails to start a process: it ends before its main with one of
// these statuses (DLL not found, a DLL's start failed, not a program) and writes nothing. Such a
// run says nothing of the program, which is started again a few times.
constexpr int kStartAttempts = 4;
bool never_started(int status, const fs::path& out, const fs::path& err) {
  const DWORD code = static_cast<DWORD>(status);
  const bool start_status = code == 0xC0000135 || code == 0xC0000142 || code == 0xC000007B;
  // When file_size fails it returns the largest value rather than 0, so a file that cannot be
  // examined does not count as empty and causes no new start.
  std::error_code ignored;
  return start_status && fs::file_size(out, ignored) == 0 &&
         (err.empty() || fs::file_size(err, ignored) == 0);
}
#else
constexpr int kStartAttempts = 1;
bool never_started(int, const fs::path&, const fs::path&) {
  return false;
}
#endif

process_result run_one(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const bytes& input,
                       const std::string& shell_prefix, bool separate_error) {
  const fs::path in = beside(dir, ".in");
  const fs::path out = beside(dir, ".out");
  const fs::path err = separate_error ? beside(dir, ".err") : fs::path();
  // Removing a file that does not exist is no error, so this also works when the run threw before
  // the output files were made.
  const auto clean_up = [&] {
    fs::remove(in);
    fs::remove(out);
    if (separate_error) fs::remove(err);
  };
  write_file(in, input);
  process_result result{};
  try {
    for (int attempt = 1;; ++attempt) {
      result.status = run(program, dir, args, in, out, err, shell_prefix);
      // The last attempt's result is kept whatever it is. With kStartAttempts at 1 the loop ends
      // after its first pass.
      if (attempt == kStartAttempts || !never_started(result.status, out, err)) break;
      std::fprintf(stderr, "run_program: %s did not start (status 0x%08X); starting it again\n",
                   program.string().c_str(), static_cast<unsigned>(result.status));
    }
    const bytes text = read_file(out);
    result.output.assign(text.begin(), text.end());
    if (separate_error) {
      const bytes error = read_file(err);
      result.error.assign(error.begin(), error.end());
    }
  } catch (...) {
    clean_up();
    throw;
  }
  clean_up();
  return result;
}

}  // namespace

process_result run_program(const fs::path& program, const fs::path& dir, const bytes& input,
                           const std::string& shell_prefix) {
  return run_one(program, dir, {}, input, shell_prefix, false);
}

process_result run_program_with(const fs::path& program, const fs::path& dir,
                                const std::vector<std::string>& args) {
  // The prefix is empty because run refuses any other on Windows.
  return run_one(program, dir, args, {}, "", true);
}

process_result run_program_with(const fs::path& program, const fs::path& dir,
                                const std::vector<std::string>& args, const bytes& input) {
  return run_one(program, dir, args, input, "", true);
}

#if defined(_WIN32)
process_result run_program_into_closed_pipe(const fs::path& program, const fs::path& dir,
                                            const std::vector<std::string>& args) {
  const fs::path in = beside(dir, ".in");
  const fs::path err = beside(dir, ".err");
  write_file(in, {});
  process_result result{};
  {
    // This block ends before the error file is read and removed: the file is opened without delete
    // sharing, so an open handle here would block its removal.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inherit, 0)) throw std::runtime_error("no pipe");
    const handle output(writer);
    // The reading end is inheritable as well, so it must be closed before the process is created;
    // a copy in the child would keep the pipe alive and its writes would not fail.
    CloseHandle(reader);
    const handle input(open_inheritable(in, GENERIC_READ, OPEN_EXISTING));
    const handle error(open_inheritable(err, GENERIC_WRITE, CREATE_ALWAYS));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.h;
    startup.hStdOutput = output.h;
    startup.hStdError = error.h;
    std::wstring command_line = quoted_argument(program.wstring());
    for (const std::string& a : args) command_line += L" " + quoted_argument(fs::path(a).wstring());
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        dir.c_str(), &startup, &process))
      throw std::runtime_error("cannot run " + program.string());
    const handle thread(process.hThread);
    const handle child(process.hProcess);
    WaitForSingleObject(child.h, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.h, &status);
    result.status = static_cast<int>(status);
  }
  const bytes error = read_file(err);
  result.error.assign(error.begin(), error.end());
  fs::remove(in);
  fs::remove(err);
  return result;
}
#else
process_result run_program_into_closed_pipe(const fs::path& program, const fs::path& dir,
                                            const std::vector<std::string>& args) {
  // An ignored signal stays ignored across exec, so the program sees its writes fail instead of
  // being ended by SIGPIPE.
  std::string command = "trap '' PIPE; " + shell_quoted(program.string());
  for (const std::string& a : args) command += " " + shell_quoted(a);
  // The pipeline's status is its reader's: the program's is kept apart.
  const fs::path status = beside(dir, ".status");
  process_result result = run_shell(
      dir, "( " + command + " ; echo $? > " + shell_quoted(status.string()) + " ) | true");
  const bytes written = read_file(status);
  fs::remove(status);
  // This replaces the status of the pipeline. stoi stops at the newline that echo adds, and throws
  // if no number was written.
  result.status = std::stoi(std::string(written.begin(), written.end()));
  return result;
}
#endif

#if !defined(_WIN32)
std::string shell_quoted(const std::string& word) {
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'. An empty word becomes '', which still counts as an
  // argument.
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The redirections apply to the whole subshell, so they cover each command in the line that does
// not redirect itself. The newline before the closing parenthesis keeps a comment at the end of
// the line from swallowing it.
process_result run_shell(const fs::path& dir, const std::string& command_line) {
  const fs::path out = beside(dir, ".out");
  const fs::path err = beside(dir, ".err");
  // A subshell, so that a limit set in the line ends with it.
  const std::string command = "cd " + shell_quoted(dir.string()) + " && (" + command_line +
                              "\n) < /dev/null > " + shell_quoted(out.string()) + " 2> " +
                              shell_quoted(err.string());
  process_result result{};
  try {
    result.status = exit_status(std::system(command.c_str()));
    const bytes output = read_file(out);
    const bytes error = read_file(err);
    result.output.assign(output.begin(), output.end());
    result.error.assign(error.begin(), error.end());
  } catch (...) {
    fs::remove(out);
    fs::remove(err);
    throw;
  }
  fs::remove(out);
  fs::remove(err);
  return result;
}
#endif

std::string as_lines(const std::string& text, bool* only_native_ends) {
#if defined(_WIN32)
  std::string out;
  bool native = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text. So "a\r\nb\n"
    // becomes "a\nb\n", and the bare second LF sets native to false.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) native = false;
    out.push_back(text[i]);
  }
  if (only_native_ends != nullptr) *only_native_ends = native;
  return out;
#else
  // Nothing is examined here: the text comes back unchanged, with any CR still in it.
  if (only_native_ends != nullptr) *only_native_ends = true;
  return text;
#endif
}

}  // namespace fixtures
