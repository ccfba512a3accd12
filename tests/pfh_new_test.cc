// pfh new: the header it writes from its options and a body, against the library's writer
// and repair.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

namespace {

// One file takes the round trip through three subcommands: new builds it, list --items prints the
// items back, and verify accepts it. The options mix separate values with the joined form
// --keywords=news. The upload time 2038-01-19T03:14:08 is 2^31 seconds, one past the largest
// signed 32-bit number, so times must be handled as unsigned.
TEST(New, WritesAHeaderAndTheBodyThatListAndVerifyAccept) {
  scratch_dir dir;
  write_file(dir / "notes.txt", text("hello, world\n"));
  const result r = run_pfh(
      dir, {"new", "--file-number", "0x42", "--title", "Weekly notes", "--keywords=news",
            "--source", "G4ABC", "--priority", "3", "--create-time", "1980-01-01", "--upload-time",
            "2038-01-19T03:14:08", "--message-type", "B", "notes.txt", "out.pfh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const result listed = run_pfh(dir, {"list", "--items", "out.pfh"});
  EXPECT_EQ(listed.status, 0);
  // These are substrings of the listing, so their order and any other lines do not matter. File
  // number 0x42 comes back in decimal as 66, and name and extension come from splitting notes.txt.
  // The last entry stops before the offset, which leaves the header's length open.
  for (const char* line :
       {"  file number: 66\n", "  file name: notes\n", "  file extension: txt\n",
        "  title: Weekly notes\n", "  keywords: news\n", "  source: G4ABC\n", "  priority: 3\n",
        "  create date: 1980-01-01T00:00:00Z\n", "  upload time: 2038-01-19T03:14:08Z\n",
        "  mbl message type: B\n", "body of 13 bytes at offset "})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  EXPECT_EQ(run_pfh(dir, {"verify", "out.pfh"}).out, "out.pfh: ok\n");
  const bytes out = read_file(dir / "out.pfh");
  // The body must end the file unchanged: "hello, world" and its newline are 13 bytes.
  EXPECT_EQ(bytes(out.end() - 13, out.end()), text("hello, world\n"));
}

TEST(New, FixAfterwardsChangesOnlyTheModificationTime) {
  scratch_dir dir;
  write_file(dir / "body.bin", repeat(0xEE, 3000));
  ASSERT_EQ(run_pfh(dir, {"new", "--title", "t", "body.bin", "out.pfh"}).status, 0);
  const bytes made = read_file(dir / "out.pfh");
  // Set the last-modified time to 1 so that the repair's own time must differ.
  bytes aged = made;
  // Gives the offset of an item's data within the file: the search starts two bytes in, and the
  // added one steps over the item's id byte. Offsets are measured in `made` but also index the
  // copies, which holds only while all of them share one layout; the size check below guards that
  // for the repaired file.
  const auto data_of = [&made](pfh_item_id id) {
    return static_cast<std::size_t>(pfh_find_item(id, made.data() + 2) - made.data()) + 1;
  };
  const std::size_t at = data_of(PFH_ITEM_LAST_MODIFIED);
  // The time is four bytes, least significant first, so 1, 0, 0, 0 stores the value 1.
  aged[at] = 1, aged[at + 1] = aged[at + 2] = aged[at + 3] = 0;
  write_file(dir / "out.pfh", aged);
  ASSERT_EQ(run_pfh(dir, {"fix", "out.pfh"}).status, 0);
  const bytes fixed = read_file(dir / "out.pfh");
  ASSERT_EQ(fixed.size(), made.size());
  // Everything but the time and the header checksum is as new wrote it.
  bytes a = made, b = fixed;
  // Both copies get zeros in the same places, four bytes for the time and two for the checksum, so
  // the comparison that follows covers every other byte of header and body.
  for (std::size_t i = at; i < at + 4; ++i) a[i] = b[i] = 0;
  const std::size_t sum_at = data_of(PFH_ITEM_HEADER_CHECKSUM);
  a[sum_at] = a[sum_at + 1] = b[sum_at] = b[sum_at + 1] = 0;
  EXPECT_EQ(a, b);
}

// The same command runs twice against an existing file, first without --force and then with it.
// The refusal must exit with 1 and leave the old content as it was.
TEST(New, NeverOverwritesWithoutForce) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("new body"));
  write_file(dir / "out.pfh", text("precious"));
  const result refused = run_pfh(dir, {"new", "body.txt", "out.pfh"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pfh new: out.pfh: already exists; give --force to replace it\n");
  EXPECT_EQ(read_file(dir / "out.pfh"), text("precious"));
  const result forced = run_pfh(dir, {"new", "--force", "body.txt", "out.pfh"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(run_pfh(dir, {"verify", "out.pfh"}).status, 0);
  // Two is the body plus the output. The count comes after both the refused and the forced run, so
  // a leftover from either would raise it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file left behind";
}

TEST(New, NumbersAreDecimalUnlessMarkedHexadecimal) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  // Each value would read differently under C's octal rule: 010 would be 8, and 08 would not be a
  // number at all. 4294967295 is 2^32 - 1, the largest 32-bit value. A bare 86400 given as a time
  // is one day in seconds, hence 1970-01-02.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--file-number", "010"}, "  file number: 10\n"},
      {{"--file-number", "0x10"}, "  file number: 16\n"},
      {{"--file-number", "4294967295"}, "  file number: 4294967295\n"},
      {{"--type", "08"}, "  file type: 8\n"},
      {{"--create-time", "2024-02-29T23:59:59"}, "  create date: 2024-02-29T23:59:59Z\n"},
      {{"--create-time", "86400"}, "  create date: 1970-01-02T00:00:00Z\n"},
  };
  // Every case writes the same out.pfh, so --force is needed from the second one on. The value,
  // options[1], labels a failure.
  for (const auto& [options, line] : cases) {
    std::vector<std::string> args{"new", "--force"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"b.txt", "out.pfh"});
    const result r = run_pfh(dir, args);
    ASSERT_EQ(r.status, 0) << options[1] << ": " << r.err;
    const std::string listing = run_pfh(dir, {"list", "--items", "out.pfh"}).out;
    EXPECT_NE(listing.find(line), std::string::npos) << options[1] << "\n" << listing;
  }
}

#if !defined(_WIN32)
TEST(New, ReplacingKeepsTheAccessRights) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  write_file(dir / "out.pfh", text("old"));
  // Owner-only rights are narrower than a new file usually gets, so a replacement that took
  // default rights would show.
  fs::permissions(dir / "out.pfh", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run_pfh(dir, {"new", "--force", "b.txt", "out.pfh"}).status, 0);
  EXPECT_EQ(fs::status(dir / "out.pfh").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(New, MissingBodyCreatesNothing) {
  scratch_dir dir;
  const result r = run_pfh(dir, {"new", "absent.txt", "out.pfh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("absent.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.pfh"));
}

TEST(New, TakesTimesWithOrWithoutAZone) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  // All spellings of one UTC moment must give one number. A date alone means midnight: 1709164800
  // plus 86399 seconds is 1709251199, the 23:59:59 of the same day. The ends of the unsigned
  // 32-bit range, 0 and 4294967295, are both accepted.
  const std::pair<const char*, std::uint32_t> accepted[] = {
      {"2024-02-29T23:59:59", 1709251199},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2024-02-29T23:59:59+00:00", 1709251199},
      {"2024-02-29 23:59:59", 1709251199},
      {"2024-02-29 23:59:59Z", 1709251199},
      {"2024-02-29", 1709164800},
      {"1970-01-01T00:00:00Z", 0},
      {"2106-02-07T06:28:15Z", 4294967295u},
      {"86400", 86400},
  };
  for (const auto& [time, seconds] : accepted) {
    const result r = run_pfh(
        dir, {"new", "--force", "--create-time", time, "--expiry-time", time, "b.txt", "out.pfh"});
    ASSERT_EQ(r.status, 0) << time << ": " << r.err;
    const bytes made = read_file(dir / "out.pfh");
    EXPECT_EQ(number_in(made, PFH_ITEM_CREATE_TIME), seconds) << time;
    EXPECT_EQ(number_in(made, PFH_ITEM_EXPIRY_TIME), seconds) << time;
  }
  // The clock is read before and after the run, so 'now' is checked as a range and a slow run
  // cannot fail the test.
  const std::uint32_t before = pfh_now();
  ASSERT_EQ(run_pfh(dir, {"new", "--force", "--upload-time", "now", "b.txt", "out.pfh"}).status, 0);
  const std::uint32_t now = number_in(read_file(dir / "out.pfh"), PFH_ITEM_UPLOAD_TIME);
  EXPECT_GE(now, before);
  EXPECT_LE(now, pfh_now());

  // Near misses of the accepted forms: a nonzero or negative offset, a zone on a bare date, no
  // seconds, one-digit month, leading space, hour 24, lower-case z, and a sign where a digit
  // belongs.
  const char* const refused[] = {
      "2024-02-29T23:59:59+01:00",
      "2024-02-29T23:59:59-00:00",
      "2024-02-29Z",
      "2024-02-29T23:59",
      "2024-02-29T23:59:59ZZ",
      "2024-2-29",
      " 2024-02-29",
      "2024-02-29T24:00:00",
      "2024-02-29T23:59:59z",
      "2024-02-29T+1:00:00",
      "yesterday",
  };
  for (const char* time : refused) {
    const result r = run_pfh(dir, {"new", "--upload-time", time, "b.txt", "refused.pfh"});
    // A bad option value exits with 2, unlike the 1 for a file that cannot be read or replaced.
    EXPECT_EQ(r.status, 2) << time;
    EXPECT_EQ(r.err, "pfh new: invalid value '" + std::string(time) +
                         "' for --upload-time: a time is 'now', seconds since 1970, YYYY-MM-DD, "
                         "or YYYY-MM-DDTHH:MM:SS (a space may stand for the T) in UTC, "
                         "optionally ending in Z or +00:00\nTry 'pfh new --help'.\n");
  }
  EXPECT_FALSE(fs::exists(dir / "refused.pfh"));
}

// new fills the header itself while it streams the body: the result must be what the library's
// writer and repair make of the same body.
TEST(New, WritesWhatTheLibrarysWriterAndRepairWrite) {
  bytes large(100 * 1000);
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0 but byte
  // 256 is 1. Misplaced blocks of the body would therefore show.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::pair<const char*, bytes> bodies[] = {
      {"empty", {}}, {"one byte", {0xC3}}, {"100 KB", large}};
  // The descriptor takes the addresses of these three, so they must outlive the call to
  // write_header.
  const std::uint32_t expiry = 1893456000;  // 2030-01-01
  const std::uint8_t priority = 2;
  const char message_type = 'B';
  for (const auto& [name, body] : bodies) {
    scratch_dir dir;
    write_file(dir / "body.bin", body);
    const std::uint32_t before = pfh_now();
    const result r = run_pfh(dir, {"new", "--title", "T", "--file-number", "0x42", "--expiry-time",
                                   "2030-01-01", "--priority", "2", "--message-type", "B",
                                   "--upload-time", "2000", "body.bin", "OUT.PFH"});
    const std::uint32_t after = pfh_now();
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const bytes made = read_file(dir / "OUT.PFH");
    // The run's own time is read back from its output and used for the expected file, since the
    // two could not otherwise be compared byte for byte. The bounds above and below make sure it
    // is a real clock reading.
    const std::uint32_t time = number_in(made, PFH_ITEM_LAST_MODIFIED);
    EXPECT_GE(time, before) << name;
    EXPECT_LE(time, after) << name;
    EXPECT_EQ(number_in(made, PFH_ITEM_CREATE_TIME), time) << name << ": one time for both";

    // The fields mirror the command's options; name and extension are what new derives from
    // body.bin.
    pfh_descriptor d = pfh::cleared_descriptor();
    d.file_name = "body";
    d.file_extension = "bin";
    d.title = "T";
    d.file_number = 0x42;
    d.expiry_time = &expiry;
    d.priority = &priority;
    d.mbl_message_type = &message_type;
    d.create_time = time;
    d.upload_time = 2000;
    const fixtures::unique_file f = fixtures::temporary_stream();
    ASSERT_EQ(pfh::write_header(d, f.get()), 0);
    // An empty vector's data() may be null, so the write is skipped for the empty body.
    if (!body.empty()) {
      ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), f.get()), body.size());
    }
    ASSERT_EQ(std::fflush(f.get()), 0);
    // The repair runs after the body is in place and is handed the same time, so that its
    // modification time matches the command's.
    ASSERT_EQ(pfh_fix_header_at(f.get(), time), 0);
    ASSERT_EQ(std::fflush(f.get()), 0);
    std::rewind(f.get());
    // The extra byte lets a longer expected file be noticed: the read would return one byte more
    // than `made` has, instead of being cut to equal length.
    bytes expected(made.size() + 1);
    expected.resize(std::fread(expected.data(), 1, expected.size(), f.get()));
    EXPECT_EQ(made, expected) << name;
  }
}

