// pfh_bench_measure: runs one program in a folder and writes its exit status, wall time, peak
// resident memory and processor time to a result file, as "STATUS WALL_NS MAXRSS_KIB USER_NS
// SYSTEM_NS".
// Usage: pfh_bench_measure RESULT DIR STDIN STDOUT PROGRAM [ARGS...]
//
// The benchmark driver starts this small program instead of the measured one itself: a child's
// peak resident memory includes the memory of the process it was forked from, so the measured
// program has to be forked from a process as small as this one, not from the driver.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: pfh_bench_measure RESULT DIR STDIN STDOUT PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const int in = open(argv[3], O_RDONLY);
  const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("pfh_bench_measure");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("pfh_bench_measure: fork");
    return 2;
  }
  if (pid == 0) {
    if (chdir(argv[2]) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    close(in);
    close(out);
    execv(argv[5], argv + 5);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("pfh_bench_measure: wait4");
      return 2;
    }
  }
  const auto wall = std::chrono::steady_clock::now() - start;

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 2;
  auto ns = [](const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
  const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
  std::fprintf(result, "%d %lld %ld %lld %lld\n", code, static_cast<long long>(wall_ns),
               usage.ru_maxrss, ns(usage.ru_utime), ns(usage.ru_stime));
  return std::fclose(result) == 0 ? 0 : 2;
}
