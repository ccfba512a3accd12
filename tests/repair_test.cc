#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"
#include "repair_model.h"

using fixtures::bytes;
using fixtures::concat;
using fixtures::header_from;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::padded_header;
using fixtures::repeat;
using fixtures::text;

namespace {

using model::data_at;
using model::kAbsent;
using model::sum;

std::uint32_t le_at(const bytes& b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

// A body whose bytes run through all values, high ones included, so that its sum wraps soon.
bytes body(std::size_t n) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return out;
}

// Data widths of the five items the repair fills; kAbsent leaves the item out. Stale values in
// them show that the repair overwrites them.
struct shape {
  std::size_t size = 4, modified = 4, body_sum = 2, header_sum = 2, offset = 2;
};

std::vector<bytes> repair_items(const shape& s = {}) {
  std::vector<bytes> items{item(0x01, le32(0x1234)), item(0x02, text("REPORT  "))};
  const auto add = [&](pfh_item_id id, std::size_t width) {
    if (width != kAbsent) items.push_back(item(id, repeat(0xC7, width)));
  };
  add(0x04, s.size);
  items.push_back(item(0x05, le32(111)));
  add(0x06, s.modified);
  add(0x09, s.body_sum);
  add(0x0A, s.header_sum);
  add(0x0B, s.offset);
  items.push_back(item(0x22, text("Title \xE9\xFF")));
  return items;
}

bytes repair_header(const shape& s = {}) {
  return header_from(repair_items(s));
}

// Filler items that bring a header built from `items` to exactly `length` bytes.

struct outcome {
  std::int16_t status;
  bytes after;
  long position;
};

// Repairs a scratch file holding `content`, opened for reading and writing.
outcome repair_file(const bytes& content, std::uint32_t now) {
  fixtures::scratch_dir dir;
  const auto path = dir / "FILE.BIN";
  fixtures::write_file(path, content);
  fixtures::unique_file f(std::fopen(path.string().c_str(), "r+b"));
  if (!f) throw std::runtime_error("cannot open the scratch file");
  const std::int16_t status = pfh_fix_header_at(f.get(), now);
  const long position = std::ftell(f.get());
  f.reset();
  return {status, fixtures::read_file(path), position};
}

// Checks a successful repair against values computed from the file's own bytes: every byte but
// the data of the five items is as before, and those hold the size, the time, the offset and the
// two sums.
void expect_repaired(const bytes& before, const bytes& after, std::size_t offset,
                     std::uint32_t now) {
  ASSERT_EQ(after.size(), before.size());
  const std::size_t size_at = data_at(after, 0x04), modified_at = data_at(after, 0x06),
                    body_at = data_at(after, 0x09), header_at = data_at(after, 0x0A),
                    offset_at = data_at(after, 0x0B);
  EXPECT_EQ(le_at(after, size_at, 4), after.size());
  EXPECT_EQ(le_at(after, modified_at, 4), now);
  EXPECT_EQ(le_at(after, offset_at, 2), offset);
  EXPECT_EQ(le_at(after, body_at, 2), sum(after, offset, after.size()));
  bytes zeroed(after.begin(), after.begin() + static_cast<long>(offset));
  zeroed[header_at] = zeroed[header_at + 1] = 0;
  EXPECT_EQ(le_at(after, header_at, 2), sum(zeroed, 0, offset));

  bytes masked = after;
  for (const auto& [at, width] :
       {std::pair{size_at, 4}, {modified_at, 4}, {body_at, 2}, {header_at, 2}, {offset_at, 2}})
    for (int i = 0; i < width; ++i) masked[at + i] = before[at + i];
  EXPECT_EQ(masked, before) << "bytes outside the five items changed";
}

constexpr std::uint32_t kNow = 0x5F5E1234;

TEST(FixHeader, FileThatIsOnlyAHeader) {
  const bytes content = repair_header();
  const outcome r = repair_file(content, kNow);
  ASSERT_EQ(r.status, 0);
  expect_repaired(content, r.after, content.size(), kNow);
  EXPECT_EQ(le_at(r.after, data_at(r.after, 0x09), 2), 0u);
  EXPECT_EQ(le_at(r.after, data_at(r.after, 0x04), 4), content.size());
  EXPECT_EQ(le_at(r.after, data_at(r.after, 0x0B), 2), content.size());
  EXPECT_EQ(r.position, long(content.size()));
}

TEST(FixHeader, HeaderWithBodiesAroundTheChunkSize) {
  const bytes h = repair_header();
  for (const std::size_t n : {1, 1007, 1008, 1009, 2016, 5000}) {
    const bytes content = concat({h, body(n)});
    const outcome r = repair_file(content, kNow);
    ASSERT_EQ(r.status, 0) << n;
    expect_repaired(content, r.after, h.size(), kNow);
    EXPECT_EQ(r.position, long(h.size())) << "just after the written header";
  }
}

TEST(FixHeader, TheBodySumWrapsAtSixteenBits) {
  const bytes h = repair_header();
  const bytes content = concat({h, repeat(0xFF, 300)});  // 76500 wraps to 10964
  const outcome r = repair_file(content, kNow);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(le_at(r.after, data_at(r.after, 0x09), 2), 76500u % 65536u);
}

TEST(FixHeader, RunningTwiceChangesOnlyTheTimeAndTheHeaderChecksum) {
  fixtures::scratch_dir dir;
  const auto path = dir / "FILE.BIN";
  const bytes h = repair_header();
  fixtures::write_file(path, concat({h, body(3000)}));
  fixtures::unique_file f(std::fopen(path.string().c_str(), "r+b"));
  ASSERT_TRUE(f);
  ASSERT_EQ(pfh_fix_header_at(f.get(), 1000), 0);
  std::fflush(f.get());
  const bytes first = fixtures::read_file(path);
  ASSERT_EQ(pfh_fix_header_at(f.get(), 2000), 0);  // on the same stream, right after the first
  std::fflush(f.get());
  const bytes second = fixtures::read_file(path);
  expect_repaired(first, second, h.size(), 2000);

  bytes masked = second;
  for (const pfh_item_id id : {0x06, 0x0A}) {
    const std::size_t at = data_at(second, id);
    for (std::size_t i = 0; i < (id == 0x06 ? 4u : 2u); ++i) masked[at + i] = first[at + i];
  }
  EXPECT_EQ(masked, first);
  EXPECT_NE(second, first);

  ASSERT_EQ(pfh_fix_header_at(f.get(), 1000), 0);
  f.reset();
  EXPECT_EQ(fixtures::read_file(path), first) << "the same time gives the same file";
}

// Headers whose items cannot take the values: the failed updates' statuses add up, nothing is
// written and the stream is left at end of file.
TEST(FixHeader, FailedUpdatesAddUpAndWriteNothing) {
  const struct {
    const char* name;
    shape s;
    std::int16_t status;
  } cases[] = {
      {"file size of 2 bytes", {.size = 2}, -2},
      {"no file size and no last modified", {.size = kAbsent, .modified = kAbsent}, -2},
      {"no header checksum: both of its updates fail", {.header_sum = kAbsent}, -2},
      {"header checksum of one byte", {.header_sum = 1}, -4},
      {"no body offset", {.offset = kAbsent}, -1},
      {"no body checksum", {.body_sum = kAbsent}, -1},
      {"last modified of 3 bytes and body offset of 1", {.modified = 3, .offset = 1}, -4},
      {"none of the five", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}, -6},
      {"all five too short", {3, 3, 1, 1, 1}, -12},
  };
  for (const auto& c : cases) {
    const bytes content = concat({repair_header(c.s), body(700)});
    const outcome r = repair_file(content, kNow);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.after, content) << c.name;
    EXPECT_EQ(r.position, long(content.size())) << c.name;
  }
}

