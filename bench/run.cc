// pfh_bench: generates large directory files, checks that header_splitter and the baseline write
// identical pieces from them, and measures side by side, in one run:
//  1. the wall time of header_splitter against pfh_baseline_splitter (interleaved repetitions,
//     the median of the ratios of runs made one after the other);
//  2. the throughput of pfh_read_next and of the directory reader (pfh_directory_next, in both
//     modes) over each file against a plain sequential fread of it through a stream with the
//     same buffer (Google Benchmark, interleaved repetitions, median), and the directory
//     reader's peak heap use;
//  3. the peak resident memory of header_splitter on each input and on one ten times smaller.
// It prints a table and whether each target holds. The exit status is non-zero only when a check
// fails (pieces or count lines differ, a program fails, the reader misses headers), never because
// of a timing: the timings of a shared machine are for people to read.
//
// Usage: pfh_bench --splitter PATH --baseline PATH --measure PATH --scratch DIR
//                  [--size-mb N] [--repetitions N] [--min-time SECONDS] [--smoke] [--keep]
// --smoke runs every step on inputs of a megabyte; --keep leaves the generated inputs behind.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"
#include "report.h"

extern char** environ;

// Heap use. Every operator new of this program comes here; while `counting` is on, the bytes of
// the blocks made meanwhile are added up, live and at their peak. Each block is preceded by its
// size and whether it was counted, so that one made before the count began is not taken off it.
namespace heap {

bool counting = false;
std::size_t live = 0, peak = 0;

struct prefix {
  std::size_t size;
  bool counted;
};
constexpr std::size_t kPrefixSize = alignof(std::max_align_t);
static_assert(sizeof(prefix) <= kPrefixSize);

void* allocate(std::size_t n) noexcept {
  void* p = std::malloc(n + kPrefixSize);
  if (p == nullptr) return nullptr;
  *static_cast<prefix*>(p) = {n, counting};
  if (counting) {
    live += n;
    peak = std::max(peak, live);
  }
  return static_cast<char*>(p) + kPrefixSize;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<prefix*>(static_cast<char*>(p) - kPrefixSize);
  if (block->counted) live -= block->size;
  std::free(block);
}

}  // namespace heap

void* operator new(std::size_t n) {
  if (void* p = heap::allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return heap::allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return heap::allocate(n);
}
void operator delete(void* p) noexcept {
  heap::release(p);
}
void operator delete[](void* p) noexcept {
  heap::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  heap::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  heap::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  heap::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  heap::release(p);
}

namespace fs = std::filesystem;
using fixtures::bytes;

using bench::core_count;
using bench::cpu_model;
using bench::median;
using bench::mib;
using bench::today;
using bench::verdicts;

namespace {

// The stream buffer of the reader benchmarks: the directory reader's reads pass it, pfh_read_next
// reads within it, and fread copies out of it.
constexpr std::size_t kStreamBuffer = std::size_t{256} << 10;
// The plain fread reads in blocks this large, the cheapest way through the stream.
constexpr std::size_t kFreadBlock = std::size_t{64} << 10;
constexpr std::size_t kLongHeader = 32000;

// Targets.
constexpr double kMaxSplitterRatio = 1.10;
constexpr double kMaxLongCostRatio = 1.5;
constexpr double kMinFreadShare = 0.2;
constexpr double kMinDirectoryShare = 0.8;      // ~295-byte headers
constexpr double kMinDirectoryShareLong = 0.9;  // 32000-byte headers
constexpr double kMaxDirectoryHeapOverKiB = 1.0;
constexpr double kMaxRssGrowthMiB = 1.0;
constexpr double kMaxRssMiB = 8.0;

struct options {
  fs::path splitter, baseline, measure, scratch;
  double size_mb = 75;
  int repetitions = 9;
  double min_time = 0.5;
  bool smoke = false;
  bool keep = false;
};

struct input {
  std::string label;
  fs::path path;
  std::uintmax_t size = 0;
  std::size_t headers = 0;
  bool large = false;  // the timed and targeted size, not the tenth
  bool long_headers = false;
  bool checked_only = false;  // compared, not timed
};

struct run_result {
  int status = -1;
  double seconds = 0;
  long maxrss_kib = 0;
};

struct timings {
  std::vector<double> splitter, baseline;
  long splitter_rss = 0, baseline_rss = 0;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "pfh_bench: %s\n", why.c_str());
  std::exit(1);
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--smoke") {
      o.smoke = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--splitter") {
      o.splitter = value();
    } else if (a == "--baseline") {
      o.baseline = value();
    } else if (a == "--measure") {
      o.measure = value();
    } else if (a == "--scratch") {
      o.scratch = value();
    } else if (a == "--size-mb") {
      o.size_mb = std::stod(value());
    } else if (a == "--repetitions") {
      o.repetitions = std::max(1, std::stoi(value()));
    } else if (a == "--min-time") {
      o.min_time = std::stod(value());
    } else {
      fail("unknown argument " + a);
    }
  }
  if (o.splitter.empty() || o.baseline.empty() || o.measure.empty() || o.scratch.empty())
    fail(
        "usage: pfh_bench --splitter PATH --baseline PATH --measure PATH --scratch DIR "
        "[--size-mb N] [--repetitions N] [--min-time SECONDS] [--smoke] [--keep]");
  // The programs run in folders of their own.
  for (fs::path* p : {&o.splitter, &o.baseline, &o.measure, &o.scratch}) *p = fs::absolute(*p);
  if (o.smoke) {  // a quick run of every step, for CI; its figures mean nothing
    o.size_mb = 1;
    o.repetitions = 1;
    o.min_time = 0.01;
  }
  return o;
}

