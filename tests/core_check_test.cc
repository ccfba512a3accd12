// The core's checks of one file, for the command and the Python package: what a refusal is, told
// by its status and kind, which the faces word in their own ways; and the count of a directory
// file, made in one reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytes;

struct refusal_case {
  const char* name;
  bytes content;  // empty: the path is a folder
  pfh_status status;
  refusal_kind kind;
  std::string why;
};

// A folder and a directory file are both refused with PFH_ERR_ARGUMENT: only the kind tells the
// directory file, whose refusal each face words with the way to ask for it anyway.
const refusal_case kCases[] = {
    {"DirectoryFile", fixtures::sample_directory(2), PFH_ERR_ARGUMENT, refusal_kind::directory_file,
     kDirectoryFileRefused},
    {"NoHeader", fixtures::text("no header here"), PFH_ERR_NOT_A_HEADER, refusal_kind::other,
     "no PFH header at the start"},
    {"Folder", {}, PFH_ERR_ARGUMENT, refusal_kind::other, "not a regular file"},
};

fs::path make_input(const fixtures::scratch_dir& dir, const refusal_case& c) {
  const fs::path path = dir / c.name;
  if (c.content.empty())
    fs::create_directory(path);
  else
    fixtures::write_file(path, c.content);
  return path;
}

void expect_refusal(const file_refusal& r, const refusal_case& c) {
  EXPECT_EQ(r.status, c.status) << c.name;
  EXPECT_EQ(r.kind, c.kind) << c.name;
  EXPECT_EQ(r.why, c.why) << c.name;
  EXPECT_EQ(r.error_number, 0) << c.name;
}

TEST(CoreRefusal, FixTellsTheKindBesideTheWords) {
  const fixtures::scratch_dir dir;
  for (const refusal_case& c : kCases) {
    core_events events;
    expect_refusal(fix_file(make_input(dir, c).string(), false, false, events).refused, c);
  }
}

TEST(CoreRefusal, ExtractTellsTheKindBesideTheWords) {
  const fixtures::scratch_dir dir;
  for (const refusal_case& c : kCases) {
    if (c.content.empty()) continue;  // extract is given an open file
    std::FILE* f = std::fopen(make_input(dir, c).string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    core_events events;
    const extract_outcome e = extract_body(
        f, false, [](const std::uint8_t*, std::size_t) { return true; }, events);
    std::fclose(f);
    expect_refusal(e.refused, c);
  }
}

// The count of a directory file as two full readings tell it: the listed headers, then the
// splitter's, each of those compared with the listed ones.
directory_count two_readings(const bytes& input) {
  directory_count out;
  struct place {
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<place> listed;
  pfh_record r;
  {
    const fixtures::unique_file f = fixtures::stream_of(input);
    const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
    while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END) {
      if (r.kind == PFH_RECORD_SKIPPED) {
        out.skipped_bytes += r.length;
        continue;
      }
      ++out.headers;
      if (r.length > PFH_SPLITTER_LONGEST) ++out.long_headers;
      listed.push_back({r.offset, r.length});
    }
  }
  const fixtures::unique_file f = fixtures::stream_of(input);
  const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_AS_SPLITTER);
  pfh::piece_tally pieces;
  while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END) {
    if (r.kind != PFH_RECORD_HEADER) continue;
    bool match = false;
    for (const place& p : listed) match = match || (p.offset == r.offset && p.length == r.length);
    ++(match ? out.splitter.copied : out.splitter.others);
    if (!pieces.names_used_up()) pieces.add(static_cast<long>(r.length));
  }
  out.splitter.known = true;
  out.splitter.pieces = static_cast<unsigned>(pieces.pieces());
  return out;
}

#ifdef __GLIBC__
// A read-only stream over `bytes` that counts the bytes handed out.
struct counted_medium {
  const bytes& content;
  long pos = 0;
  std::uint64_t handed_out = 0;
};

fixtures::unique_file open_counted(counted_medium& m) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    auto* m = static_cast<counted_medium*>(cookie);
    const std::size_t n = std::min(size, m->content.size() - static_cast<std::size_t>(m->pos));
    std::memcpy(buf, m->content.data() + m->pos, n);
    m->pos += static_cast<long>(n);
    m->handed_out += n;
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) {
    auto* m = static_cast<counted_medium*>(cookie);
    const long base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? m->pos
                                           : static_cast<long>(m->content.size());
    *offset = m->pos = static_cast<long>(base + *offset);
    return 0;
  };
  return fixtures::unique_file(fopencookie(&m, "rb", io));
}

TEST(CountDirectoryFile, ReadsTheFileOnceForBothReadersButABlock) {
  // Longer than a block, so that the readers take their bytes across several reads.
  const bytes input = fixtures::concat(
      {fixtures::sample_directory(12000), fixtures::text("junk"), fixtures::sample_directory(3)});
  ASSERT_GT(input.size(), 3 * kBlockSize);
  counted_medium m{input};
  const fixtures::unique_file f = open_counted(m);
  ASSERT_NE(f.get(), nullptr);
  directory_count count;
  ASSERT_FALSE(count_directory_file(f.get(), count));
  // Once, but for the bytes from where the two readings part (the junk) to the end of that
  // block, which the splitter's reading takes again.
  EXPECT_GE(m.handed_out, input.size());
  EXPECT_LE(m.handed_out, input.size() + kBlockSize);
  const directory_count expected = two_readings(input);
  EXPECT_EQ(count.headers, expected.headers);
  EXPECT_EQ(count.skipped_bytes, 4u);
  EXPECT_EQ(count.splitter.copied, expected.splitter.copied);
}
#endif

TEST(CountDirectoryFile, TellsWhatTwoReadingsTell) {
  std::mt19937 rng(11);
  const fixtures::scratch_dir dir;
  for (int round = 0; round < 200; ++round) {
    const bytes input = fixtures::random_directory(rng);
    const fixtures::unique_file f = fixtures::stream_of(input);
    directory_count count;
    ASSERT_FALSE(count_directory_file(f.get(), count)) << "round " << round;
    const directory_count expected = two_readings(input);
    EXPECT_EQ(count.headers, expected.headers) << "round " << round;
    EXPECT_EQ(count.long_headers, expected.long_headers) << "round " << round;
    EXPECT_EQ(count.skipped_bytes, expected.skipped_bytes) << "round " << round;
    EXPECT_TRUE(count.splitter.known) << "round " << round;
    EXPECT_EQ(count.splitter.copied, expected.splitter.copied) << "round " << round;
    EXPECT_EQ(count.splitter.others, expected.splitter.others) << "round " << round;
    EXPECT_EQ(count.splitter.pieces, expected.splitter.pieces) << "round " << round;
  }
}

}  // namespace
