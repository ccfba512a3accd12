// pfh_command_bench: measures the pfh command against plain tools doing the same amount of work,
// in one run, and prints one table with the targets and whether they hold:
//  1. pfh list --sort upload against pfh list, and --format json against --items, on about 75 MB
//     of realistic directory entries, and the size of the JSON against the headers'; pfh list, in
//     both views, against the list bound (bounds/list.c);
//  2. pfh new of a 1 GiB body against the new bound, pfh verify of the file it made against the
//     verify bound, and pfh extract of it against cat into a file;
//  3. the peak resident memory of pfh list on that input and on one ten times smaller, without
//     sorting and with it;
//  4. pfh index of a folder of 100,000 files of a few kilobytes against the index bound, its
//     system calls per file (counted by strace, when the machine has it), and its peak memory
//     against the same on a tenth of the files, and on that tenth with bodies of a mebibyte
//     (sparse, so that they cost no disk);
//  5. with --python-package, the Python package reading the same input with read_directory,
//     taking two fields of each header or none, against pfh list --format json, and its peak
//     memory on both inputs.
// The bounds are small C programs that do the least each job needs, without the command's
// checks, messages or options: what the command's time is measured against.
// Each pair runs one after the other, several times, alternating which goes first; a ratio is
// the median of the pairs' ratios. Every command runs once before the timing, warming the cache,
// and its result is checked then. The exit status is non-zero only when a check fails (a command
// fails, or its output is not what it should be), never because of a timing.
//
// Usage: pfh_command_bench --pfh PATH --measure PATH --scratch DIR --bound-list PATH
//                          --bound-index PATH --bound-new PATH --bound-verify PATH
//                          [--size-mb N] [--body-mib N] [--repetitions N] [--smoke] [--keep]
//                          [--files N] [--python-package=DIR] [--no-strace]
// --smoke runs every step on inputs of a megabyte, a body of 4 MiB and a folder of 1,000 files;
// --keep leaves the scratch folder behind. --python-package names the folder holding the built pfh
// package, which /usr/bin/python3 then imports; without it (or with it empty) the Python lines are
// skipped. --no-strace leaves out the count of system calls, as a machine without strace does.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.h>
#include "fixtures.h"
#include "report.h"

extern char** environ;

namespace fs = std::filesystem;

using bench::core_count;
using bench::cpu_model;
using bench::median;
using bench::mib;
using bench::today;
using bench::verdicts;

namespace {

// Targets.
constexpr double kMaxSortRatio = 1.3;
constexpr double kMaxJsonRatio = 1.5;
// Bytes of JSON for each byte of the headers listed.
constexpr double kMaxJsonSizeRatio = 3.5;
constexpr double kMaxBodyRatio = 1.5;  // extract against cat
// Against the bounds.
constexpr double kMaxListJsonBoundRatio = 2.0;
constexpr double kMaxListTextBoundRatio = 1.0;
constexpr double kMaxNewBoundRatio = 1.1;
constexpr double kMaxVerifyBoundRatio = 1.05;
constexpr double kMaxIndexBoundRatio = 1.3;
// Open, the size, one read of a header that fits, close.
constexpr double kMaxIndexCallsPerFile = 4.0;
constexpr double kMaxRssGrowthMiB = 1.0;
// A sorted listing keeps each header's bytes once and a small entry per header, whose array
// doubles as it grows; never what the headers render to (see README.md, Benchmarks).
constexpr double kMaxSortedRssPerHeaderByte = 3.0;
constexpr double kMaxPythonFieldsRatio = 2.0;  // against pfh list --format json
constexpr double kMaxPythonReadRatio = 1.0;
constexpr double kMaxPythonRssGrowthMiB = 2.0;

constexpr char kPython[] = "/usr/bin/python3";
// What a script reading a directory file does: prints the number of headers at the end.
constexpr char kPythonFields[] =
    "import sys, pfh\n"
    "n = 0\n"
    "for r in pfh.read_directory(sys.argv[1]):\n"
    "    if isinstance(r, pfh.Header):\n"
    "        r.fields['file_number'], r.fields['title']\n"
    "        n += 1\n"
    "print(n)\n";
constexpr char kPythonRead[] =
    "import sys, pfh\n"
    "n = 0\n"
    "for r in pfh.read_directory(sys.argv[1]):\n"
    "    if isinstance(r, pfh.Header):\n"
    "        n += 1\n"
    "print(n)\n";
// What pfh index may hold for each file beyond the header's bytes it keeps (its name, its entry).
constexpr double kMaxIndexKiBPerFile = 1.0;

struct options {
  fs::path pfh, measure, scratch;
  fs::path bound_list, bound_index, bound_new, bound_verify;
  fs::path python_package;  // empty: no Python lines
  double size_mb = 75;
  double body_mib = 1024;
  std::size_t files = 100000;
  int repetitions = 7;
  bool smoke = false;
  bool keep = false;
  bool strace = true;
};

// Where fail() cleans up.
fs::path g_scratch;
bool g_keep = false;

void remove_scratch() {
  std::error_code ec;
  if (!g_keep && !g_scratch.empty()) fs::remove_all(g_scratch, ec);
}

[[noreturn]] void fail(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "pfh_command_bench: %s\n", why.c_str());
  remove_scratch();
  std::exit(1);
}