// ---------------------------------------------------------------------------------------------
// Inputs

// Writes headers from `next` until the file holds at least `target` bytes.
input write_input(const fs::path& path, std::uintmax_t target,
                  const std::function<const bytes&(std::size_t)>& next) {
  input in;
  in.path = path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create " + path.string());
  while (in.size < target) {
    const bytes& h = next(in.headers);
    if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) fail("cannot write " + path.string());
    in.size += h.size();
    ++in.headers;
  }
  if (std::fclose(f) != 0) fail("cannot write " + path.string());
  return in;
}

input realistic_input(const fs::path& path, std::uintmax_t target) {
  bytes entry;
  return write_input(path, target, [&](std::size_t i) -> const bytes& {
    entry = fixtures::sample_entry(static_cast<std::uint32_t>(i));
    return entry;
  });
}

input long_input(const fs::path& path, std::uintmax_t target) {
  std::vector<bytes> variants;
  for (std::uint8_t fill = 0x41; fill <= 0x5A; ++fill)
    variants.push_back(fixtures::header_of_length(kLongHeader, fill));
  return write_input(path, target,
                     [&](std::size_t i) -> const bytes& { return variants[i % variants.size()]; });
}

// Valid headers mixed with junk, damaged and unterminated blocks and headers around the 32768
// bound: the baseline must skip exactly what the splitter skips. Most junk comes in blocks of
// 256 bytes, after which the reader finds the next header again; after the other damage it
// rarely does, so there are several such files, each with a clean start.
input mixed_input(const fs::path& path, std::uintmax_t target, unsigned seed) {
  std::mt19937 rng(seed);
  bytes piece;
  return write_input(path, target, [&](std::size_t i) -> const bytes& {
    const unsigned kind = rng() % 100;
    if (kind < 10) {
      piece = fixtures::repeat(static_cast<std::uint8_t>(rng()), 256 * (1 + rng() % 3));
    } else if (kind < 13) {
      piece = fixtures::repeat(static_cast<std::uint8_t>(rng()), 1 + rng() % 600);
    } else if (kind < 16) {
      const std::size_t lengths[] = {32510, 32512, 32513, 32700, 32767};
      piece = fixtures::header_of_length(lengths[rng() % 5]);
    } else if (kind < 19) {  // a header without its terminator
      piece = fixtures::header_of_length(8 + rng() % 34000);
      piece.resize(piece.size() - 3);
    } else if (kind < 25) {
      piece = fixtures::sample_entry(static_cast<std::uint32_t>(i));
      piece[rng() % piece.size()] = static_cast<std::uint8_t>(rng());
    } else if (kind < 35) {
      std::size_t length = 5 + rng() % 3000;
      if (length == 6 || length == 7) length = 5;
      piece = fixtures::header_of_length(length);
    } else {
      piece = fixtures::sample_entry(static_cast<std::uint32_t>(i));
    }
    return piece;
  });
}

std::string realistic_label(const input& in) {
  return "~" + std::to_string((in.size + in.headers / 2) / in.headers) + "-byte headers";
}

// ---------------------------------------------------------------------------------------------
// Runs of the two programs