TEST(FixHeader, LongerItemsTakeTheValueInTheirFirstBytes) {
  const bytes content = concat({repair_header({6, 5, 3, 4, 9}), body(50)});
  const outcome r = repair_file(content, kNow);
  ASSERT_EQ(r.status, 0);
  expect_repaired(content, r.after, content.size() - 50, kNow);
}

TEST(FixHeader, RefusesAFileWithoutAReadableHeader) {
  const bytes h = repair_header();
  bytes no_magic = concat({h, body(100)});
  no_magic[1] = 0x54;
  const bytes unterminated{0xAA, 0x55, 0x04, 0x00, 0x04, 1, 2, 3, 4};
  for (const bytes& content : {bytes{}, bytes{0xAA}, no_magic, unterminated}) {
    const outcome r = repair_file(content, kNow);
    EXPECT_EQ(r.status, -1) << content.size() << " bytes";
    EXPECT_EQ(r.after, content);
  }
}

TEST(FixHeader, AnIdZeroItemWithDataEndsTheHeader) {
  std::vector<bytes> items = repair_items();
  const std::size_t offset = [&] {
    std::size_t at = 2;
    for (const bytes& i : items) at += i.size();
    return at + 3;  // just past the id-0 item's length byte
  }();
  items.push_back(item(0x00, {1, 2, 3}));
  items.push_back(item(0x23, text("keywords behind it")));
  const bytes h = header_from(items);
  const bytes content = concat({h, body(1500)});
  const outcome r = repair_file(content, kNow);
  ASSERT_EQ(r.status, 0);
  // The rest of the header, its terminator and the body are summed as the body.
  expect_repaired(content, r.after, offset, kNow);
  EXPECT_EQ(r.position, long(offset));
}

