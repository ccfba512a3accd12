/*
 * Starts a child process with its standard streams on three pipes and lets a test converse with
 * it. The constructor forks and keeps the parent's ends. The waits for text and wait() both pull
 * output through read_some, which appends it to two buffers and marks an ended pipe with -1.
 * wait() also reaps the child and records its status, which tells the destructor that nothing is
 * left to kill.
 */
#include "live_program.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include "run_program.h"

namespace fixtures {

live_program::live_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& args) {
  // A write to a program that has ended must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("no pipes");
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  // Built before the fork, because the child must not allocate; the pointers hold only while words
  // stays unchanged.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = dir.string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(folder.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0)
      ::_exit(125);
    // The child must drop its copy of in[1] too, or its own standard input would never end when
    // the test closes the other copy.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Programs started later must not inherit these: a stray copy of in_ would keep this program's
  // input open after close_input.
  for (const int fd : {in_, out_fd_, err_fd_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

live_program::~live_program() {
  // Once wait() has reaped the child, its pid may belong to another process and must not be
  // signalled.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (const int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) ::close(fd);
}

bool live_program::give(const bytes& content) {
  for (std::size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(in_, content.data() + at, content.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void live_program::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void live_program::close_output() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

bool live_program::read_some(int ms) {
  // poll skips a descriptor of -1 and leaves its revents at 0. A timeout also yields true below,
  // as more may still come.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (::poll(fds, 2, ms) <= 0) return true;
  std::string* into[2] = {&out_, &err_};
  int* fd[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(*fd[i], buffer, sizeof buffer);
    if (n > 0) {
      into[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fd[i]);
      *fd[i] = -1;
    }
  }
  return true;
}

bool live_program::wait_for(const std::string& where, std::size_t& from, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // With "ab ab" in the buffer, two waits for "ab" move from to 2 and then to 5, so no text is
    // matched twice.
    if (const std::size_t at = where.find(text, from); at != std::string::npos) {
      from = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() > give_up || !read_some(50)) return false;
  }
}

bool live_program::wait_for_output(const std::string& text) {
  return wait_for(out_, out_matched_, text);
}

bool live_program::wait_for_error(const std::string& text) {
  return wait_for(err_, err_matched_, text);
}

void live_program::signal(int sig) {
  ::kill(pid_, sig);
}

int live_program::wait() {
  close_input();
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // Both pipes are drained before waitpid, since a program blocked on a full pipe would not end.
  // After a kill the loop goes on until they close.
  while (read_some(50))
    if (std::chrono::steady_clock::now() > give_up) ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return *status_;
}

}  // namespace fixtures
#endif
