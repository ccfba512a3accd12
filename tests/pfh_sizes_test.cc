// Files larger than a header can describe: its file size item holds 32 bits, so pfh refuses to
// make, verify or repair a file of more than 4294967295 bytes instead of storing a wrapped size.
// Large files are made sparse, never written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "header_file.h"
#include "new_file.h"
#include "run_program.h"

namespace {

// Checks that pfh refuses a file whose size, header included, needs more than 32 bits, at each
// stage where the size can become known. The first tests take the size from the file system, using
// sparse files just past 2^32 - 1, and expect verify, fix and new to fail without altering or
// leaving any file. The remaining tests cover bodies whose size shows only while reading: one
// sends a small body through a pipe, and one calls the copying function directly with a limit
// passed as an argument, so a few blocks are enough to cross it.
constexpr std::uint64_t kLargest = 4294967295;

// The first `count` bytes of a file, which may be too large to read whole.
bytes prefix_of(const fs::path& path, std::size_t count) {
  // A file shorter than count yields just the bytes it has, because gcount gives the number really
  // read and the buffer is cut to it. A comparison with the expected start then fails on length
  // instead of matching zero padding.
  std::ifstream in(path, std::ios::binary);
  bytes out(count);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The refusal, told from the file's size before anything is read

TEST(TooLargeToDescribe, TellsFromTheSizeOnTheFileSystemWhereThe32BitsEnd) {
  struct size_case {
    std::uint64_t size;
    bool too_large;
  };
  // The cases sit on both sides of the boundary. A check made on a size already cut to 32 bits
  // would see 4294967396 as 100 and accept it, which the case of kLargest + 101 catches.
  const size_case cases[] = {
      {0, false},
      {100, false},
      {kLargest - 1, false},
      {kLargest, false},
      {kLargest + 1, true},
      {kLargest + 101, true},  // its low 32 bits say 100
      {std::uint64_t{5} << 30, true},
  };
  scratch_dir dir;
  for (const size_case& c : cases) {
    const fs::path path = dir / "f.pfh";
    fixtures::write_file(path, {});
    // A skip leaves the whole test, so the larger sizes after this one are not tried either.
    if (!fixtures::make_sparse(path, c.size))
      GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
    fixtures::unique_file f(std::fopen(path.string().c_str(), "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(too_large_to_describe(f.get()), c.too_large) << c.size;
    // The position must still be 0, since a caller goes on to read the header from the same
    // stream.
    EXPECT_EQ(std::ftell(f.get()), 0) << "nothing is read";
  }
}

TEST(TooLargeToDescribe, VerifyAndFixRefuseSuchAFileAndLeaveItAlone) {
  // These sizes wrap to 0 and 100 in 32 bits, so a command that compared wrapped values would see
  // a small, plausible file and report something other than the refusal.
  for (const std::uint64_t size : {kLargest + 1, kLargest + 101}) {
    scratch_dir dir;
    const bytes start = concat({stale_header(), fixtures::text("the body")});
    fixtures::write_file(dir / "big.pfh", start);
    if (!fixtures::make_sparse(dir / "big.pfh", size)) GTEST_SKIP() << "no sparse file of " << size;
    // Taken after the file is extended, as extending it changes the time; any later difference
    // comes from the commands under test.
    const auto written = fs::last_write_time(dir / "big.pfh");

    const result verified = run_pfh(dir, {"verify", "big.pfh"});
    EXPECT_EQ(verified.status, 1) << size;
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(verified.err, "pfh verify: big.pfh: larger than a PFH header can describe\n");

    const result json = run_pfh(dir, {"verify", "--format", "json", "big.pfh"});
    EXPECT_EQ(json.status, 1);
    // With the JSON format the refusal is a record on standard output, where the text format above
    // leaves that stream empty and uses standard error.
    EXPECT_EQ(json.out,
              "{\"type\":\"error\",\"file\":\"big.pfh\",\"error\":\"larger than a PFH header "
              "can describe\"}\n");

    for (const bool touch : {false, true}) {
      std::vector<std::string> args{"fix"};
      if (touch) args.push_back("--touch");
      args.push_back("big.pfh");
      const result fixed = run_pfh(dir, args);
      EXPECT_EQ(fixed.status, 1) << size;
      EXPECT_EQ(fixed.out, "");
      EXPECT_EQ(fixed.err,
                "pfh fix: big.pfh: not repaired: larger than a PFH header can describe\n");
    }
    // Content, length and time are compared separately: a repair would alter the header within the
    // prefix, and reading just that prefix avoids loading over 4 GiB.
    EXPECT_EQ(prefix_of(dir / "big.pfh", start.size()), start);
    EXPECT_EQ(fs::file_size(dir / "big.pfh"), size);
    EXPECT_EQ(fs::last_write_time(dir / "big.pfh"), written);
  }
}

TEST(TooLargeToDescribe, NewRefusesABodyThatWouldPassTheLimitAndWritesNothing) {
  scratch_dir dir;
  fixtures::write_file(dir / "body.bin", fixtures::text("small"));
  // Kept apart from the file names so that the trial run and the refused runs share one title, on
  // which the header length depends.
  const std::vector<std::string> options{"new", "--title", "A title"};
  auto args = options;
  args.insert(args.end(), {"body.bin", "small.pfh"});
  ASSERT_EQ(run_pfh(dir, args).status, 0);
  // The same options and name give a header of the same length, whatever the body.
  const std::uint64_t header_size = fs::file_size(dir / "small.pfh") - 5;
  // The trial output has to go, or the directory listing below would find it beside body.bin.
  fs::remove(dir / "small.pfh");

  const std::string refusal =
      "pfh new: body.bin: too large for a PFH header (at most 4294967295 bytes with the "
      "header)\n";
  const bytes old = fixtures::text("the old file");
  // The first size fits in 32 bits by itself and passes the limit by one byte once the header is
  // added: with a header of 100 bytes, 4294967196 + 100 = 4294967296. The second is too large even
  // without a header.
  for (const std::uint64_t body_size : {kLargest - header_size + 1, kLargest + 1}) {
    if (!fixtures::make_sparse(dir / "body.bin", body_size)) GTEST_SKIP() << "no sparse file here";
    for (const bool force : {false, true}) {
      // With --force an existing output may be replaced, so the old content shows whether the
      // refusal came before the replacement.
      if (force) fixtures::write_file(dir / "OUT.PFH", old);
      auto new_args = options;
      if (force) new_args.push_back("--force");
      new_args.insert(new_args.end(), {"body.bin", "OUT.PFH"});
      const result r = run_pfh(dir, new_args);
      EXPECT_EQ(r.status, 1) << body_size;
      EXPECT_EQ(r.err, refusal);
      EXPECT_EQ(r.out, "");
      if (force) {
        EXPECT_EQ(fixtures::read_file(dir / "OUT.PFH"), old);
        // Removed so that the listing expects body.bin alone in both passes, and the next unforced
        // pass starts with no output present.
        fs::remove(dir / "OUT.PFH");
      }
      std::vector<std::string> names;
      // Listing the directory also catches a temporary file under a name this test does not know.
      for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"body.bin"}) << "nothing is left behind";
    }
  }
}

#if !defined(_WIN32)
// A pipe's size is not told before it is read: its body is taken, and counted as it is read.
TEST(TooLargeToDescribe, NewTakesABodyFromAPipe) {
  scratch_dir dir;
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "printf 'a small body' | " + command_runner::kPfhWord +
                                          " new --title t /dev/stdin OUT.PFH");
  EXPECT_EQ(r.status, 0) << r.error;
  const bytes out = fixtures::read_file(dir / "OUT.PFH");
  const bytes body = fixtures::text("a small body");
  // Guards the subtraction below, which would step before the start of the vector if the output
  // were shorter than the body.
  ASSERT_GT(out.size(), body.size());
  EXPECT_EQ(bytes(out.end() - static_cast<long>(body.size()), out.end()), body);
  EXPECT_EQ(run_pfh(dir, {"verify", "OUT.PFH"}).out, "OUT.PFH: ok\n");
}
#endif

// ---------------------------------------------------------------------------------------------
// The refusal while the body is read, for a body whose size is told only by reading it (a pipe):
// the copy of pfh new, under limits small enough to reach.

std::vector<std::uint8_t> new_header() {
  // No body size is given here, so the size item checked later has to be filled in by
  // write_header_and_body.
  pfh_descriptor d = pfh::cleared_descriptor();
  d.file_name = "BODY";
  return pfh::build_header(d);
}

TEST(TooLargeToDescribe, TheCopyRefusesABodyOnceItPassesTheLimit) {
  const std::vector<std::uint8_t> h = new_header();
  ASSERT_FALSE(h.empty());
  // The limits, as room for the body: none, a little, and around the block the copy reads.
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{kBlockSize},
                                   std::uint64_t{kBlockSize + 1}, std::uint64_t{2 * kBlockSize}}) {
    const std::uint64_t largest = h.size() + room;
    // Bodies run from one byte under the room to three blocks over it. With room 0, room - 1 would
    // wrap to a huge unsigned value, so 0 is used instead.
    for (const std::uint64_t body_size :
         {room == 0 ? 0 : room - 1, room, room + 1, room + 1000, room + 3 * kBlockSize}) {
      fixtures::unique_file body = fixtures::temporary_stream();
      const bytes content(body_size, 0x5A);
      if (!content.empty()) {
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), body.get()), content.size());
      }
      // The stream was just written; it must be repositioned before it can be read, and the copy
      // has to start at the first byte.
      std::rewind(body.get());
      fixtures::unique_file out = fixtures::temporary_stream();
      std::string why;
      const bool written = write_header_and_body(out.get(), h, body.get(), "OUT.PFH", "body.bin",
                                                 0x5F000000, largest, why);
      std::fflush(out.get());
      std::fseek(out.get(), 0, SEEK_END);
      const auto out_size = static_cast<std::uint64_t>(std::ftell(out.get()));
      const std::string at = "room " + std::to_string(room) + ", body " + std::to_string(body_size);
      // The limit is inclusive: a body of exactly room bytes makes a file of exactly largest bytes
      // and is accepted.
      if (body_size <= room) {
        EXPECT_TRUE(written) << at << ": " << why;
        EXPECT_EQ(out_size, h.size() + body_size) << at;
        std::rewind(out.get());
        std::uint16_t length = 0;
        const pfh::header stored = pfh::read_leading(out.get(), &length);
        ASSERT_TRUE(stored) << at;
        const auto size_item = pfh::find_item({stored.get(), length}, PFH_ITEM_FILE_SIZE);
        ASSERT_TRUE(size_item);
        EXPECT_EQ(pfh::number(*size_item), h.size() + body_size) << at;
      } else {
        EXPECT_FALSE(written) << at;
        EXPECT_EQ(why, "body.bin: too large for a PFH header (at most " + std::to_string(largest) +
                           " bytes with the header)")
            << at;
        // An upper bound, not an exact size, because blocks that fitted may already have been
        // written before the limit was passed.
        EXPECT_LE(out_size, largest) << at << ": nothing past the limit is written";
        const auto read = static_cast<std::uint64_t>(std::ftell(body.get()));
        // Reading may overshoot by one block at most. For room 1000 the longest body has 1000 + 3
        // * kBlockSize bytes, so a copy that read to the end before refusing would stand two
        // blocks past this bound.
        EXPECT_LE(read, room + kBlockSize) << at << ": the body is not read to its end";
      }
    }
  }
}

}  // namespace