TEST(FixHeader, ItemsBehindAnEarlyIdZeroItemAreNotFound) {
  std::vector<bytes> items = repair_items({.header_sum = kAbsent});
  items.push_back(item(0x00, {1}));
  items.push_back(item(0x0A, le16(0)));
  const bytes content = concat({header_from(items), body(10)});
  const outcome r = repair_file(content, kNow);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.after, content);
}

// The body offset is a 16-bit signed number: a header that ends at 32768 or later is refused.
TEST(FixHeader, RefusesAHeaderTooLongForTheBodyOffset) {
  for (const std::size_t length : {32768, 40000}) {
    const bytes content = concat({padded_header(repair_items(), length), body(20)});
    const outcome r = repair_file(content, kNow);
    EXPECT_EQ(r.status, -1) << length;
    EXPECT_EQ(r.after, content) << length;
  }
  const bytes longest = concat({padded_header(repair_items(), 32767), body(20)});
  const outcome r = repair_file(longest, kNow);
  ASSERT_EQ(r.status, 0);
  expect_repaired(longest, r.after, 32767, kNow);
}

// What the repair takes for the header ends at the id-0 item, well before 32768.
TEST(FixHeader, ALongHeaderEndedEarlyByAnIdZeroItemIsRepaired) {
  std::vector<bytes> items = repair_items();
  std::size_t offset = 2;
  for (const bytes& i : items) offset += i.size();
  offset += 3;
  items.push_back(item(0x00, {1, 2, 3}));
  const bytes content = concat({padded_header(items, 33000), body(5)});
  const outcome r = repair_file(content, kNow);
  ASSERT_EQ(r.status, 0);
  expect_repaired(content, r.after, offset, kNow);
}

TEST(FixHeader, TheSystemClockVariantStoresTheCurrentTime) {
  const auto system_before = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t before = pfh_now();
  const outcome r = [&] {
    fixtures::scratch_dir dir;
    const auto path = dir / "FILE.BIN";
    fixtures::write_file(path, repair_header());
    fixtures::unique_file f(std::fopen(path.string().c_str(), "r+b"));
    const std::int16_t status = pfh_fix_header(f.get());
    f.reset();
    return outcome{status, fixtures::read_file(path), 0};
  }();
  const std::uint32_t after = pfh_now();
  ASSERT_EQ(r.status, 0);
  const std::uint32_t stored = le_at(r.after, data_at(r.after, 0x06), 4);
  EXPECT_LE(before, stored);
  EXPECT_LE(stored, after);
  // Seconds since 1970 UTC, as the C library tells them between the same moments; its clock may
  // be a tick behind.
  const auto system_after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_LE(system_before, before + 1);
  EXPECT_LE(after, system_after + 1);
}

