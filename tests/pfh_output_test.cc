// What the commands that write a file (new, extract, clean) leave under the name OUT: the whole
// file or nothing, whatever OUT names, whatever else has the name meanwhile, and however the
// process ends.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#endif

namespace {

// The inputs that every command below reads, made in `dir`.
struct inputs {
  bytes body;       // body.bin, and the body of A.PFH
  bytes directory;  // IN.PFH, a directory file that clean copies as it is
};

inputs make_inputs(const scratch_dir& dir, std::size_t body_size = 3000,
                   std::uint32_t entries = 20) {
  inputs in;
  in.body.resize(body_size);
  for (std::size_t i = 0; i < body_size; ++i) in.body[i] = static_cast<std::uint8_t>(i * 7 + 1);
  write_file(dir / "body.bin", in.body);
  write_file(dir / "A.PFH", concat({header({item(0x01, le32(1))}), in.body}));
  in.directory = fixtures::sample_directory(entries);
  write_file(dir / "IN.PFH", in.directory);
  return in;
}

// A command that writes OUT from one of the inputs.
struct writer {
  const char* command;
  const char* input;
};

const writer kWriters[] = {{"new", "body.bin"}, {"extract", "A.PFH"}, {"clean", "IN.PFH"}};

std::vector<std::string> args_of(const writer& w, bool force, const std::string& out,
                                 const char* input = nullptr) {
  std::vector<std::string> args{w.command};
  if (force) args.push_back("--force");
  args.push_back(input != nullptr ? input : w.input);
  args.push_back(out);
  return args;
}

// Whether `out` holds what the writer makes of the inputs, whole.
void expect_whole(const scratch_dir& dir, const writer& w, const inputs& in,
                  const std::string& out) {
  const std::string command = w.command;
  if (command == "new") {
    const bytes made = read_file(dir / out);
    ASSERT_GE(made.size(), in.body.size()) << out;
    EXPECT_EQ(bytes(made.end() - static_cast<std::ptrdiff_t>(in.body.size()), made.end()), in.body);
    const fixtures::process_result verified = run_pfh_process(dir, {"verify", out});
    EXPECT_EQ(verified.status, 0) << out << ": " << verified.output << verified.error;
  } else if (command == "extract") {
    EXPECT_EQ(read_file(dir / out), in.body) << out;
  } else {
    EXPECT_EQ(read_file(dir / out), in.directory) << out;
  }
}

TEST(Output, LeavesOnlyTheFinishedFileBehind) {
  for (const writer& w : kWriters) {
    scratch_dir dir;
    const inputs in = make_inputs(dir);
    const std::set<std::string> before = names_in(dir.path());
    const fixtures::process_result fresh = run_pfh_process(dir, args_of(w, false, "OUT"));
    ASSERT_EQ(fresh.status, 0) << w.command << ": " << fresh.error;
    expect_whole(dir, w, in, "OUT");
    write_file(dir / "OUT", text("the old file"));
    const fixtures::process_result forced = run_pfh_process(dir, args_of(w, true, "OUT"));
    ASSERT_EQ(forced.status, 0) << w.command << ": " << forced.error;
    expect_whole(dir, w, in, "OUT");
    std::set<std::string> expected = before;
    expected.insert("OUT");
    EXPECT_EQ(names_in(dir.path()), expected) << w.command;
  }
}

// Replacing a folder would fail only after the whole input was read.
TEST(Output, RefusesAFolderBeforeReadingAnything) {
  for (const writer& w : kWriters) {
    for (const bool force : {false, true}) {
      scratch_dir dir;
      make_inputs(dir);
      fs::create_directory(dir / "OUT");
      // An input that is no PFH file would be refused for that, were it read first.
      write_file(dir / "junk.bin", text("no header here"));
      const fixtures::process_result r = run_pfh_process(dir, args_of(w, force, "OUT", "junk.bin"));
      EXPECT_EQ(r.status, 1) << w.command;
      EXPECT_EQ(r.error,
                std::string("pfh ") + w.command + ": OUT: not a regular file; not replaced\n");
      EXPECT_TRUE(fs::is_directory(dir / "OUT"));
      EXPECT_TRUE(fs::is_empty(dir / "OUT"));
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

#if !defined(_WIN32)

std::string shell_line(const std::vector<std::string>& args) {
  std::string line = fixtures::kPromptly + kPfhWord;
  for (const std::string& a : args) line += " " + fixtures::shell_quoted(a);
  return line;
}

mode_t kind_of(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t mode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Makes `name` in `dir` as the thing the case names; false when this process may not.
using maker = bool (*)(const scratch_dir& dir, const std::string& name);

bool make_fifo(const scratch_dir& dir, const std::string& name) {
  return ::mkfifo((dir / name).c_str(), 0600) == 0;
}

bool make_socket(const scratch_dir& dir, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / name).string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A device like /dev/null, in the scratch folder: only a privileged process may make one.
bool make_device(const scratch_dir& dir, const std::string& name) {
  return ::mknod((dir / name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool make_folder(const scratch_dir& dir, const std::string& name) {
  return fs::create_directory(dir / name);
}

bool link_to(const scratch_dir& dir, const std::string& name, const std::string& target) {
  return ::symlink(target.c_str(), (dir / name).c_str()) == 0;
}

// pfh run with `args` in `dir`, its standard output on the null device, while the test holds the
// FIFO "blocker" open with one byte in it that only a reading of it takes; the FIFO is its
// standard input when `on_standard_input`. Once the byte is taken, the test lets go of the FIFO,
// so that a pfh that reads ends at once instead of waiting for more.
struct held_input_run {
  int status;         // 128 + the signal number when a signal ended it
  std::string error;  // standard error
  bool read_input;    // whether it took the byte
};
held_input_run run_with_held_input(const scratch_dir& dir, const std::vector<std::string>& args,
                                   bool on_standard_input);

TEST(Output, ReplacesOnlyARegularFileOrALinkToOneOrToNothing) {
  struct kind_case {
    const char* name;
    maker make;
  };
  const kind_case cases[] = {
      {"a FIFO", make_fifo},
      {"a socket", make_socket},
      {"a device", make_device},
      {"a folder", make_folder},
      {"a link to a FIFO",
       [](const scratch_dir& d, const std::string& n) {
         return make_fifo(d, "fifo") && link_to(d, n, "fifo");
       }},
      {"a link to a folder",
       [](const scratch_dir& d, const std::string& n) {
         return make_folder(d, "sub") && link_to(d, n, "sub");
       }},
      {"a link to /dev/null",
       [](const scratch_dir& d, const std::string& n) { return link_to(d, n, "/dev/null"); }},
      {"a link to standard output",
       [](const scratch_dir& d, const std::string& n) { return link_to(d, n, "/dev/stdout"); }},
  };
  // Inputs that betray a read: new reads its body from the FIFO, clean its standard input, and
  // each takes the one byte the test keeps in it; extract would refuse a file that is no PFH file.
  const std::pair<writer, bool> readers[] = {
      {{"new", "blocker"}, false},
      {{"clean", "-"}, true},
      {{"extract", "junk.bin"}, false},
  };
  for (const kind_case& c : cases) {
    for (const auto& [w, on_standard_input] : readers) {
      for (const bool force : {false, true}) {
        scratch_dir dir;
        ASSERT_TRUE(make_fifo(dir, "blocker"));
        write_file(dir / "junk.bin", text("no header here"));
        if (!c.make(dir, "OUT")) {
          ASSERT_EQ(std::string(c.name), "a device") << "cannot make " << c.name;
          ASSERT_NE(::geteuid(), 0u) << "root cannot make a device";
          continue;
        }
        const mode_t kind = kind_of(dir / "OUT");
        const std::set<std::string> before = names_in(dir.path());
        const held_input_run r =
            run_with_held_input(dir, args_of(w, force, "OUT"), on_standard_input);
        const std::string label =
            std::string(c.name) + ", " + w.command + (force ? " --force" : "");
        EXPECT_FALSE(r.read_input) << label << ": it read its input first";
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.error,
                  std::string("pfh ") + w.command + ": OUT: not a regular file; not replaced\n")
            << label;
        EXPECT_EQ(kind_of(dir / "OUT"), kind) << label;
        EXPECT_EQ(names_in(dir.path()), before) << label;
      }
    }
  }
}

TEST(Output, ReplacesALinkItselfAndLeavesWhatItPointsToAlone) {
  const mode_t new_mode = 0666 & ~current_umask();
  for (const writer& w : kWriters) {
    for (const char* target : {"target.txt", "nowhere", "loop"}) {
      scratch_dir dir;
      const inputs in = make_inputs(dir);
      write_file(dir / "target.txt", text("the target"));
      ASSERT_EQ(::chmod((dir / "target.txt").c_str(), 0604), 0);
      ASSERT_TRUE(link_to(dir, "loop", "loop") || std::string(target) != "loop");
      ASSERT_TRUE(link_to(dir, "OUT", target));
      const std::string label = std::string(w.command) + " over a link to " + target;

      const fixtures::process_result refused = run_pfh_process(dir, args_of(w, false, "OUT"));
      EXPECT_EQ(refused.status, 1) << label;
      EXPECT_EQ(refused.error, std::string("pfh ") + w.command +
                                   ": OUT: already exists; give --force to replace it\n")
          << label;
      EXPECT_EQ(kind_of(dir / "OUT"), static_cast<mode_t>(S_IFLNK)) << label;

      const fixtures::process_result forced = run_pfh_process(dir, args_of(w, true, "OUT"));
      EXPECT_EQ(forced.status, 0) << label << ": " << forced.error;
      EXPECT_EQ(kind_of(dir / "OUT"), static_cast<mode_t>(S_IFREG)) << label;
      expect_whole(dir, w, in, "OUT");
      EXPECT_EQ(read_file(dir / "target.txt"), text("the target")) << label;
      EXPECT_EQ(mode_of(dir / "target.txt"), 0604u) << label;
      // The access rights of the file that the link pointed to, or those of a new file.
      EXPECT_EQ(mode_of(dir / "OUT"), std::string(target) == "target.txt" ? 0604u : new_mode)
          << label;
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << label;
    }
  }
}

TEST(Output, KeepsTheAccessRightsOfTheFileItReplaces) {
  // The set-user-ID bit stays, with the owner it goes with.
  for (const mode_t mode : {0000u, 0400u, 0600u, 0604u, 0640u, 0755u, 04750u}) {
    for (const writer& w : kWriters) {
      scratch_dir dir;
      const inputs in = make_inputs(dir);
      write_file(dir / "OUT", text("the old file"));
      ASSERT_EQ(::chmod((dir / "OUT").c_str(), mode), 0);
      const fixtures::process_result r = run_pfh_process(dir, args_of(w, true, "OUT"));
      ASSERT_EQ(r.status, 0) << w.command << ": " << r.error;
      EXPECT_EQ(mode_of(dir / "OUT"), mode) << w.command << std::oct << " mode " << mode;
      if (mode & 0400) expect_whole(dir, w, in, "OUT");
    }
  }
}

TEST(Output, GivesANewFileTheAccessRightsTheUmaskLeaves) {
  for (const mode_t mask : {0000u, 0002u, 0022u, 0027u, 0077u}) {
    for (const writer& w : kWriters) {
      scratch_dir dir;
      make_inputs(dir);
      char umask_command[32];
      std::snprintf(umask_command, sizeof umask_command, "umask %04o && ", mask);
      const fixtures::process_result r =
          fixtures::run_shell(dir.path(), umask_command + shell_line(args_of(w, false, "OUT")));
      ASSERT_EQ(r.status, 0) << w.command << ": " << r.error;
      EXPECT_EQ(mode_of(dir / "OUT"), 0666 & ~mask) << w.command << std::oct << " umask " << mask;
    }
  }
}

TEST(Output, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  for (const writer& w : kWriters) {
    for (const bool through_link : {false, true}) {
      scratch_dir dir;
      make_inputs(dir);
      const fs::path old = dir / (through_link ? "target.txt" : "OUT");
      write_file(old, text("the old file"));
      ASSERT_EQ(::chown(old.c_str(), 1234, 5678), 0);
      ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
      if (through_link) {
        ASSERT_TRUE(link_to(dir, "OUT", "target.txt"));
      }
      const fixtures::process_result r = run_pfh_process(dir, args_of(w, true, "OUT"));
      ASSERT_EQ(r.status, 0) << w.command << ": " << r.error;
      struct stat st;
      ASSERT_EQ(::lstat((dir / "OUT").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << w.command;
      EXPECT_EQ(st.st_uid, 1234u) << w.command << (through_link ? " through a link" : "");
      EXPECT_EQ(st.st_gid, 5678u) << w.command << (through_link ? " through a link" : "");
      EXPECT_EQ(st.st_mode & 07777, 0640u) << w.command;
    }
  }
}

#if defined(__linux__)
// A folder in which not even a privileged process may make a file, for as long as it lives.
class unwritable_folder {
 public:
  explicit unwritable_folder(const fs::path& path) : path_(path) {
    if (::geteuid() != 0) {
      made_ = ::chmod(path.c_str(), 0555) == 0;
      reason_ = std::strerror(EACCES);
      return;
    }
    // Immutable: not even root may make a file in it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      made_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    reason_ = std::strerror(EPERM);
  }
  ~unwritable_folder() {
    if (!made_) return;
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0755);
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  unwritable_folder(const unwritable_folder&) = delete;
  unwritable_folder& operator=(const unwritable_folder&) = delete;
  bool made() const { return made_; }
  // Why making a file there fails.
  const std::string& reason() const { return reason_; }

 private:
  fs::path path_;
  bool made_ = false;
  std::string reason_;
};

// The file to write is made beside OUT: it is the folder that refuses, and the message says so.
TEST(Output, NamesTheFolderWhenNoFileCanBeMadeThere) {
  for (const writer& w : kWriters) {
    for (const bool exists : {false, true}) {
      scratch_dir dir;
      make_inputs(dir);
      fs::create_directory(dir / "ro");
      if (exists) write_file(dir / "ro" / "OUT", text("the old file"));
      const unwritable_folder ro(dir / "ro");
      if (!ro.made()) GTEST_SKIP() << "this file system keeps no folder from being written";
      const fixtures::process_result r = run_pfh_process(dir, args_of(w, exists, "ro/OUT"));
      EXPECT_EQ(r.status, 1) << w.command;
      EXPECT_EQ(r.error, std::string("pfh ") + w.command +
                             ": cannot write in the folder of ro/OUT: " + ro.reason() + "\n");
      EXPECT_EQ(names_in(dir / "ro"),
                exists ? std::set<std::string>{"OUT"} : std::set<std::string>{});
      if (exists) {
        EXPECT_EQ(read_file(dir / "ro" / "OUT"), text("the old file"));
      }
    }
  }
  scratch_dir dir;
  make_inputs(dir);
  const fixtures::process_result r =
      run_pfh_process(dir, args_of(kWriters[0], false, "missing/OUT"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error, "pfh new: cannot write in the folder of missing/OUT: " +
                         std::string(std::strerror(ENOENT)) + "\n");
}
#endif

// The temporary name is short and fixed: any name the folder takes can be written and replaced.
TEST(Output, TakesEveryNameTheFolderTakes) {
  scratch_dir dir;
  const inputs in = make_inputs(dir);
  const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  if (longest <= 0 || longest > 1000) GTEST_SKIP() << "no limit on the length of a name";
  for (const writer& w : kWriters) {
    for (const long length : {250L, longest}) {
      const std::string name(static_cast<std::size_t>(length), 'n');
      for (const bool force : {false, true}) {
        const fixtures::process_result r = run_pfh_process(dir, args_of(w, force, name));
        EXPECT_EQ(r.status, 0) << w.command << " " << length << ": " << r.error;
        expect_whole(dir, w, in, name);
      }
      fs::remove(dir / name);
    }
    const std::string too_long(static_cast<std::size_t>(longest) + 1, 'n');
    const fixtures::process_result r = run_pfh_process(dir, args_of(w, false, too_long));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, std::string("pfh ") + w.command + ": " + too_long +
                           ": cannot create it: " + std::strerror(ENAMETOOLONG) + "\n");
  }
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A signal while the file is written

// Every signal that ends a process without a fault of its own; SIGXFSZ is ignored instead.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// pfh as a process of its own, started in `dir` with standard input from `input` (or /dev/null),
// every ending signal at its default action but `ignored`. Killed when the object goes, if still
// running.
class child {
 public:
  child(const scratch_dir& dir, const std::vector<std::string>& args, int input = -1,
        int ignored = 0, bool traced = false)
      : error_(fixtures::temporary_stream()) {
    std::vector<std::string> words{kPfh.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = dir.path().string();
    const int error_fd = fileno(error_.get());
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only calls that are safe between fork and exec.
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    for (const int sig : kEndingSignals) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
    // SIGQUIT and SIGXCPU would leave a core file among the names the tests compare.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (::chdir(folder.c_str()) != 0 || ::dup2(input >= 0 ? input : null, 0) < 0 ||
        ::dup2(null, 1) < 0 || ::dup2(error_fd, 2) < 0)
      ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ~child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    if (!status_) note(::waitpid(pid_, &status_seen_, WNOHANG));
    return !status_;
  }

  // Waits for the next change of the process, a stop when it is traced, and returns its wait
  // status.
  int next_change() {
    note(::waitpid(pid_, &status_seen_, 0));
    return status_seen_;
  }

  // The wait status once the process has ended; it is killed when patience runs out.
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + fixtures::kPatience;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *status_;
  }

  // What it wrote to standard error so far.
  std::string error() const {
    std::fflush(error_.get());
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fileno(error_.get()), buffer, sizeof buffer,
                                 static_cast<off_t>(out.size()))) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  // A traced process reports its stops too: only its end counts here.
  void note(pid_t waited) {
    if (waited == pid_ && (WIFEXITED(status_seen_) || WIFSIGNALED(status_seen_)))
      status_ = status_seen_;
    if (waited < 0 && errno == ECHILD) status_ = status_.value_or(-1);
  }

  pid_t pid_ = -1;
  int status_seen_ = 0;
  std::optional<int> status_;
  fixtures::unique_file error_;
};

held_input_run run_with_held_input(const scratch_dir& dir, const std::vector<std::string>& args,
                                   bool on_standard_input) {
  const fs::path fifo = dir / "blocker";
  // Open for reading and writing, the FIFO opens at once and never ends while the test holds it.
  int held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (held < 0 || ::write(held, "x", 1) != 1) throw std::runtime_error("cannot hold the FIFO");
  const int input = on_standard_input ? ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  child c(dir, args, input);
  if (input >= 0) ::close(input);
  const auto taken = [&] {
    int left = 0;
    return ::ioctl(held, FIONREAD, &left) == 0 && left == 0;
  };
  const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
  bool read = false;
  while (c.running() && !(read = taken()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  read = read || taken();
  ::close(held);
  const int status = c.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), c.error(), read};
}

// Ignores SIGPIPE in the test itself while it lives: a write to a process that has just been
// killed must fail, not end the test.
class pipe_errors_returned {
 public:
  pipe_errors_returned() { previous_ = ::signal(SIGPIPE, SIG_IGN); }
  ~pipe_errors_returned() { ::signal(SIGPIPE, previous_); }
  pipe_errors_returned(const pipe_errors_returned&) = delete;
  pipe_errors_returned& operator=(const pipe_errors_returned&) = delete;

 private:
  void (*previous_)(int);
};

bool write_all(int fd, const bytes& content) {
  for (std::size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// The FIFO `fifo` opened for writing once `c` has opened it for reading; -1 if `c` ended first
// or never opened it.
int open_writer(const fs::path& fifo, child& c) {
  const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
  while (c.running() && std::chrono::steady_clock::now() < give_up) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// A writer fed from outside while the test holds it back: new reads its body from a FIFO,
// clean its standard input from a pipe.
struct fed_writer {
  writer w;
  bool from_fifo;
};
const fed_writer kFedWriters[] = {{{"new", "body.in"}, true}, {{"clean", "-"}, false}};

// The inputs, large enough that the writer writes some of its file before it waits for more,
// and the FIFO that new reads.
inputs make_fed_inputs(const scratch_dir& dir, const fed_writer& f) {
  const inputs in = make_inputs(dir, 3 << 20, 12000);
  if (f.from_fifo && !make_fifo(dir, "body.in")) throw std::runtime_error("no FIFO");
  return in;
}

// Starts the writer, gives it `content` and returns once it has taken the most of it, with the
// write end still open in `*feed`, so that the writer waits for more.
std::unique_ptr<child> start_fed(const scratch_dir& dir, const fed_writer& f, bool force,
                                 const bytes& content, int* feed, int ignored = 0) {
  std::unique_ptr<child> c;
  if (f.from_fifo) {
    c = std::make_unique<child>(dir, args_of(f.w, force, "OUT"), -1, ignored);
    *feed = open_writer(dir / "body.in", *c);
  } else {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    c = std::make_unique<child>(dir, args_of(f.w, force, "OUT"), ends[0], ignored);
    ::close(ends[0]);
    *feed = ends[1];
  }
  if (*feed < 0 || !write_all(*feed, content)) {
    if (*feed >= 0) ::close(*feed);
    return nullptr;
  }
  return c;
}

// The bytes fed to the writer: several of its blocks, so that some are written out.
bytes fed_content(const fed_writer& f, const inputs& in) {
  return f.from_fifo ? in.body : in.directory;
}

TEST(Interrupt, RemovesTheFileBeingWrittenAndEndsByTheSignal) {
  const pipe_errors_returned returned;
  for (const fed_writer& f : kFedWriters) {
    for (const int sig : kEndingSignals) {
      for (const bool force : {false, true}) {
        scratch_dir dir;
        const inputs in = make_fed_inputs(dir, f);
        if (force) {
          write_file(dir / "OUT", text("the old file"));
          ASSERT_EQ(::chmod((dir / "OUT").c_str(), 0644), 0);
        }
        const std::set<std::string> before = names_in(dir.path());
        const std::string label =
            std::string(f.w.command) + (force ? " --force, " : ", ") + strsignal(sig);
        int feed = -1;
        const std::unique_ptr<child> c = start_fed(dir, f, force, fed_content(f, in), &feed);
        ASSERT_TRUE(c) << label << ": " << std::strerror(errno);
        const std::vector<std::string> partial = temporaries_in(dir.path());
        ASSERT_EQ(partial.size(), 1u) << label;
        EXPECT_EQ(partial[0].size(), std::string(kTemporaryPrefix).size() + 6) << partial[0];
        // Meanwhile the file is its owner's only, whatever the file it replaces allows.
        EXPECT_EQ(mode_of(dir / partial[0]), 0600u) << label;
        EXPECT_GT(fs::file_size(dir / partial[0]), 0u) << label << ": nothing written yet";

        ::kill(c->pid(), sig);
        const int status = c->wait();
        ::close(feed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << label << ": wait status " << status << " " << c->error();
        EXPECT_EQ(names_in(dir.path()), before) << label;
        if (force) {
          EXPECT_EQ(read_file(dir / "OUT"), text("the old file")) << label;
        }

        const writer again{f.w.command, f.from_fifo ? "body.bin" : "IN.PFH"};
        const fixtures::process_result rerun = run_pfh_process(dir, args_of(again, force, "OUT"));
        EXPECT_EQ(rerun.status, 0) << label << ": " << rerun.error;
        expect_whole(dir, again, in, "OUT");
      }
    }
  }
}

// SIGKILL cannot be caught: what is left is the file being written, which says what it is, and
// which keeps no later run from writing OUT.
TEST(Interrupt, AfterSigkillOnlyTheFileBeingWrittenRemains) {
  const pipe_errors_returned returned;
  for (const fed_writer& f : kFedWriters) {
    scratch_dir dir;
    const inputs in = make_fed_inputs(dir, f);
    const std::set<std::string> before = names_in(dir.path());
    int feed = -1;
    const std::unique_ptr<child> c = start_fed(dir, f, false, fed_content(f, in), &feed);
    ASSERT_TRUE(c) << f.w.command;
    ::kill(c->pid(), SIGKILL);
    const int status = c->wait();
    ::close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> partial = temporaries_in(dir.path());
    ASSERT_EQ(partial.size(), 1u) << f.w.command;
    std::set<std::string> expected = before;
    expected.insert(partial[0]);
    EXPECT_EQ(names_in(dir.path()), expected) << f.w.command;

    const writer again{f.w.command, f.from_fifo ? "body.bin" : "IN.PFH"};
    const fixtures::process_result rerun = run_pfh_process(dir, args_of(again, false, "OUT"));
    EXPECT_EQ(rerun.status, 0) << f.w.command << ": " << rerun.error;
    expect_whole(dir, again, in, "OUT");
  }
}

// A shell starts a background job with SIGINT ignored, nohup with SIGHUP ignored: the command
// goes on.
TEST(Interrupt, ASignalThatWasIgnoredStaysIgnored) {
  const pipe_errors_returned returned;
  for (const fed_writer& f : kFedWriters) {
    for (const int sig : {SIGINT, SIGHUP}) {
      scratch_dir dir;
      const inputs in = make_fed_inputs(dir, f);
      int feed = -1;
      const std::unique_ptr<child> c = start_fed(dir, f, false, fed_content(f, in), &feed, sig);
      ASSERT_TRUE(c) << f.w.command;
      ::kill(c->pid(), sig);
      ::close(feed);
      const int status = c->wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << f.w.command << ", " << strsignal(sig) << ": wait status " << status << " "
          << c->error();
      expect_whole(dir, {f.w.command, f.from_fifo ? "body.bin" : "IN.PFH"}, in, "OUT");
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

// What takes the name while the file is written is never replaced without --force, and with it
// only when it is a regular file.
TEST(Output, NeverReplacesWhatTookTheNameMeanwhileUnlessAllowed) {
  const pipe_errors_returned returned;
  struct late_case {
    const char* name;
    bool force;
    maker make;
    const char* error;  // after "pfh CMD: "; empty when the file is replaced
  };
  const late_case cases[] = {
      {"a file, without --force", false,
       [](const scratch_dir& d, const std::string& n) {
         write_file(d / n, text("precious"));
         return true;
       },
       "OUT: already exists; give --force to replace it\n"},
      {"a link to nowhere, without --force", false,
       [](const scratch_dir& d, const std::string& n) { return link_to(d, n, "nowhere"); },
       "OUT: already exists; give --force to replace it\n"},
      {"a FIFO, with --force", true, make_fifo, "OUT: not a regular file; not replaced\n"},
      {"a folder, with --force", true, make_folder, "OUT: not a regular file; not replaced\n"},
      {"a file, with --force", true,
       [](const scratch_dir& d, const std::string& n) {
         write_file(d / n, text("precious"));
         return true;
       },
       ""},
  };
  for (const fed_writer& f : kFedWriters) {
    for (const late_case& lc : cases) {
      scratch_dir dir;
      const inputs in = make_fed_inputs(dir, f);
      const std::string label = std::string(f.w.command) + ", " + lc.name;
      int feed = -1;
      const std::unique_ptr<child> c = start_fed(dir, f, lc.force, fed_content(f, in), &feed);
      ASSERT_TRUE(c) << label;
      ASSERT_TRUE(lc.make(dir, "OUT")) << label;
      const mode_t kind = kind_of(dir / "OUT");
      ::close(feed);
      const int status = c->wait();
      const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const std::string error = c->error();
      if (*lc.error == '\0') {
        EXPECT_EQ(exit_status, 0) << label << ": " << error;
        expect_whole(dir, {f.w.command, f.from_fifo ? "body.bin" : "IN.PFH"}, in, "OUT");
        EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << label;
        continue;
      }
      EXPECT_EQ(exit_status, 1) << label;
      EXPECT_EQ(error, std::string("pfh ") + f.w.command + ": " + lc.error) << label;
      EXPECT_EQ(kind_of(dir / "OUT"), kind) << label;
      if (kind == S_IFREG) {
        EXPECT_EQ(read_file(dir / "OUT"), text("precious")) << label;
      }
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << label;
    }
  }
}

#if defined(__linux__) && defined(PTRACE_GET_SYSCALL_INFO)
// A point in the writing of OUT: the `nth` entry into one of `calls`, each a system call number;
// for writes only those to a file, not to the standard streams.
struct stop_point {
  const char* name;
  std::vector<long> calls;
  int nth;
  bool published;  // whether OUT has its new content once the call has been made
};

// Runs pfh traced, sends it `sig` as it enters the system call of `at` and lets it go on. The
// wait status at the end; nullopt when this system does not let a process be traced, or the
// call never came (`reached` tells).
std::optional<int> run_interrupted_at(const scratch_dir& dir, const std::vector<std::string>& args,
                                      const stop_point& at, int sig, bool& reached) {
  reached = false;
  child c(dir, args, -1, 0, true);
  int status = c.next_change();
  if (!WIFSTOPPED(status)) return std::nullopt;
  const auto word = [](std::uintptr_t value) { return reinterpret_cast<void*>(value); };
  if (::ptrace(PTRACE_SETOPTIONS, c.pid(), nullptr,
               word(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
    return std::nullopt;
  int seen = 0;
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, c.pid(), nullptr, word(static_cast<std::uintptr_t>(deliver))) != 0)
      return std::nullopt;
    deliver = 0;
    status = c.next_change();
    if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, c.pid(), word(sizeof info), &info) <= 0)
      return std::nullopt;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const long nr = static_cast<long>(info.entry.nr);
    bool matches = false;
    for (const long call : at.calls) matches = matches || call == nr;
    if (nr == SYS_write && info.entry.args[0] <= 2) matches = false;
    if (!matches || ++seen < at.nth) continue;
    reached = true;
    ::kill(c.pid(), sig);
    ::ptrace(PTRACE_DETACH, c.pid(), nullptr, nullptr);
    return c.wait();
  }
}

TEST(Interrupt, AtEveryStepLeavesTheWholeFileOrNone) {
  std::vector<long> publishing{SYS_renameat2, SYS_renameat, SYS_linkat};
#if defined(SYS_rename)
  publishing.insert(publishing.end(), {SYS_rename, SYS_link});
#endif
  const stop_point points[] = {
      {"while the content is written", {SYS_write}, 2, false},
      {"as it gets its access rights", {SYS_fchmod}, 1, false},
      {"as it gets its name", publishing, 1, true},
  };
  for (const stop_point& at : points) {
    for (const writer& w : kWriters) {
      for (const bool force : {false, true}) {
        scratch_dir dir;
        const inputs in = make_inputs(dir, 3 << 20, 12000);
        if (force) write_file(dir / "OUT", text("the old file"));
        const std::set<std::string> before = names_in(dir.path());
        const std::string label =
            std::string(w.command) + (force ? " --force, " : ", ") + "interrupted " + at.name;
        bool reached = false;
        const std::optional<int> status =
            run_interrupted_at(dir, args_of(w, force, "OUT"), at, SIGTERM, reached);
        if (!status) GTEST_SKIP() << "a process cannot be traced here";
        if (!reached) {
          ADD_FAILURE() << label << ": never came there, wait status " << *status;
          continue;
        }
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
            << label << ": wait status " << *status;
        EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << label;
        if (at.published) {
          expect_whole(dir, w, in, "OUT");
        } else {
          EXPECT_EQ(names_in(dir.path()), before) << label;
          if (force) {
            EXPECT_EQ(read_file(dir / "OUT"), text("the old file")) << label;
          }
        }
      }
    }
  }
}
#endif

// OUT was free as the command began and something that --force would not replace took the name
// while the file was being written: pfh names it so, without suggesting --force.
TEST(LateName, ANameTakenMeanwhileByWhatForceWouldNotReplaceIsNamedSo) {
  struct late_case {
    const char* make;  // sh commands that take the name OUT
    const char* said;  // after "pfh CMD: "
  };
  const late_case cases[] = {
      {"mkfifo OUT", "OUT: not a regular file; not replaced\n"},
      {"mkdir OUT", "OUT: not a regular file; not replaced\n"},
      {"ln -s /dev/null OUT", "OUT: not a regular file; not replaced\n"},
      {"echo theirs > OUT", "OUT: already exists; give --force to replace it\n"},
  };
  // new opens the FIFO `body` only once OUT is prepared, so that the name is taken while the file
  // is written; clean may look at OUT later, and must then say the same.
  const char* const commands[] = {"new", "clean"};
  for (const char* command : commands) {
    for (const late_case& c : cases) {
      fixtures::scratch_dir dir;
      fixtures::write_file(dir / "h.pfh", command_runner::repairable_header());
      const std::string line = std::string("mkfifo body; { ") + command_runner::kPfhWord + " " +
                               command + " body OUT 2>err; echo $? >status; } & exec 3>body; " +
                               "cat h.pfh >&3; " + c.make + "; exec 3>&-; wait";
      const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
      const std::string label = std::string(command) + ", " + c.make;
      ASSERT_EQ(r.status, 0) << label << ": " << r.error;
      const fixtures::bytes status = fixtures::read_file(dir / "status");
      EXPECT_EQ(std::string(status.begin(), status.end()), "1\n") << label;
      const fixtures::bytes err = fixtures::read_file(dir / "err");
      EXPECT_EQ(std::string(err.begin(), err.end()), std::string("pfh ") + command + ": " + c.said)
          << label;
      EXPECT_EQ(command_runner::temporaries_in(dir.path()), std::vector<std::string>{}) << label;
    }
  }
}

#endif  // !_WIN32

}  // namespace
