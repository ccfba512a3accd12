#include "run_program.h"

#include <cstdlib>
#include <stdexcept>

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
  return dir.parent_path() / (dir.filename().string() + suffix);
}

#if defined(_WIN32)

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
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return h;
}

// No shell: the program gets the files as its standard handles directly.
int run(const fs::path& program, const fs::path& dir, const fs::path& in, const fs::path& out,
        const std::string& shell_prefix) {
  if (!shell_prefix.empty()) throw std::invalid_argument("no shell prefix on Windows");
  const handle input(open_inheritable(in, GENERIC_READ, OPEN_EXISTING));
  const handle output(open_inheritable(out, GENERIC_WRITE, CREATE_ALWAYS));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.h;
  startup.hStdOutput = output.h;
  startup.hStdError = output.h;
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      dir.c_str(), &startup, &process))
    throw std::runtime_error("cannot run " + program.string());
  const handle thread(process.hThread);
  const handle child(process.hProcess);
  WaitForSingleObject(child.h, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.h, &status);
  return static_cast<int>(status);
}

#else

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

int run(const fs::path& program, const fs::path& dir, const fs::path& in, const fs::path& out,
        const std::string& shell_prefix) {
  const std::string command = "cd " + quoted(dir) + " && " + shell_prefix + " " + quoted(program) +
                              " < " + quoted(in) + " > " + quoted(out) + " 2>&1";
  const int raw = std::system(("sh -c \"" + command + "\"").c_str());
  if (raw == -1) throw std::runtime_error("cannot run sh");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

#endif

}  // namespace

process_result run_program(const fs::path& program, const fs::path& dir, const bytes& input,
                           const std::string& shell_prefix) {
  const fs::path in = beside(dir, ".in");
  const fs::path out = beside(dir, ".out");
  write_file(in, input);
  int status = 0;
  try {
    status = run(program, dir, in, out, shell_prefix);
  } catch (...) {
    fs::remove(in);
    fs::remove(out);
    throw;
  }
  const bytes text = read_file(out);
  fs::remove(in);
  fs::remove(out);
  return {status, std::string(text.begin(), text.end())};
}

std::string as_lines(const std::string& text, bool* only_native_ends) {
#if defined(_WIN32)
  std::string out;
  bool native = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) native = false;
    out.push_back(text[i]);
  }
  if (only_native_ends != nullptr) *only_native_ends = native;
  return out;
#else
  if (only_native_ends != nullptr) *only_native_ends = true;
  return text;
#endif
}

}  // namespace fixtures