run_result run_program(const options& o, const fs::path& program, const input& in,
                       const fs::path& dir, const fs::path& output) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  fs::create_hard_link(in.path, dir / "PFHDIR.PFH", ec);
  if (ec) fs::copy_file(in.path, dir / "PFHDIR.PFH");

  const fs::path answer = o.scratch / "answer";
  const fs::path result = o.scratch / "result";
  const std::string args[] = {o.measure.string(), result.string(), dir.string(),
                              answer.string(),    output.string(), program.string()};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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

std::string text_of(const fs::path& path) {
  const bytes b = fixtures::read_file(path);
  return std::string(b.begin(), b.end());
}

// Empty when both folders hold the same files with the same bytes.
std::string difference(const fs::path& a, const fs::path& b) {
  std::map<std::string, fs::path> files_a, files_b;
  for (const auto& e : fs::directory_iterator(a)) files_a[e.path().filename().string()] = e.path();
  for (const auto& e : fs::directory_iterator(b)) files_b[e.path().filename().string()] = e.path();
  if (files_a.size() != files_b.size())
    return std::to_string(files_a.size()) + " files against " + std::to_string(files_b.size());
  for (const auto& [name, path] : files_a) {
    const auto other = files_b.find(name);
    if (other == files_b.end()) return name + " is missing";
    if (fixtures::read_file(path) != fixtures::read_file(other->second)) return name + " differs";
  }
  return {};
}

// Runs both programs once and compares their pieces and count lines.
void check_same_pieces(const options& o, const input& in) {
  const fs::path dir_s = o.scratch / "run-splitter", dir_b = o.scratch / "run-baseline";
  const fs::path out_s = o.scratch / "out-splitter", out_b = o.scratch / "out-baseline";
  const run_result s = run_program(o, o.splitter, in, dir_s, out_s);
  const run_result b = run_program(o, o.baseline, in, dir_b, out_b);
  if (s.status != 0 || b.status != 0)
    fail(in.label + ": exit status " + std::to_string(s.status) + " (header_splitter), " +
         std::to_string(b.status) + " (baseline)");
  const std::string dialogue =
      "PFHDIR.PFH File Splitter\nSplits PFHDIR.PFH into a number of smaller files\n"
      "OK to Continue? y\n";
  if (text_of(out_s) != dialogue + text_of(out_b))
    fail(in.label + ": the count lines of header_splitter and the baseline differ");
  const std::string diff = difference(dir_s, dir_b);
  if (!diff.empty()) fail(in.label + ": the pieces differ: " + diff);
  std::size_t pieces = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_s)) ++pieces;
  std::printf("  %-28s identical pieces (%zu) and count lines\n", in.label.c_str(), pieces - 1);
  fs::remove_all(dir_s);
  fs::remove_all(dir_b);
}