TEST(FixHeader, NoStream) {
  EXPECT_EQ(pfh_fix_header_at(nullptr, kNow), -1);
}

// ---------------------------------------------------------------------------------------------
// A stream whose reads fail from a given offset on, with no end of file in sight.

#ifdef __GLIBC__
struct failing_file {
  bytes content;
  long fail_from;
  long pos = 0;
  int writes = 0;
  // Faults of the write-back: writes fail once this many bytes have been taken (-1: never), and
  // seeks fail once a read has met the end of the file.
  long write_room = -1;
  bool seeks_fail_after_end = false;
  bool at_end = false;
};

ssize_t failing_read(void* cookie, char* buf, std::size_t size) {
  auto* f = static_cast<failing_file*>(cookie);
  if (f->pos >= f->fail_from) {
    errno = EIO;
    return -1;
  }
  const long end = std::min<long>(f->fail_from, static_cast<long>(f->content.size()));
  const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(end - f->pos));
  std::memcpy(buf, f->content.data() + f->pos, n);
  f->pos += static_cast<long>(n);
  if (n == 0) f->at_end = true;
  return static_cast<ssize_t>(n);
}

ssize_t failing_write(void* cookie, const char* buf, std::size_t size) {
  auto* f = static_cast<failing_file*>(cookie);
  ++f->writes;
  if (f->write_room == 0) {
    errno = EIO;
    return -1;
  }
  if (f->write_room > 0 && static_cast<long>(size) > f->write_room) size = f->write_room;
  if (f->write_room > 0) f->write_room -= static_cast<long>(size);
  if (f->content.size() < f->pos + size) f->content.resize(f->pos + size);
  std::memcpy(f->content.data() + f->pos, buf, size);
  f->pos += static_cast<long>(size);
  return static_cast<ssize_t>(size);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<failing_file*>(cookie);
  if (f->seeks_fail_after_end && f->at_end) {
    errno = EIO;
    return -1;
  }
  const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : long(f->content.size());
  if (base + *offset < 0) return -1;
  f->pos = static_cast<long>(base + *offset);
  *offset = f->pos;
  return 0;
}

std::int16_t repair_failing(failing_file& file, bool unbuffered = false) {
  FILE* s = fopencookie(&file, "r+", {failing_read, failing_write, failing_seek, nullptr});
  if (s == nullptr) throw std::runtime_error("fopencookie failed");
  if (unbuffered) std::setvbuf(s, nullptr, _IONBF, 0);
  const std::int16_t status = pfh_fix_header_at(s, kNow);
  std::fclose(s);
  return status;
}

// The first read of the body is cut short so that the reads after it end on multiples of the
// work size; the sum and the end of file come out the same for every body offset, on either side
// of those multiples, and every work size, down to a single byte.
TEST(BodyChecksum, TheSumIsTheSameForEveryBodyOffsetAndWorkSize) {
  const bytes content = body(1000);
  for (const std::size_t work_size : {1, 7, 64, 999, 1000, 1001, 4096}) {
    for (const long offset : {0L, 1L, 6L, 7L, 8L, 63L, 64L, 65L, 130L, 998L, 999L, 1000L}) {
      failing_file file{content, static_cast<long>(content.size()) + 1};
      FILE* s = fopencookie(&file, "r", {failing_read, nullptr, failing_seek, nullptr});
      ASSERT_NE(s, nullptr);
      std::vector<std::uint8_t> work(work_size);
      std::uint16_t got = 0;
      EXPECT_EQ(pfh_body_checksum(s, offset, work.data(), work.size(), &got), 0)
          << "work " << work_size << ", offset " << offset;
      EXPECT_TRUE(std::feof(s)) << "work " << work_size << ", offset " << offset;
      std::fclose(s);
      EXPECT_EQ(got, sum(content, static_cast<std::size_t>(offset), content.size()))
          << "work " << work_size << ", offset " << offset;
    }
  }
}

