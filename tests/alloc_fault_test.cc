// Allocation fault injection: this program replaces the global allocation functions so that the
// Nth allocation of an operation fails, for N = 1, 2, … until the operation runs without meeting
// a failure. Every failure must give the documented result, leave the stream where documented and
// leak nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "alloc_injector.h"
#include "fixtures.h"
#ifdef PFH_TEST_SPLITTER
#include "splitter.h"
#endif

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

// The library allocates with the nothrow forms alone: only those fail, and the throwing forms are
// counted so that the tests can tell that none was used.
const fault::forms fault::kFailing = fault::forms::nothrow;

namespace {

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::kMinimal;
using fixtures::repeat;

// No operation is expected to need this many allocations; a loop that gets here is stuck.
constexpr long kMostAllocations = 2000;

// What the injector saw of one run, read after disarming it.
struct seen {
  bool failed;
  const void* site;
  long throwing;
};

seen stop() {
  fault::disarm();
  return {fault::g.failed, fault::g.failed_site, fault::g.throwing_count};
}

void expect_nothing_live() {
  EXPECT_EQ(fault::g.live_count, 0u) << "allocations made under the injector were not freed";
  EXPECT_FALSE(fault::g.overflow);
  fault::g.live_count = 0;
}

// ---------------------------------------------------------------------------------------------
// The sequential reader, used as the splitter uses it: called until the end-of-file indicator is
// set. A call that meets the failure and returns none must have consumed nothing, so calling again
// goes on as if the failure had not been; the headers read must be the same as without failures.

struct read_record {
  std::vector<bytes> headers;
  long end_position;
};

std::vector<bytes> sequential_inputs() {
  return {
      kMinimal,
      fixtures::sample_directory(3),
      concat({repeat(0x11, 256), fixtures::sample_entry(4), kMinimal}),
      concat({header_of_length(1000), kMinimal}),
      concat({header_of_length(5000), fixtures::sample_entry(1), {0xAA, 0x55, 0x01}}),
  };
}

TEST(AllocationFaults, SequentialReaderConsumesNothingWhenMemoryRunsOut) {
  std::set<const void*> sites;
  int empty_handed = 0, larger_buffer = 0;
  for (const bytes& input : sequential_inputs()) {
    read_record reference;
    {
      auto f = fixtures::stream_of(input);
      do {
        std::uint16_t length = 0;
        const pfh::header h = pfh::read_next(f.get(), length);
        if (h) reference.headers.emplace_back(h.get(), h.get() + length);
      } while (!std::feof(f.get()));
      reference.end_position = std::ftell(f.get());
    }

    for (long n = 1;; ++n) {
      ASSERT_LT(n, kMostAllocations);
      auto f = fixtures::stream_of(input);
      read_record got;
      fault::arm(n);
      bool met = false;
      for (int calls = 0; calls < 10000 && !std::feof(f.get()); ++calls) {
        const long start = std::ftell(f.get());
        std::uint16_t length = 0;
        pfh::header h = pfh::read_next(f.get(), length);
        fault::pause();
        const bool met_now = fault::g.failed && !met;
        met = fault::g.failed;
        if (met_now && !h) {
          // Nothing consumed: the stream is where the call found it, with no indicator set.
          EXPECT_EQ(std::ftell(f.get()), start) << "failing allocation " << n;
          EXPECT_EQ(std::feof(f.get()), 0);
          EXPECT_EQ(std::ferror(f.get()), 0);
          ++empty_handed;
        } else {
          if (met_now) ++larger_buffer;  // the trimmed copy failed: the larger buffer serves
          if (h) got.headers.emplace_back(h.get(), h.get() + length);
        }
        h.reset();
        fault::resume();
      }
      got.end_position = std::ftell(f.get());
      const seen s = stop();
      EXPECT_EQ(s.throwing, 0) << "the reader uses only nothrow allocations";
      EXPECT_EQ(got.headers, reference.headers) << "failing allocation " << n;
      EXPECT_EQ(got.end_position, reference.end_position) << "failing allocation " << n;
      expect_nothing_live();
      if (!s.failed) break;  // fewer than n allocations: done
      sites.insert(s.site);
    }
  }
  EXPECT_GT(empty_handed, 0);
  EXPECT_GT(larger_buffer, 0);
  // The copy of a header that lies whole in the stream's buffer; otherwise the first buffer, a
  // larger one while the terminator is not within it, and the trimmed copy.
#if defined(__GLIBC__) && !defined(PFH_PORTABLE_STDIO)
  EXPECT_EQ(sites.size(), 4u) << "allocation sites of pfh_read_next reached";
#else  // no view of the stream's buffer, so no copy straight out of it
  EXPECT_EQ(sites.size(), 3u) << "allocation sites of pfh_read_next reached";
#endif
}

// ---------------------------------------------------------------------------------------------
// The leading reader

// Runs the leading reader on `input` with each of its allocations failing in turn; returns the
// sites of the failed allocations.
std::set<const void*> leading_fault_loop(const bytes& input) {
  std::set<const void*> sites;
  auto reference_stream = fixtures::stream_of(input);
  std::uint16_t reference_length = 0;
  const pfh::header reference = pfh::read_leading(reference_stream.get(), &reference_length);
  EXPECT_TRUE(reference);
  if (!reference) return sites;
  const long reference_position = std::ftell(reference_stream.get());

  for (long n = 1; n < kMostAllocations; ++n) {
    auto f = fixtures::stream_of(input);
    std::uint16_t length = 0;
    fault::arm(n);
    pfh::header h = pfh::read_leading(f.get(), &length);
    const seen s = stop();
    EXPECT_EQ(s.throwing, 0) << "the reader uses only nothrow allocations";
    if (s.failed) {
      sites.insert(s.site);
      EXPECT_FALSE(h) << "failing allocation " << n;
      EXPECT_EQ(std::ftell(f.get()), 0) << "nothing consumed, failing allocation " << n;
      EXPECT_EQ(std::ferror(f.get()), 0);
    } else {
      EXPECT_TRUE(h);
      if (!h) return sites;
      EXPECT_EQ(length, reference_length);
      EXPECT_EQ(bytes(h.get(), h.get() + length),
                bytes(reference.get(), reference.get() + reference_length));
      EXPECT_EQ(std::ftell(f.get()), reference_position);
    }
    h.reset();
    expect_nothing_live();
    if (!s.failed) return sites;
  }
  ADD_FAILURE() << "the leading reader never ran free of failures";
  return sites;
}

const bytes kLongLeading = concat({header_of_length(1200), repeat(0x33, 3000)});

TEST(AllocationFaults, LeadingReaderConsumesNothingWhenMemoryRunsOut) {
  std::set<const void*> sites;
  for (const bytes& input : {concat({fixtures::sample_entry(1), repeat(0x33, 3000)}), kLongLeading,
                             header_of_length(5000)}) {
    const std::set<const void*> more = leading_fault_loop(input);
    sites.insert(more.begin(), more.end());
  }
  // The first buffer and a larger one while the terminator is not within it.
  EXPECT_EQ(sites.size(), 2u) << "allocation sites of pfh_read_leading reached";
}

// ---------------------------------------------------------------------------------------------
// The repair

bytes repair_header(std::size_t length) {
  std::vector<bytes> items{item(0x01, fixtures::le32(9)), item(0x04, repeat(0xC7, 4)),
                           item(0x06, repeat(0xC7, 4)),   item(0x09, repeat(0xC7, 2)),
                           item(0x0A, repeat(0xC7, 2)),   item(0x0B, repeat(0xC7, 2))};
  return fixtures::padded_header(items, length);
}

constexpr std::uint32_t kNow = 0x5F5E1234;

TEST(AllocationFaults, RepairGivesMinusOneAndLeavesTheFileAlone) {
  std::set<const void*> sites;
  for (const bytes& content : {concat({repair_header(60), repeat(0x21, 2500)}),
                               concat({repair_header(1500), repeat(0x22, 100)})}) {
    fixtures::scratch_dir dir;
    const fs::path path = dir / "FILE.BIN";
    fixtures::write_file(path, content);
    fixtures::unique_file rf(std::fopen(path.string().c_str(), "r+b"));
    ASSERT_TRUE(rf);
    ASSERT_EQ(pfh_fix_header_at(rf.get(), kNow), 0);
    rf.reset();
    const bytes repaired = fixtures::read_file(path);
    ASSERT_NE(repaired, content);

    for (long n = 1;; ++n) {
      ASSERT_LT(n, kMostAllocations);
      fixtures::write_file(path, content);
      fixtures::unique_file f(std::fopen(path.string().c_str(), "r+b"));
      ASSERT_TRUE(f);
      fault::arm(n);
      const std::int16_t status = pfh_fix_header_at(f.get(), kNow);
      const seen s = stop();
      f.reset();
      EXPECT_EQ(s.throwing, 0);
      if (s.failed) {
        sites.insert(s.site);
        EXPECT_EQ(status, -1) << "failing allocation " << n;
        EXPECT_EQ(fixtures::read_file(path), content) << "failing allocation " << n;
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fixtures::read_file(path), repaired);
      }
      expect_nothing_live();
      if (!s.failed) break;
    }
  }
  // The work buffer, and the leading reader's two.
  EXPECT_EQ(sites.size(), 3u) << "allocation sites of the repair reached";
  const std::set<const void*> leading = leading_fault_loop(kLongLeading);
  std::size_t own = 0;
  for (const void* site : sites) own += leading.count(site) == 0 ? 1 : 0;
  EXPECT_EQ(own, 1u) << "the repair's own work buffer besides the leading reader's";
}