std::map<const input*, timings> time_programs(const options& o, const std::vector<input>& inputs) {
  std::map<const input*, timings> t;
  const fs::path dir = o.scratch / "run", out = o.scratch / "out";
  for (int rep = 0; rep < o.repetitions; ++rep) {
    std::printf("  repetition %d of %d\n", rep + 1, o.repetitions);
    std::fflush(stdout);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const input& in = inputs[i];
      if (in.checked_only) continue;
      timings& ti = t[&in];
      // Alternate which program goes first, so that neither always meets a busier moment.
      for (int k = 0; k < 2; ++k) {
        const bool splitter = (rep + i + k) % 2 == 0;
        const run_result r = run_program(o, splitter ? o.splitter : o.baseline, in, dir, out);
        if (r.status != 0) fail(in.label + ": a timed run failed");
        (splitter ? ti.splitter : ti.baseline).push_back(r.seconds);
        long& rss = splitter ? ti.splitter_rss : ti.baseline_rss;
        rss = std::max(rss, r.maxrss_kib);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return t;
}

double best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// The median of the ratios of the runs made one after the other: steadier on a shared machine
// than a ratio of bests, since a pair meets the same load.
double pair_ratio(const timings& t) {
  std::vector<double> r;
  for (std::size_t i = 0; i < t.splitter.size() && i < t.baseline.size(); ++i)
    r.push_back(t.splitter[i] / t.baseline[i]);
  return median(r);
}

// ---------------------------------------------------------------------------------------------
// Reader benchmarks

// The directory reader's modes, as the table names them.
struct directory_mode {
  pfh_resume resume;
  const char* name;
  const char* tag;  // in the benchmark's name
};
constexpr directory_mode kDirectoryModes[] = {
    {PFH_RESUME_AS_SPLITTER, "as splitter", "as_splitter"},
    {PFH_RESUME_SEARCHING, "searching", "searching"}};

struct throughput {
  double read_next = 0;          // bytes per second, median of the repetitions
  double directory[2] = {0, 0};  // by kDirectoryModes
  double fread = 0;
  std::size_t directory_heap[2] = {0, 0};  // peak bytes, by kDirectoryModes
};

bool g_reader_failed = false;

struct open_stream {
  std::FILE* f;
  explicit open_stream(const input& in, char* buffer) : f(std::fopen(in.path.c_str(), "rb")) {
    if (f != nullptr) std::setvbuf(f, buffer, _IOFBF, kStreamBuffer);
  }
  ~open_stream() {
    if (f != nullptr) std::fclose(f);
  }
};

// The splitter's loop without the writing: every header of the file, one call each.
void bench_read_next(benchmark::State& state, const input* in) {
  const std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  for (auto _ : state) {
    open_stream s(*in, buffer.get());
    std::size_t headers = 0, total = 0;
    do {
      std::uint16_t length = 0;
      const pfh::header h = pfh::read_next(s.f, length);
      if (!h) continue;
      benchmark::DoNotOptimize(h.get());
      ++headers;
      total += length;
    } while (!std::feof(s.f) && !std::ferror(s.f));
    if (headers != in->headers || total != in->size) {
      g_reader_failed = true;
      state.SkipWithError("the reader did not return every header");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->size));
}

// Every record of the file; the inputs hold nothing but headers.
void bench_directory(benchmark::State& state, const input* in, pfh_resume resume) {
  const std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  for (auto _ : state) {
    open_stream s(*in, buffer.get());
    const pfh::directory d = pfh::open_directory(s.f, resume);
    std::size_t headers = 0, total = 0;
    pfh_record r;
    while (pfh_directory_next(d.get(), &r) == PFH_RECORD_HEADER) {
      benchmark::DoNotOptimize(r.header);
      ++headers;
      total += r.length;
    }
    if (r.kind != PFH_RECORD_END || headers != in->headers || total != in->size) {
      g_reader_failed = true;
      state.SkipWithError("the directory reader did not return every header");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->size));
}

// The most heap the directory reader holds while it reads the whole file, its buffer included.
std::size_t directory_peak_heap(const input& in, pfh_resume resume) {
  const std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  open_stream s(in, buffer.get());
  heap::live = heap::peak = 0;
  heap::counting = true;
  {
    const pfh::directory d = pfh::open_directory(s.f, resume);
    pfh_record r;
    while (d && pfh_directory_next(d.get(), &r) == PFH_RECORD_HEADER) {
    }
  }
  heap::counting = false;
  return heap::peak;
}

void bench_fread(benchmark::State& state, const input* in) {
  const std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  std::vector<char> block(kFreadBlock);
  for (auto _ : state) {
    open_stream s(*in, buffer.get());
    std::size_t total = 0, n = 0;
    while ((n = std::fread(block.data(), 1, block.size(), s.f)) > 0) {
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
      total += n;
    }
    if (total != in->size) {
      g_reader_failed = true;
      state.SkipWithError("fread did not read the whole file");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->size));
}

// Keeps every repetition's throughput and shows Google Benchmark's own report: the summaries when
// there are several repetitions, else the single one.
class collector : public benchmark::ConsoleReporter {
 public:
  explicit collector(bool several)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), several_(several) {}
  std::map<std::string, std::vector<double>> bytes_per_second;

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) {
        const auto c = r.counters.find("bytes_per_second");
        if (c != r.counters.end()) bytes_per_second[r.run_name.function_name].push_back(c->second);
      }
      if ((r.run_type == Run::RT_Aggregate) == several_) shown.push_back(r);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

 private:
  bool several_;
};