#if !defined(_WIN32)

// The names in `dir`.
std::set<std::string> names_in(const scratch_dir& dir) {
  return fixtures::names_in(dir.path());
}

TEST(New, FileSizeLimitLeavesNothingBehind) {
  scratch_dir dir;
  write_file(dir / "body.bin", repeat(0xEE, 64 * 1024));
  // sh counts the limit in blocks of 512 bytes, bash of 1024: the body passes it either way.
  const std::string limited = "ulimit -f 20 && " + kPfhWord + " new --title t ";
  const fixtures::process_result fresh =
      fixtures::run_shell(dir.path(), limited + "body.bin OUT.PFH");
  // Status 1 with a message naming the output shows that the failed write was reported as an
  // ordinary error and did not kill the process.
  EXPECT_EQ(fresh.status, 1) << "153 is death by SIGXFSZ";
  EXPECT_NE(fresh.error.find("pfh new: OUT.PFH: "), std::string::npos) << fresh.error;
  EXPECT_EQ(names_in(dir), std::set<std::string>{"body.bin"});

  const bytes old = text("the old file");
  write_file(dir / "OUT.PFH", old);
  const fixtures::process_result forced =
      fixtures::run_shell(dir.path(), limited + "--force body.bin OUT.PFH");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.error.find("pfh new: OUT.PFH: "), std::string::npos) << forced.error;
  // With --force the old file must survive a failed run whole, so it may not be truncated before
  // the new content is complete.
  EXPECT_EQ(read_file(dir / "OUT.PFH"), old);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"OUT.PFH", "body.bin"}));
}
#endif

}  // namespace