// ---------------------------------------------------------------------------------------------
// The splitter's copy

#ifdef PFH_TEST_SPLITTER
struct split_run {
  int status;
  std::string output;
  std::map<std::string, bytes> files;
};

// The copy in `dir` as it is, failing the nth allocation.
split_run split_here(const fs::path& dir, const split_limits& limits, long n) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  fixtures::unique_file out = fixtures::temporary_stream();
  fault::arm(n);
  const int status = split_directory(out.get(), limits);
  fault::disarm();
  fs::current_path(previous);
  std::rewind(out.get());
  std::string text;
  for (int c; (c = std::fgetc(out.get())) != EOF;) text.push_back(static_cast<char>(c));
  split_run r{status, text, {}};
  for (const auto& e : fs::directory_iterator(dir))
    if (!e.is_symlink()) r.files[e.path().filename().string()] = fixtures::read_file(e.path());
  return r;
}

// The copy of `input` in the emptied `dir`, failing the nth allocation.
split_run split_in(const fs::path& dir, const bytes& input, const split_limits& limits, long n) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  fixtures::write_file(dir / "PFHDIR.PFH", input);
  return split_here(dir, limits, n);
}

bytes pieces_joined(const std::map<std::string, bytes>& files) {
  bytes out;
  for (const auto& [name, content] : files)  // KW__0000.PFH, KW__0001.PFH, … in name order
    if (name != "PFHDIR.PFH") out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST(AllocationFaults, SplitterReportsMemoryOrFallsBackAndLosesNothing) {
  std::vector<bytes> headers;
  for (std::uint32_t i = 0; i < 5; ++i) headers.push_back(fixtures::sample_entry(i));
  headers.push_back(header_of_length(1500));
  headers.push_back(kMinimal);
  bytes input;
  for (const bytes& h : headers) input.insert(input.end(), h.begin(), h.end());
  const split_limits limits{600, 9999};

  fixtures::scratch_dir dir;
  const split_run reference = split_in(dir.path(), input, limits, 0);
  ASSERT_EQ(reference.status, 0);
  ASSERT_GT(reference.files.size(), 3u);
  ASSERT_EQ(pieces_joined(reference.files), input);

  int reported = 0, fell_back = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostAllocations);
    const split_run r = split_in(dir.path(), input, limits, n);
    const seen s{fault::g.failed, fault::g.failed_site, fault::g.throwing_count};
    EXPECT_EQ(s.throwing, 0);
    EXPECT_EQ(r.files.at("PFHDIR.PFH"), input) << "failing allocation " << n;
    expect_nothing_live();
    if (r.status == 0) {
      // The piece buffer falls back to the stream's own buffering; every header is copied.
      EXPECT_EQ(r.output, reference.output) << "failing allocation " << n;
      EXPECT_EQ(r.files, reference.files) << "failing allocation " << n;
      if (s.failed) ++fell_back;
    } else {
      ASSERT_TRUE(s.failed);
      ++reported;
      EXPECT_EQ(r.status, 5) << "failing allocation " << n;
      const std::string tail = "Not enough memory to read PFHDIR.PFH\n";
      ASSERT_GE(r.output.size(), tail.size());
      EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
      const std::string before = r.output.substr(0, r.output.size() - tail.size());
      EXPECT_EQ(reference.output.compare(0, before.size(), before), 0)
          << "the reports before the failure are the reference's first ones";
      // The pieces hold the headers read before the failure, whole and in order.
      const bytes joined = pieces_joined(r.files);
      std::size_t whole = 0;
      for (const bytes& h : headers) {
        if (whole + h.size() > joined.size()) break;
        whole += h.size();
      }
      EXPECT_EQ(joined.size(), whole) << "failing allocation " << n;
      EXPECT_EQ(bytes(input.begin(), input.begin() + static_cast<long>(joined.size())), joined);
    }
    if (n == 1) {
      EXPECT_EQ(r.status, 0) << "a piece buffer that cannot be had is no failure";
    }
    if (!s.failed) break;
  }
  // The directory reader allocates only when it opens: its record and its buffer.
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(fell_back, 1);
}

