// pfh_follow_bench: how soon `pfh list --follow F` lists a header appended to F. The program is
// started on a file of one header; each header is then appended in one write, and the time runs
// from the end of that write to the arrival of its line on the pipe that is the program's
// standard output. Prints the median and the slowest of the appends against the target.
//
// Usage: pfh_follow_bench --pfh PATH --scratch DIR [--appends N] [--smoke]
// --smoke makes 20 appends and judges no figure. The exit status is non-zero only when a check
// fails (a line is missing or wrong, the program does not end with status 0 on SIGTERM), never
// because of a timing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "report.h"

extern char** environ;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// A header appended is listed within a quarter of a second, the slowest of them too.
constexpr double kMaxLatencyMs = 250;
// How long a line may take before the program counts as stuck.
constexpr auto kGiveUp = std::chrono::seconds(30);

struct options {
  fs::path pfh, scratch;
  int appends = 200;
  bool smoke = false;
};

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--pfh")
      o.pfh = value();
    else if (a == "--scratch")
      o.scratch = value();
    else if (a == "--appends")
      o.appends = std::stoi(value());
    else if (a == "--smoke")
      o.smoke = true;
    else
      throw std::runtime_error("unknown argument " + a);
  }
  if (o.pfh.empty() || o.scratch.empty()) throw std::runtime_error("--pfh and --scratch needed");
  if (o.smoke) o.appends = 20;
  return o;
}

void append(const fs::path& file, const fixtures::bytes& b) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
    throw std::runtime_error("cannot append to " + file.string());
  ::close(fd);
}

// Reads the program's output until it holds `lines` lines in all.
void read_lines(int fd, std::string& out, std::size_t lines) {
  const auto give_up = clock_type::now() + kGiveUp;
  std::size_t have = 0;
  for (char c : out) have += c == '\n';
  while (have < lines) {
    if (clock_type::now() > give_up) throw std::runtime_error("no line for 30 s: " + out);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("the program ended: " + out);
    for (ssize_t i = 0; i < n; ++i) have += buffer[i] == '\n';
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) try {
  const options o = parse(argc, argv);
  fs::create_directories(o.scratch);
  const fs::path file = o.scratch / "followed.pfh";
  fixtures::write_file(file, fixtures::sample_entry(0));

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words{o.pfh.string(), "list", "--follow", file.string()};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + o.pfh.string());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string listed;
  read_lines(out[0], listed, 2);  // the column line and the first header
  std::vector<double> ms;
  for (int i = 1; i <= o.appends; ++i) {
    const fixtures::bytes h = fixtures::sample_entry(static_cast<std::uint32_t>(i));
    append(file, h);
    const auto written = clock_type::now();
    read_lines(out[0], listed, static_cast<std::size_t>(2 + i));
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - written).count());
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  read_lines(out[0], listed, static_cast<std::size_t>(2 + o.appends + 1));  // the summary
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  const std::string summary = std::to_string(o.appends + 1) + " headers, 0 bytes skipped\n";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || listed.find(summary) == std::string::npos)
    throw std::runtime_error("the listing did not end as it should: " + listed.substr(0, 2000));
  fs::remove_all(o.scratch);

  double slowest = 0;
  for (double m : ms) slowest = std::max(slowest, m);
  std::printf("pfh list --follow: %d headers appended one at a time, on %d cores (%s), %s\n",
              o.appends, bench::core_count(), bench::cpu_model().c_str(), bench::today().c_str());
  std::printf("  header appended -> listed: median %.2f ms, slowest %.2f ms\n", bench::median(ms),
              slowest);
  bench::verdicts v;
  v.judged = !o.smoke;
  v.add("slowest header appended -> listed (ms)", slowest, "<=", kMaxLatencyMs,
        slowest <= kMaxLatencyMs);
  v.print();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "pfh_follow_bench: %s\n", e.what());
  return 1;
}