// A program the machine has, by the absolute path that execv needs; empty when it has none.
fs::path found_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
      return fs::path(dir) / name;
  return {};
}

fs::path on_path(const std::string& name) {
  fs::path found = found_on_path(name);
  if (found.empty()) fail("cannot find " + name);
  return found;
}

// The system calls that `strace -f -c -U calls,name` counted, from its summary's last line
// ("N total"); -1 when there is none.
long long counted_calls(const fs::path& summary) {
  long long total = -1;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    long long n = 0;
    std::string name;
    if (words >> n >> name && name == "total") total = n;
  }
  return total;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    constexpr std::string_view kPackage = "--python-package=";
    if (a.empty()) continue;  // what a build without the package passes
    if (a.starts_with(kPackage)) {
      o.python_package = a.substr(kPackage.size());
      continue;
    }
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--smoke") {
      o.smoke = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--no-strace") {
      o.strace = false;
    } else if (a == "--pfh") {
      o.pfh = value();
    } else if (a == "--measure") {
      o.measure = value();
    } else if (a == "--scratch") {
      o.scratch = value();
    } else if (a == "--bound-list") {
      o.bound_list = value();
    } else if (a == "--bound-index") {
      o.bound_index = value();
    } else if (a == "--bound-new") {
      o.bound_new = value();
    } else if (a == "--bound-verify") {
      o.bound_verify = value();
    } else if (a == "--size-mb") {
      o.size_mb = std::stod(value());
    } else if (a == "--body-mib") {
      o.body_mib = std::stod(value());
    } else if (a == "--files") {
      o.files = std::max<std::size_t>(10, std::stoul(value()));
    } else if (a == "--repetitions") {
      o.repetitions = std::max(1, std::stoi(value()));
    } else {
      fail("unknown argument " + a);
    }
  }
  if (o.pfh.empty() || o.measure.empty() || o.scratch.empty() || o.bound_list.empty() ||
      o.bound_index.empty() || o.bound_new.empty() || o.bound_verify.empty())
    fail(
        "usage: pfh_command_bench --pfh PATH --measure PATH --scratch DIR --bound-list PATH "
        "--bound-index PATH --bound-new PATH --bound-verify PATH [--size-mb N] "
        "[--body-mib N] [--files N] [--repetitions N] [--smoke] [--keep] [--no-strace]");
  for (fs::path* p : {&o.pfh, &o.measure, &o.scratch, &o.bound_list, &o.bound_index, &o.bound_new,
                      &o.bound_verify})
    *p = fs::absolute(*p);
  if (!o.python_package.empty()) o.python_package = fs::absolute(o.python_package);
  if (o.smoke) {  // every step once, for CI; its figures mean nothing
    o.size_mb = 1;
    o.body_mib = 4;
    o.files = 1000;
    o.repetitions = 1;
  }
  return o;
}

// ---------------------------------------------------------------------------------------------
// Inputs

struct directory_input {
  fs::path path;
  std::uintmax_t size = 0;
  std::size_t headers = 0;
};

// Realistic directory entries, as pfh_bench makes them, until the file holds `target` bytes.
directory_input write_directory(const fs::path& path, std::uintmax_t target) {
  directory_input in;
  in.path = path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create " + path.string());
  while (in.size < target) {
    const fixtures::bytes h = fixtures::sample_entry(static_cast<std::uint32_t>(in.headers));
    if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) fail("cannot write " + path.string());
    in.size += h.size();
    ++in.headers;
  }
  if (std::fclose(f) != 0) fail("cannot write " + path.string());
  return in;
}