TEST(FixHeader, ABodyReadThatFailsEndsTheRepairWithoutWriting) {
  const bytes h = repair_header();
  const bytes content = concat({h, body(5000)});
  for (const std::size_t fail_at : {h.size(), h.size() + 100, h.size() + 3000}) {
    failing_file file{content, static_cast<long>(fail_at)};
    EXPECT_EQ(repair_failing(file), -1) << fail_at;
    EXPECT_EQ(file.writes, 0) << fail_at;
    EXPECT_EQ(file.content, content) << fail_at;
  }
  // The same stream without the failure is repaired: the failure alone made the difference.
  failing_file sound{content, static_cast<long>(content.size()) + 1};
  EXPECT_EQ(repair_failing(sound), 0);
  expect_repaired(content, sound.content, h.size(), kNow);
}

// A write-back that fails is reported, never taken for a repair; the header may be partly
// written, the body never.
TEST(FixHeader, AWriteBackThatFailsGivesMinusOneAndLeavesTheBodyAlone) {
  const bytes small = repair_header();
  // Larger than the stream's buffer, so that even a buffered write reaches the medium at once.
  const bytes large = padded_header(repair_items(), 20000);
  const struct {
    const char* name;
    const bytes& header;
    long write_room;
    bool seeks_fail;
    bool unbuffered;
  } cases[] = {
      {"every write fails", small, 0, false, true},
      {"the medium takes 10 bytes, then fails", small, 10, false, true},
      {"a header larger than the buffer, every write fails", large, 0, false, false},
      {"a header larger than the buffer, 9000 bytes taken", large, 9000, false, false},
      {"the seek back to the start fails", small, -1, true, true},
  };
  for (const auto& c : cases) {
    const bytes content = concat({c.header, body(3000)});
    failing_file file{content, static_cast<long>(content.size()) + 1};
    file.write_room = c.write_room;
    file.seeks_fail_after_end = c.seeks_fail;
    EXPECT_EQ(repair_failing(file, c.unbuffered), -1) << c.name;
    ASSERT_EQ(file.content.size(), content.size()) << c.name;
    EXPECT_TRUE(std::equal(content.begin() + long(c.header.size()), content.end(),
                           file.content.begin() + long(c.header.size())))
        << c.name << ": the body is never touched";
    if (c.seeks_fail) {
      EXPECT_EQ(file.writes, 0) << c.name;
      EXPECT_EQ(file.content, content) << c.name;
    }

    // The same medium without the fault is repaired: the fault alone made the difference.
    failing_file sound{content, static_cast<long>(content.size()) + 1};
    EXPECT_EQ(repair_failing(sound, c.unbuffered), 0) << c.name;
    expect_repaired(content, sound.content, c.header.size(), kNow);
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The computation shared with a check of a file's header

// The checksum adds 32 bytes a step in rounds of 128 steps (or, built with PFH_PLAIN_CHECKSUM,
// a byte at a time); a byte-by-byte sum is its model. All-0xFF runs are the most its lanes must
// hold; odd starts and lengths leave bytes before and after the steps and the rounds.
TEST(Checksum, IsTheSixteenBitSumOfTheBytes) {
  std::mt19937 rng(7);
  bytes all_ff(10000, 0xFF);
  bytes random(10000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  for (const bytes* content : {&all_ff, &random}) {
    for (const std::size_t start : {0, 1, 3, 7}) {
      for (const std::size_t count :
           {0,    1,    7,    8,    9,    31,   32,   33,   63,   64,   1023,
            1024, 1025, 2049, 4000, 4095, 4096, 4097, 8191, 8192, 8193, 9990}) {
        std::uint16_t expected = 0;
        for (std::size_t i = start; i < start + count; ++i)
          expected = static_cast<std::uint16_t>(expected + (*content)[i]);
        EXPECT_EQ(pfh_checksum(content->data() + start, count), expected)
            << "start " << start << ", " << count << " bytes";
      }
    }
  }
}

TEST(MeasureFile, AgreesWithWhatTheRepairStored) {
  const bytes h = repair_header();
  const outcome r = repair_file(concat({h, body(2500)}), kNow);
  ASSERT_EQ(r.status, 0);
  auto f = fixtures::stream_of(r.after);
  pfh::header read = pfh::read_leading(f.get());
  ASSERT_TRUE(read);
  std::uint8_t work[1024];
  pfh_file_values v{};
  ASSERT_EQ(pfh_measure_file(f.get(), read.get(), work, sizeof work, &v), 0);
  EXPECT_EQ(v.file_size, r.after.size());
  EXPECT_EQ(v.body_offset, h.size());
  EXPECT_EQ(v.body_checksum, le_at(r.after, data_at(r.after, 0x09), 2));
  EXPECT_EQ(pfh_header_checksum(read.get(), v.body_offset),
            le_at(r.after, data_at(r.after, 0x0A), 2));
  EXPECT_EQ(pfh_checksum(r.after.data() + h.size(), r.after.size() - h.size()), v.body_checksum);
  EXPECT_EQ(pfh_body_offset(read.get()), h.size());
}

TEST(MeasureFile, ASmallWorkBufferGivesTheSameSumAndNoneIsRefused) {
  const bytes content = concat({repair_header(), body(777)});
  auto f = fixtures::stream_of(content);
  pfh::header read = pfh::read_leading(f.get());
  ASSERT_TRUE(read);
  std::uint8_t work[7];
  pfh_file_values v{};
  ASSERT_EQ(pfh_measure_file(f.get(), read.get(), work, sizeof work, &v), 0);
  EXPECT_EQ(v.body_checksum, sum(content, content.size() - 777, content.size()));
  std::uint16_t untouched = 0xBEEF;
  EXPECT_EQ(pfh_body_checksum(f.get(), 0, nullptr, 0, &untouched), -1);
  EXPECT_EQ(untouched, 0xBEEF);
}

// ---------------------------------------------------------------------------------------------
// files larger than a header can describe

// A scratch file of `size` bytes starting with `header`, the rest a hole that takes no space.
struct sparse_file {
  fixtures::scratch_dir dir;
  std::filesystem::path path;
  sparse_file(const bytes& header, std::uint64_t size) : path(dir / "LARGE.PFH") {
    fixtures::write_file(path, header);
    if (!fixtures::make_sparse(path, size))
      throw std::runtime_error("cannot make a sparse file of " + std::to_string(size) + " bytes");
  }
  fixtures::unique_file open(const char* mode) const {
    return fixtures::unique_file(std::fopen(path.string().c_str(), mode));
  }
};

TEST(LargeFile, ASizeThatTheSizeItemCannotHoldIsRefusedBeforeTheBodyIsRead) {
  const bytes h = repair_header();
  for (const std::uint64_t size : {0x100000000ull, 0x100000001ull, 0x180000000ull}) {
    const sparse_file file(h, size);
    auto f = file.open("r+b");
    ASSERT_TRUE(f);
    std::uint8_t work[1024];
    pfh_file_values v{1, 2, 3};
    EXPECT_EQ(pfh_measure_file(f.get(), h.data(), work, sizeof work, &v), PFH_ERR_FILE_TOO_LARGE);
    EXPECT_EQ(v.file_size, 1u);
    pfh_repair_report report;
    EXPECT_EQ(pfh_repair_file(f.get(), 5, &report), PFH_ERR_FILE_TOO_LARGE) << size;
    EXPECT_EQ(pfh_fix_header_at(f.get(), 5), -1) << size;
    EXPECT_EQ(pfh_fix_header(f.get()), -1) << size;
    f.reset();
    EXPECT_EQ(std::filesystem::file_size(file.path), size);
    fixtures::unique_file again = file.open("rb");
    bytes start(h.size());
    ASSERT_EQ(std::fread(start.data(), 1, start.size(), again.get()), start.size());
    EXPECT_EQ(start, h) << "the header was written";
  }
  EXPECT_STREQ(pfh_status_text(PFH_ERR_FILE_TOO_LARGE), "larger than a PFH header can describe");
}

// The largest file the size item can hold is measured whole: past 2^31 bytes, where a 32-bit
// position would have failed or wrapped.
TEST(LargeFile, TheLargestDescribableFileIsMeasured) {
  const bytes h = repair_header();
  const sparse_file file(h, 0xFFFFFFFFull);
  const auto f = file.open("rb");
  ASSERT_TRUE(f);
  std::vector<std::uint8_t> work(1 << 20);
  pfh_file_values v{};
  ASSERT_EQ(pfh_measure_file(f.get(), h.data(), work.data(), work.size(), &v), 0);
  EXPECT_EQ(v.file_size, 0xFFFFFFFFu);
  EXPECT_EQ(v.body_offset, h.size());
  EXPECT_EQ(v.body_checksum, 0);  // the body is a hole of zero bytes
}

// ---------------------------------------------------------------------------------------------
// A slow, literal model of the repair on the file's bytes, compared on random files.

bytes random_file(std::mt19937& rng) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<bytes> items;
  for (const pfh_item_id id : {0x04, 0x06, 0x09, 0x0A, 0x0B}) {
    const int roll = pick(20);
    if (roll == 0) continue;  // absent
    const std::size_t width = id == 0x04 || id == 0x06 ? 4 : 2;
    const std::size_t n = roll == 1 ? width - 1 : roll == 2 ? width + pick(4) : width;
    bytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    items.push_back(item(id, data));
  }
  for (int i = pick(6); i > 0; --i) {
    bytes data(pick(40));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const pfh_item_id ids[] = {0x01, 0x22, 0x7F, 0x0A, 0x04};  // some ids again, as duplicates
    items.push_back(item(ids[pick(5)], data));
  }
  std::shuffle(items.begin(), items.end(), rng);
  if (pick(6) == 0)
    items.insert(items.begin() + pick(static_cast<int>(items.size()) + 1),
                 item(0x00, bytes(1 + pick(4), 0x11)));
  bytes h = header_from(items);
  if (pick(10) == 0) h = padded_header(items, 32760 + pick(16));
  bytes file = concat({h, body(pick(4) == 0 ? 0 : pick(4000))});
  if (pick(25) == 0) file[pick(2)] ^= 0x01;
  if (pick(25) == 0) file.resize(pick(static_cast<int>(h.size())));
  return file;
}

TEST(FixHeader, AgreesWithTheLiteralModel) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 400; ++round) {
    const bytes file = random_file(rng);
    const std::uint32_t now = static_cast<std::uint32_t>(rng());
    auto f = fixtures::stream_of(file);
    const std::int16_t status = pfh_fix_header_at(f.get(), now);
    const long position = std::ftell(f.get());
    bytes after(file.size());
    std::fseek(f.get(), 0, SEEK_SET);
    ASSERT_EQ(std::fread(after.data(), 1, after.size(), f.get()), after.size());
    const model::repair_result m = model::fix(file, now);
    ASSERT_EQ(status, m.status) << "round " << round;
    ASSERT_EQ(after, m.after) << "round " << round;
    if (m.position >= 0) {
      ASSERT_EQ(position, m.position) << "round " << round;
    }
  }
}

}  // namespace

// Callers diagnose a header that cannot be repaired with this table, so it must name exactly the
// items and widths the repair needs.
TEST(RepairItems, NameTheItemsAndWidthsTheRepairNeeds) {
  ASSERT_EQ(repair_file(concat({repair_header(), body(10)}), kNow).status, 0);
  std::size_t seen = 0;
  for (const pfh_repair_item& needed : pfh_repair_items) {
    shape s;
    std::size_t* width = needed.id == 0x04   ? &s.size
                         : needed.id == 0x06 ? &s.modified
                         : needed.id == 0x09 ? &s.body_sum
                         : needed.id == 0x0A ? &s.header_sum
                         : needed.id == 0x0B ? &s.offset
                                             : nullptr;
    ASSERT_NE(width, nullptr) << "item " << needed.id;
    EXPECT_EQ(*width, needed.width) << "item " << needed.id;
    *width = needed.width - 1u;
    const int updates = needed.id == 0x0A ? 2 : 1;  // the header checksum is stored twice
    EXPECT_EQ(repair_file(concat({repair_header(s), body(10)}), kNow).status, -2 * updates)
        << "item " << needed.id;
    ++seen;
  }
  EXPECT_EQ(seen, 5u);
}