#if !defined(_WIN32)
// While it lives, a write that would make any file of this process longer than `size` bytes fails,
// as the splitter's own start arranges, instead of ending the process.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t size) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit now = previous_;
    now.rlim_cur = size;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &now), 0);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  void (*handler_)(int);
  rlimit previous_{};
};

// Without its own buffer a piece gets each header in a write of its own, so a file that refuses
// the bytes shows in a write of a header, not only when the piece is closed; either way the piece
// is cut back to the whole headers it holds.
TEST(AllocationFaults, APieceWriteThatFailsUnderDefaultBufferingIsReported) {
  // The first piece (25500 bytes) fits under the limit; the second (33000 bytes) passes it by more
  // than a stream buffer.
  bytes input;
  for (int i = 0; i < 101; ++i) {
    const bytes h = header_of_length(500, static_cast<std::uint8_t>(0x41 + i % 26));
    input.insert(input.end(), h.begin(), h.end());
  }
  const bytes last = header_of_length(8000);
  input.insert(input.end(), last.begin(), last.end());
  fixtures::scratch_dir dir;
  for (const long n : {0L, 1L}) {  // the piece buffer is the first allocation
    const split_run r = [&] {
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
      fixtures::write_file(dir / "PFHDIR.PFH", input);
      const file_size_limit limit(25600);
      return split_here(dir.path(), split_limits{}, n);
    }();
    EXPECT_EQ(r.status, 5) << n;
    EXPECT_EQ(r.output,
              "25500 bytes written to file KW__0000.PFH\n"
              "Unable to write archive file KW__0001.PFH\n")
        << n;
    EXPECT_EQ(r.files.at("KW__0000.PFH"), bytes(input.begin(), input.begin() + 25500)) << n;
    EXPECT_EQ(r.files.at("KW__0001.PFH"), bytes(input.begin() + 25500, input.begin() + 50500)) << n;
    EXPECT_EQ(r.files.at("PFHDIR.PFH"), input) << n;
    expect_nothing_live();
  }
}
#endif
#endif

}  // namespace