// Bytes that no compression or sparse storage makes cheaper than a real body (splitmix64).
void write_body(const fs::path& path, std::uintmax_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create " + path.string());
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / 8);
  std::uint64_t state = 0x5046484245ull;
  for (std::uintmax_t left = size; left > 0;) {
    for (std::uint64_t& word : block) {
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size() * 8));
    if (std::fwrite(block.data(), 1, n, f) != n) fail("cannot write " + path.string());
    left -= n;
  }
  if (std::fclose(f) != 0) fail("cannot write " + path.string());
}

struct folder_input {
  fs::path path;
  std::size_t files = 0;
  std::uintmax_t header_bytes = 0;
};

// `count` files of realistic headers, each followed by a body of a few kilobytes (or, `sparse`,
// a hole of a mebibyte), the file size and body offset in each header those of its file.
folder_input write_folder(const fs::path& path, std::size_t count, bool sparse) {
  folder_input in;
  in.path = path;
  in.files = count;
  fs::create_directories(path);
  std::vector<std::uint8_t> body(5000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>('a' + i % 26);
  for (std::size_t n = 0; n < count; ++n) {
    fixtures::bytes h = fixtures::sample_entry(static_cast<std::uint32_t>(n));
    const std::size_t body_size = sparse ? std::size_t{1} << 20 : 2000 + n * 37 % 3000;
    const std::uint64_t file_size = h.size() + body_size;
    const fixtures::bytes size_item = fixtures::le32(static_cast<std::uint32_t>(file_size));
    const fixtures::bytes offset_item = fixtures::le16(static_cast<std::uint16_t>(h.size()));
    if (pfh_set_item(PFH_ITEM_FILE_SIZE, h.data(), 4, size_item.data()) != 0 ||
        pfh_set_item(PFH_ITEM_BODY_OFFSET, h.data(), 2, offset_item.data()) != 0)
      fail("sample_entry lacks the file size or the body offset");
    const fs::path name = path / (std::to_string(1000000 + n).substr(1) + ".PFH");
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(h.data(), 1, h.size(), f) != h.size() ||
        (!sparse && std::fwrite(body.data(), 1, body_size, f) != body_size) ||
        (sparse && ftruncate(fileno(f), static_cast<off_t>(file_size)) != 0) || std::fclose(f) != 0)
      fail("cannot write " + name.string());
    in.header_bytes += h.size();
  }
  return in;
}

// ---------------------------------------------------------------------------------------------
// Runs

struct command {
  std::string label;
  std::vector<std::string> args;  // the program's absolute path first
  fs::path output = "/dev/null";  // its standard output and standard error
  fs::path made;                  // a file it creates, removed before and after each timed run
};

struct run_result {
  int status = -1;
  double seconds = 0;
  long maxrss_kib = 0;
};