std::map<const input*, throughput> bench_reader(const options& o, const char* argv0,
                                                const std::vector<input>& inputs) {
  const int reps = o.smoke ? 1 : std::max(3, o.repetitions);
  std::vector<std::pair<const input*, std::string>> names;
  for (const input& in : inputs) {
    if (!in.large) continue;
    const std::string tag = in.long_headers ? "long" : "realistic";
    names.emplace_back(&in, tag);
    auto configure = [&](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->MinTime(o.min_time)->Repetitions(reps);
    };
    configure(benchmark::RegisterBenchmark(("pfh_read_next/" + tag).c_str(), bench_read_next, &in));
    configure(benchmark::RegisterBenchmark(("fread/" + tag).c_str(), bench_fread, &in));
    for (const directory_mode& mode : kDirectoryModes)
      configure(benchmark::RegisterBenchmark(
          ("pfh_directory_next/" + std::string(mode.tag) + "/" + tag).c_str(), bench_directory, &in,
          mode.resume));
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  char* gb_argv[] = {const_cast<char*>(argv0), interleave.data(), nullptr};
  int gb_argc = 2;
  benchmark::Initialize(&gb_argc, gb_argv);
  collector report(reps > 1);
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  if (g_reader_failed) fail("the reader benchmark failed");

  std::map<const input*, throughput> t;
  for (const auto& [in, tag] : names) {
    t[in].read_next = median(report.bytes_per_second["pfh_read_next/" + tag]);
    t[in].fread = median(report.bytes_per_second["fread/" + tag]);
    for (std::size_t m = 0; m < std::size(kDirectoryModes); ++m) {
      const directory_mode& mode = kDirectoryModes[m];
      t[in].directory[m] = median(
          report.bytes_per_second["pfh_directory_next/" + std::string(mode.tag) + "/" + tag]);
      t[in].directory_heap[m] = directory_peak_heap(*in, mode.resume);
    }
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// Report

void print_report(const options& o, const std::vector<input>& inputs,
                  std::map<const input*, timings>& times,
                  std::map<const input*, throughput>& rates) {
  std::printf("\nPFH benchmark, %s, %d cores (%s), %d interleaved repetition%s%s\n",
              today().c_str(), core_count(), cpu_model().c_str(), o.repetitions,
              o.repetitions == 1 ? "" : "s", o.smoke ? ", SMOKE RUN" : "");
  std::printf("\n%-30s %9s %8s %11s %11s %6s %7s %10s %10s\n", "input", "size", "headers",
              "splitter", "baseline", "ratio", "(best)", "peak RSS", "(baseline)");
  for (const input& in : inputs) {
    if (in.checked_only) continue;
    timings& t = times[&in];
    std::printf("%-30s %6.1f MB %8zu %8.1f ms %8.1f ms %6.3f %7.3f %6.2f MiB %6.2f MiB\n",
                in.label.c_str(), static_cast<double>(in.size) / 1e6, in.headers,
                best(t.splitter) * 1e3, best(t.baseline) * 1e3, pair_ratio(t),
                best(t.splitter) / best(t.baseline), mib(t.splitter_rss), mib(t.baseline_rss));
  }
  std::printf(
      "(wall times: best of the repetitions; ratio: median of the ratios of the runs made one "
      "after "
      "the other;\n (best): ratio of the bests; peak RSS: largest of the repetitions)\n");

  std::printf("\n%-20s %-32s %10s %14s %7s\n", "reader (median)", "", "throughput", "fread 64 KiB",
              "share");
  const input* realistic = nullptr;
  const input* long_one = nullptr;
  std::size_t heap_peak = 0;
  for (const input& in : inputs) {
    if (!in.large || in.checked_only) continue;
    (in.long_headers ? long_one : realistic) = &in;
    const throughput& r = rates[&in];
    auto row = [&](const std::string& reader, double rate) {
      std::printf("%-20s %-32s %5.0f MB/s %9.0f MB/s %7.3f\n", in.label.c_str(), reader.c_str(),
                  rate / 1e6, r.fread / 1e6, rate / r.fread);
    };
    row("pfh_read_next", r.read_next);
    for (std::size_t m = 0; m < std::size(kDirectoryModes); ++m) {
      row(std::string("pfh_directory_next, ") + kDirectoryModes[m].name, r.directory[m]);
      heap_peak = std::max(heap_peak, r.directory_heap[m]);
    }
  }
  const double cost_ratio = rates[realistic].read_next / rates[long_one].read_next;
  std::printf("pfh_read_next cost per byte, %s against %s: %.3f\n", long_one->label.c_str(),
              realistic->label.c_str(), cost_ratio);
  const double heap_over_kib =
      (static_cast<double>(heap_peak) - PFH_DIRECTORY_DEFAULT_BUFFER) / 1024.0;
  std::printf("pfh_directory_next peak heap, any input and mode: %.1f KiB (its buffer: %d KiB)\n",
              static_cast<double>(heap_peak) / 1024.0, PFH_DIRECTORY_DEFAULT_BUFFER / 1024);

  std::printf("\ntargets\n");
  verdicts v;
  v.judged = !o.smoke;
  for (const input* in : {realistic, long_one}) {
    const double ratio = pair_ratio(times[in]);
    v.add("splitter / baseline wall time, " + in->label, ratio, "<=", kMaxSplitterRatio,
          ratio <= kMaxSplitterRatio);
  }
  v.add("pfh_read_next cost per byte, 32000-byte / " + realistic->label, cost_ratio,
        "<=", kMaxLongCostRatio, cost_ratio <= kMaxLongCostRatio);
  for (const input* in : {realistic, long_one}) {
    const double share = rates[in].read_next / rates[in].fread;
    v.add("pfh_read_next / fread throughput, " + in->label, share, ">=", kMinFreadShare,
          share >= kMinFreadShare);
  }
  for (const input* in : {realistic, long_one}) {
    const double bound = in->long_headers ? kMinDirectoryShareLong : kMinDirectoryShare;
    for (std::size_t m = 0; m < std::size(kDirectoryModes); ++m) {
      const double share = rates[in].directory[m] / rates[in].fread;
      v.add(std::string("pfh_directory_next ") + kDirectoryModes[m].name + " / fread throughput, " +
                in->label,
            share, ">=", bound, share >= bound);
    }
  }
  v.add("pfh_directory_next peak heap beyond its buffer (KiB)", heap_over_kib,
        "<=", kMaxDirectoryHeapOverKiB, heap_over_kib <= kMaxDirectoryHeapOverKiB);
  for (const bool long_headers : {false, true}) {
    long large = 0, small = 0;
    for (const input& in : inputs)
      if (!in.checked_only && in.long_headers == long_headers)
        (in.large ? large : small) = times[&in].splitter_rss;
    const std::string kind = long_headers ? long_one->label : realistic->label;
    const double growth = std::abs(mib(large) - mib(small));
    v.add("splitter peak RSS, full minus tenth (MiB), " + kind, growth, "<=", kMaxRssGrowthMiB,
          growth <= kMaxRssGrowthMiB);
    v.add("splitter peak RSS, full input (MiB), " + kind, mib(large), "<", kMaxRssMiB,
          mib(large) < kMaxRssMiB);
  }
  v.print();
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  std::error_code ec;
  fs::remove_all(o.scratch, ec);
  fs::create_directories(o.scratch / "inputs");
  fixtures::write_file(o.scratch / "answer", fixtures::text("y"));

  const auto large = static_cast<std::uintmax_t>(o.size_mb * 1e6);
  const fs::path dir = o.scratch / "inputs";
  std::printf("generating inputs in %s\n", dir.c_str());
  std::vector<input> inputs;
  inputs.push_back(realistic_input(dir / "realistic.pfh", large));
  inputs.push_back(long_input(dir / "long.pfh", large));
  inputs.push_back(realistic_input(dir / "realistic-tenth.pfh", large / 10));
  inputs.push_back(long_input(dir / "long-tenth.pfh", large / 10));
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const fs::path path = dir / ("mixed-" + std::to_string(seed) + ".pfh");
    inputs.push_back(mixed_input(path, std::min<std::uintmax_t>(large, 2000000) / 12, seed));
    inputs.back().checked_only = true;
    inputs.back().label = "mixed, damaged and junk #" + std::to_string(seed);
  }
  inputs[0].large = inputs[1].large = true;
  inputs[1].long_headers = inputs[3].long_headers = true;
  inputs[0].label = realistic_label(inputs[0]);
  inputs[1].label = std::to_string(kLongHeader) + "-byte headers";
  inputs[2].label = realistic_label(inputs[2]) + ", tenth";
  inputs[3].label = inputs[1].label + ", tenth";

  std::printf("checking that header_splitter and the baseline write the same pieces\n");
  for (const input& in : inputs) check_same_pieces(o, in);

  std::printf("timing header_splitter and the baseline\n");
  auto times = time_programs(o, inputs);

  std::printf("timing the reader\n");
  std::fflush(stdout);
  auto rates = bench_reader(o, argv[0], inputs);

  print_report(o, inputs, times, rates);
  if (!o.keep) fs::remove_all(o.scratch, ec);
  return 0;
}