// Runs `c` from pfh_bench_measure, whose small size keeps the child's peak memory its own.
run_result measured(const options& o, const command& c) {
  std::error_code ec;
  if (!c.made.empty()) fs::remove(c.made, ec);
  const fs::path result = o.scratch / "result";
  std::vector<std::string> args = {o.measure.string(), result.string(), o.scratch.string(),
                                   "/dev/null", c.output.string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, o.measure.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + o.measure.string());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("pfh_bench_measure failed");

  run_result r;
  long long ns = 0;
  std::FILE* f = std::fopen(result.c_str(), "r");
  if (f == nullptr || std::fscanf(f, "%d %lld %ld", &r.status, &ns, &r.maxrss_kib) != 3)
    fail("no result from pfh_bench_measure");
  std::fclose(f);
  r.seconds = static_cast<double>(ns) * 1e-9;
  return r;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether `b` holds the bytes of `a` from `offset` on, and nothing more.
bool same_bytes(const fs::path& a, std::uintmax_t offset, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != offset + fs::file_size(b, ec) || ec) return false;
  const fixtures::unique_file fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
  if (!fa || !fb || std::fseek(fa.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
  std::vector<char> x(std::size_t{1} << 20), y(x.size());
  for (;;) {
    const std::size_t n = std::fread(x.data(), 1, x.size(), fa.get());
    if (std::fread(y.data(), 1, y.size(), fb.get()) != n || std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    if (n < x.size()) return !std::ferror(fa.get()) && !std::ferror(fb.get());
  }
}

struct sample {
  std::vector<double> seconds;
  long rss_kib = 0;

  void add(const run_result& r) {
    seconds.push_back(r.seconds);
    rss_kib = std::max(rss_kib, r.maxrss_kib);
  }
};

// Runs `c` once, untimed: it must succeed. Warms the cache and leaves its output for a check.
run_result once(const options& o, const command& c, sample* s = nullptr) {
  const run_result r = measured(o, c);
  if (r.status != 0)
    fail(c.label + ": exit status " + std::to_string(r.status) +
         (c.output != "/dev/null" ? ": " + c.output.string() : std::string()));
  if (s != nullptr) s->add(r);
  return r;
}

struct comparison {
  command subject, reference;
  double bound;
  sample s, r;
};

double best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The median of the ratios of the runs made one after the other: a pair meets the same load.
double pair_ratio(const comparison& c) {
  std::vector<double> r;
  for (std::size_t i = 0; i < c.s.seconds.size() && i < c.r.seconds.size(); ++i)
    r.push_back(c.s.seconds[i] / c.r.seconds[i]);
  return median(r);
}

// ---------------------------------------------------------------------------------------------
// Report

}  // namespace

int main(int argc, char** argv) try {
  const options o = parse(argc, argv);
  std::error_code ec;
  fs::remove_all(o.scratch, ec);
  fs::create_directories(o.scratch);
  g_scratch = o.scratch;
  g_keep = o.keep;
  const std::string pfh = o.pfh.string(), cat = on_path("cat").string();
  const fs::path strace = o.strace ? found_on_path("strace") : fs::path();
  const fs::path& dir = o.scratch;

  std::printf("generating inputs in %s\n", dir.c_str());
  std::fflush(stdout);
  const auto size = static_cast<std::uintmax_t>(o.size_mb * 1e6);
  const directory_input full = write_directory(dir / "directory.pfh", size);
  const directory_input tenth = write_directory(dir / "directory-tenth.pfh", size / 10);
  const auto body_size = static_cast<std::uintmax_t>(o.body_mib * 1048576);
  const fs::path body = dir / "body.bin", file = dir / "file.pfh";
  write_body(body, body_size);
  const folder_input files = write_folder(dir / "files", o.files, false);
  const folder_input files_tenth = write_folder(dir / "files-tenth", o.files / 10, false);
  const folder_input files_sparse = write_folder(dir / "files-sparse", o.files / 10, true);

  const auto list = [&](const directory_input& in, std::vector<std::string> options,
                        const std::string& name) {
    command c;
    c.args = {pfh, "list"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    c.args.push_back(in.path.string());
    c.label = "pfh list ";
    for (const std::string& w : options) c.label += w + " ";
    c.label += name;
    return c;
  };
  const auto run = [](std::string label, std::vector<std::string> args, fs::path made = {}) {
    command c;
    c.label = std::move(label);
    c.args = std::move(args);
    c.made = std::move(made);
    return c;
  };
  const fs::path out_new = dir / "out.new", out_bound_new = dir / "out.bound-new",
                 out_body = dir / "out.body";
  std::vector<comparison> pairs = {
      {list(full, {"--sort", "upload"}, "F"), list(full, {}, "F"), kMaxSortRatio, {}, {}},
      {list(full, {"--format", "json"}, "F"), list(full, {"--items"}, "F"), kMaxJsonRatio, {}, {}},
      {run("pfh new BODY OUT", {pfh, "new", body.string(), out_new.string()}, out_new),
       run("new bound BODY X", {o.bound_new.string(), body.string(), out_bound_new.string()},
           out_bound_new),
       kMaxNewBoundRatio,
       {},
       {}},
      {run("pfh verify FILE", {pfh, "verify", file.string()}),
       run("verify bound FILE", {o.bound_verify.string(), file.string()}),
       kMaxVerifyBoundRatio,
       {},
       {}},
      {run("pfh extract FILE OUT", {pfh, "extract", file.string(), out_body.string()}, out_body),
       run("cat FILE > X", {cat, file.string()}, dir / "out.cat"),
       kMaxBodyRatio,
       {},
       {}},
      {run("pfh index D OUT", {pfh, "index", files.path.string(), (dir / "out.index").string()},
           dir / "out.index"),
       run("index bound D X",
           {o.bound_index.string(), files.path.string(), (dir / "out.bound-index").string()},
           dir / "out.bound-index"),
       kMaxIndexBoundRatio,
       {},
       {}},
      {list(full, {"--format", "json"}, "F"),
       run("list bound F", {o.bound_list.string(), full.path.string()}),
       kMaxListJsonBoundRatio,
       {},
       {}},
      {list(full, {}, "F"),
       run("list bound F", {o.bound_list.string(), full.path.string()}),
       kMaxListTextBoundRatio,
       {},
       {}},
  };
  const bool python = !o.python_package.empty();
  const auto python_run = [&](const char* label, const char* code, const directory_input& in) {
    command c = run(label, {kPython, "-c", code, in.path.string()});
    c.output = dir / "out.python";
    return c;
  };
  const std::size_t python_fields_at = pairs.size();
  if (python) {
    setenv("PYTHONPATH", o.python_package.c_str(), 1);
    pairs.push_back({python_run("python fields F", kPythonFields, full),
                     list(full, {"--format", "json"}, "F"),
                     kMaxPythonFieldsRatio,
                     {},
                     {}});
    pairs.push_back({python_run("python read F", kPythonRead, full),
                     list(full, {"--format", "json"}, "F"),
                     kMaxPythonReadRatio,
                     {},
                     {}});
  }
  const command python_tenth = python_run("python fields F/10", kPythonFields, tenth);
  sample python_tenth_rss;
  comparison& sorted = pairs[0];
  comparison& json = pairs[1];
  comparison& made = pairs[2];
  comparison& verify = pairs[3];
  comparison& extract = pairs[4];
  comparison& indexed = pairs[5];
  comparison& list_bound = pairs[6];
  const auto index_of = [&](const folder_input& in, const std::string& name) {
    return run("pfh index " + name, {pfh, "index", in.path.string(), (dir / "out.tenth").string()},
               dir / "out.tenth");
  };
  command index_tenth = index_of(files_tenth, "D/10"), index_sparse = index_of(files_sparse, "S");
  sample index_tenth_rss, index_sparse_rss;
  extract.reference.output = extract.reference.made;
  // Peak memory only, besides the pairs' own: the rendering must not change a sorted listing's.
  command sorted_json = list(full, {"--sort", "upload", "--format", "json"}, "F");
  command json_items = list(full, {"--format", "json", "--items"}, "F");
  command plain_tenth = list(tenth, {}, "F/10"),
          sorted_tenth = list(tenth, {"--sort", "upload"}, "F/10");
  sample sorted_json_rss, plain_tenth_rss, sorted_tenth_rss;

  // Every command once, checking what it did.
  std::printf("checking every command once\n");
  std::fflush(stdout);
  const auto listed = [&](command c, const char* name, std::uintmax_t* size = nullptr) {
    c.output = dir / name;
    once(o, c);
    std::vector<std::string> lines = lines_of(c.output);
    if (size != nullptr) *size = fs::file_size(c.output);
    fs::remove(c.output, ec);
    return lines;
  };
  const std::string summary = std::to_string(full.headers) + " headers, 0 bytes skipped";
  std::vector<std::string> plain = listed(sorted.reference, "out.list");
  if (plain.size() != full.headers + 2 || plain.back() != summary)
    fail("pfh list: not one line per header under the column names and over \"" + summary + "\"");
  std::vector<std::string> by_upload = listed(sorted.subject, "out.sorted");
  std::sort(plain.begin(), plain.end());
  std::sort(by_upload.begin(), by_upload.end());
  if (plain != by_upload) fail("pfh list --sort upload: not the lines of pfh list");
  const std::vector<std::string> items = listed(json.reference, "out.items");
  if (std::count_if(items.begin(), items.end(), [](const std::string& l) {
        return l.rfind("header ", 0) == 0;
      }) != static_cast<std::ptrdiff_t>(full.headers))
    fail("pfh list --items: not one block per header");
  // One header object per header, with its fields by name (and with --items its items), then
  // the summary.
  const std::string header_start = "{\"type\":\"header\",\"file\":";
  const std::string summary_start = "{\"type\":\"summary\",\"file\":";
  const std::string json_summary = ",\"headers\":" + std::to_string(full.headers) + ",";
  std::uintmax_t json_size = 0, json_items_size = 0;
  for (const command* c : {&json.subject, &sorted_json, &json_items}) {
    const bool with_items = c == &json_items;
    const std::vector<std::string> objects = listed(*c, "out.json",
                                                    c == &json.subject ? &json_size
                                                    : with_items       ? &json_items_size
                                                                       : nullptr);
    const bool shaped = std::all_of(objects.begin(), objects.end() - 1, [&](const std::string& l) {
      return l.rfind(header_start, 0) == 0 &&
             l.find(",\"fields\":{\"file_number\":") != std::string::npos &&
             l.find("\"title\":\"") != std::string::npos &&
             l.find("\"other_items\"") == std::string::npos &&
             (l.find(",\"items\":[{\"id\":1,\"data\":\"") != std::string::npos) == with_items;
    });
    if (objects.size() != full.headers + 1 || !shaped ||
        objects.back().rfind(summary_start, 0) != 0 ||
        objects.back().find(json_summary) == std::string::npos)
      fail(c->label + ": not one header object per header with its fields, and a summary");
  }
  once(o, plain_tenth);
  once(o, sorted_tenth);
  if (python) {
    for (const command* c : std::initializer_list<const command*>{
             &pairs[python_fields_at].subject, &pairs[python_fields_at + 1].subject,
             &python_tenth}) {
      once(o, *c);
      const std::string count = std::to_string(c == &python_tenth ? tenth.headers : full.headers);
      if (lines_of(c->output) != std::vector<std::string>{count})
        fail(c->label + ": did not count " + count + " headers");
    }
  }

  once(o, made.subject);
  fs::rename(made.subject.made, file);
  command verify_new = run("pfh verify OUT", {pfh, "verify", file.string()});
  verify_new.output = dir / "out.verify";
  once(o, verify_new);
  if (lines_of(verify_new.output) != std::vector<std::string>{file.string() + ": ok"})
    fail("pfh verify: the file pfh new made does not agree with its header");
  once(o, made.reference);
  if (fs::file_size(made.reference.made) != body_size) fail("new bound: the copy is not whole");
  fs::remove(made.reference.made, ec);
  once(o, verify.subject);
  once(o, verify.reference);
  once(o, extract.subject);
  if (!same_bytes(file, fs::file_size(file) - body_size, extract.subject.made))
    fail("pfh extract: the body is not the one pfh new was given");
  fs::remove(extract.subject.made, ec);
  once(o, extract.reference);
  if (fs::file_size(extract.reference.made) != fs::file_size(file))
    fail("cat: the copy is not whole");
  fs::remove(extract.reference.made, ec);

  indexed.subject.output = dir / "out.index-report";
  once(o, indexed.subject);
  const std::string index_summary =
      std::to_string(files.files) + " headers from " + std::to_string(files.files) +
      " files written to " + indexed.subject.made.string() + " (" +
      std::to_string(files.header_bytes) + " bytes); header_splitter will make ";
  if (lines_of(indexed.subject.output).empty() ||
      lines_of(indexed.subject.output)[0].rfind(index_summary, 0) != 0 ||
      fs::file_size(indexed.subject.made) != files.header_bytes)
    fail("pfh index: not every header written, or a summary other than \"" + index_summary + "\"");
  fs::remove(indexed.subject.made, ec);
  indexed.subject.output = "/dev/null";
  once(o, indexed.reference);
  if (fs::file_size(indexed.reference.made) != files.header_bytes)
    fail("index bound: not every header written");
  fs::remove(indexed.reference.made, ec);
  {
    command c = list_bound.reference;
    c.output = dir / "out.bound-list";
    once(o, c);
    // One line per header, and the count on standard error, which goes to the same file.
    if (lines_of(c.output).size() != full.headers + 1) fail("list bound: not one line per header");
    fs::remove(c.output, ec);
  }

  // The system calls of pfh index, and of its bound, per file: untimed, since strace slows the
  // traced program down many times.
  double index_calls = -1, bound_calls = -1, index_calls_beyond_start = -1;
  if (!strace.empty()) {
    const auto calls = [&](const command& c) {
      const fs::path summary = dir / "out.strace";
      command traced =
          run("strace -f -c " + c.label,
              {strace.string(), "-f", "-c", "-U", "calls,name", "-o", summary.string()}, c.made);
      traced.args.insert(traced.args.end(), c.args.begin(), c.args.end());
      once(o, traced);
      const long long calls = counted_calls(summary);
      if (calls < 0) fail(traced.label + ": no summary of the system calls");
      fs::remove(summary, ec);
      fs::remove(c.made, ec);
      return static_cast<double>(calls);
    };
    const double index_all = calls(indexed.subject);
    index_calls = index_all / static_cast<double>(files.files);
    bound_calls = calls(indexed.reference) / static_cast<double>(files.files);
    // What each file costs beyond the calls of any run (start-up, the folder's reading, the
    // result's writing): the count of D less that of D/10, over the files between them.
    index_calls_beyond_start =
        (index_all - calls(index_tenth)) / static_cast<double>(files.files - files_tenth.files);
  }
  once(o, index_tenth);
  once(o, index_sparse);

  // Written inputs are flushed now, so that no writeback of them slows a timed run down.
  sync();
  std::printf("timing, %d repetitions\n", o.repetitions);
  for (int rep = 0; rep < o.repetitions; ++rep) {
    std::printf("  repetition %d of %d\n", rep + 1, o.repetitions);
    std::fflush(stdout);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      comparison& p = pairs[i];
      // Alternate which goes first, so that neither always meets a busier moment.
      for (int k = 0; k < 2; ++k) {
        const bool subject = (rep + i + k) % 2 == 0;
        const command& c = subject ? p.subject : p.reference;
        (subject ? p.s : p.r).add(once(o, c));
        // Gone at once, so that the written gigabytes are never flushed to the disk meanwhile.
        if (!c.made.empty()) fs::remove(c.made, ec);
      }
    }
    once(o, sorted_json, &sorted_json_rss);
    once(o, plain_tenth, &plain_tenth_rss);
    once(o, sorted_tenth, &sorted_tenth_rss);
    if (python) once(o, python_tenth, &python_tenth_rss);
    once(o, index_tenth, &index_tenth_rss);
    once(o, index_sparse, &index_sparse_rss);
  }

  std::printf("\npfh command benchmark, %s, %d cores (%s), %d interleaved repetition%s%s\n",
              today().c_str(), core_count(), cpu_model().c_str(), o.repetitions,
              o.repetitions == 1 ? "" : "s", o.smoke ? ", SMOKE RUN" : "");
  std::printf("F: %.1f MB of %zu realistic headers (~%zu bytes each); F/10: %.1f MB, %zu headers\n",
              static_cast<double>(full.size) / 1e6, full.headers,
              static_cast<std::size_t>((full.size + full.headers / 2) / full.headers),
              static_cast<double>(tenth.size) / 1e6, tenth.headers);
  std::printf("BODY: %.0f MiB of pseudo-random bytes; FILE: pfh new's file of BODY\n",
              static_cast<double>(body_size) / 1048576);
  std::printf(
      "D: a folder of %zu files, each a realistic header and a body of 2 to 5 KB; D/10: %zu of\n"
      "them; S: the headers of D/10 with sparse bodies of 1 MiB\n\n",
      files.files, files_tenth.files);
  std::printf("%-26s %10s   %-22s %10s %6s %7s %10s %10s\n", "command", "time", "against", "time",
              "ratio", "(best)", "peak RSS", "(against)");
  for (const comparison& p : pairs)
    std::printf("%-26s %7.1f ms   %-22s %7.1f ms %6.3f %7.3f %6.2f MiB %6.2f MiB\n",
                p.subject.label.c_str(), best(p.s.seconds) * 1e3, p.reference.label.c_str(),
                best(p.r.seconds) * 1e3, pair_ratio(p), best(p.s.seconds) / best(p.r.seconds),
                mib(p.s.rss_kib), mib(p.r.rss_kib));
  std::printf(
      "(time: best of the repetitions; ratio: median of the ratios of the runs made one after the\n"
      " other; (best): ratio of the bests; peak RSS: largest of the repetitions)\n\n");
  const double header_mib = static_cast<double>(full.size) / 1048576;
  std::printf("peak RSS of pfh list                   F      F/10\n");
  std::printf("  plain                         %7.2f MiB %6.2f MiB\n", mib(sorted.r.rss_kib),
              mib(plain_tenth_rss.rss_kib));
  std::printf("  --sort upload                 %7.2f MiB %6.2f MiB\n", mib(sorted.s.rss_kib),
              mib(sorted_tenth_rss.rss_kib));
  std::printf("  --sort upload --format json   %7.2f MiB\n", mib(sorted_json_rss.rss_kib));
  std::printf("  header bytes                  %7.2f MiB %6.2f MiB\n", header_mib,
              static_cast<double>(tenth.size) / 1048576);
  std::printf("peak RSS of pfh index                  D      D/10         S\n");
  std::printf("                                %7.2f MiB %6.2f MiB %6.2f MiB\n",
              mib(indexed.s.rss_kib), mib(index_tenth_rss.rss_kib), mib(index_sparse_rss.rss_kib));
  if (python)
    std::printf("python fields                   %7.2f MiB %6.2f MiB\n",
                mib(pairs[python_fields_at].s.rss_kib), mib(python_tenth_rss.rss_kib));
  else
    std::printf("python lines skipped: the pfh Python package is not built\n");
  if (index_calls >= 0)
    std::printf(
        "\nsystem calls per file of D (strace -f -c)\n  pfh index    %6.2f\n"
        "  index bound  %6.2f\n"
        "  pfh index, D minus D/10 per file between them  %6.3f\n",
        index_calls, bound_calls, index_calls_beyond_start);
  else
    std::printf("\nsystem calls of pfh index not counted: %s\n",
                o.strace ? "strace is not installed" : "--no-strace");
  const double json_per_byte = static_cast<double>(json_size) / static_cast<double>(full.size);
  const double json_items_per_byte =
      static_cast<double>(json_items_size) / static_cast<double>(full.size);
  std::printf("\nsize of pfh list's output on F, for each header byte\n");
  std::printf("  --format json                 %7.2f MiB %6.2f\n",
              static_cast<double>(json_size) / 1048576, json_per_byte);
  std::printf("  --format json --items         %7.2f MiB %6.2f\n",
              static_cast<double>(json_items_size) / 1048576, json_items_per_byte);

  std::printf("\ntargets\n");
  verdicts v;
  v.judged = !o.smoke;
  for (const comparison& p : pairs) {
    const double ratio = pair_ratio(p);
    v.add(p.subject.label + " / " + p.reference.label + ", wall time", ratio, "<=", p.bound,
          ratio <= p.bound);
  }
  if (index_calls >= 0)
    v.add("pfh index D OUT, system calls per file", index_calls, "<=", kMaxIndexCallsPerFile,
          index_calls <= kMaxIndexCallsPerFile);
  v.add("pfh list --format json F, bytes per header byte", json_per_byte, "<=", kMaxJsonSizeRatio,
        json_per_byte <= kMaxJsonSizeRatio);
  const double growth = std::abs(mib(sorted.r.rss_kib) - mib(plain_tenth_rss.rss_kib));
  v.add("pfh list peak RSS, F minus F/10 (MiB)", growth, "<=", kMaxRssGrowthMiB,
        growth <= kMaxRssGrowthMiB);
  const double per_byte = (mib(sorted.s.rss_kib) - mib(sorted.r.rss_kib)) / header_mib;
  v.add("pfh list peak RSS, sorted minus plain / header bytes, F", per_byte, "<",
        kMaxSortedRssPerHeaderByte, per_byte < kMaxSortedRssPerHeaderByte);
  const double rendering = std::abs(mib(sorted_json_rss.rss_kib) - mib(sorted.s.rss_kib));
  v.add("sorted peak RSS, JSON minus text view (MiB)", rendering, "<=", kMaxRssGrowthMiB,
        rendering <= kMaxRssGrowthMiB);
  const double bodies = std::abs(mib(index_sparse_rss.rss_kib) - mib(index_tenth_rss.rss_kib));
  v.add("pfh index peak RSS, S minus D/10 (MiB)", bodies, "<=", kMaxRssGrowthMiB,
        bodies <= kMaxRssGrowthMiB);
  const double per_file =
      ((mib(indexed.s.rss_kib) - mib(index_tenth_rss.rss_kib)) * 1024 -
       static_cast<double>(files.header_bytes - files_tenth.header_bytes) / 1024) /
      static_cast<double>(files.files - files_tenth.files);
  v.add("pfh index peak RSS beyond the headers, D minus D/10, per file (KiB)", per_file,
        "<=", kMaxIndexKiBPerFile, per_file <= kMaxIndexKiBPerFile);
  if (python) {
    const double python_growth =
        std::abs(mib(pairs[python_fields_at].s.rss_kib) - mib(python_tenth_rss.rss_kib));
    v.add("python fields peak RSS, F minus F/10 (MiB)", python_growth, "<=", kMaxPythonRssGrowthMiB,
          python_growth <= kMaxPythonRssGrowthMiB);
  }
  v.print();
  remove_scratch();
  return 0;
} catch (const std::exception& e) {
  fail(e.what());
}
