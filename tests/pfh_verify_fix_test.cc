// pfh verify and pfh fix: what each says about a file's size and sums, what fix changes and
// what it leaves alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

TEST(Fix, RepairsAGoodFileSoThatVerifyAgrees) {
  scratch_dir dir;
  const bytes h = repairable_header();
  write_file(dir / "a.pfh", concat({h, text("the body")}));
  // The file has to disagree at first, or the agreement after the repair would prove nothing.
  EXPECT_EQ(run_pfh(dir, {"verify", "a.pfh"}).status, 1);
  const result r = run_pfh(dir, {"fix", "a.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the start is compared, because the rest names the time of the repair, which changes from
  // run to run.
  EXPECT_EQ(r.out.rfind("a.pfh: repaired: ", 0), 0u) << r.out;
  const bytes after = read_file(dir / "a.pfh");
  // "the body" has 8 bytes. The repair fills in values in place, so neither the header nor the
  // body may change its length.
  EXPECT_EQ(after.size(), h.size() + 8);
  EXPECT_EQ(bytes(after.begin() + h.size(), after.end()), text("the body"));
  const result v = run_pfh(dir, {"verify", "a.pfh"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "a.pfh: ok\n");
}

TEST(Fix, NamesWhatIsMissingAndLeavesTheFileAlone) {
  scratch_dir dir;
  // Item 0x04 is there with 2 bytes instead of 4, and 0x06, 0x0b and 0x09 are absent. One run must
  // name all four obstacles in a single message, so that the user need not find them one at a
  // time.
  const bytes lacking = concat(
      {header({item(0x01, le32(1)), item(0x04, le16(0)), item(0x0A, le16(0))}), text("body")});
  const bytes plain = text("not a header at all");
  write_file(dir / "lacking.pfh", lacking);
  write_file(dir / "plain.txt", plain);
  write_file(dir / "good.pfh", repairable_header());
  // The good file comes last to show that earlier failures do not stop the run. The status stays 1
  // although the last file was repaired.
  const result r = run_pfh(dir, {"fix", "lacking.pfh", "plain.txt", "good.pfh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("good.pfh: repaired: ", 0), 0u) << r.out;
  EXPECT_EQ(r.err,
            "pfh fix: lacking.pfh: not repaired: file size (0x04) has 2 bytes, needs 4; no last "
            "modified (0x06) item; no body offset (0x0b) item; no body checksum (0x09) item\n"
            "pfh fix: plain.txt: not repaired: no PFH header at the start\n");
  // Nothing may be written in part: a file that lacks one item keeps its other items as they were,
  // too.
  EXPECT_EQ(read_file(dir / "lacking.pfh"), lacking);
  EXPECT_EQ(read_file(dir / "plain.txt"), plain);
}

TEST(Verify, NamesEachItemThatDisagrees) {
  scratch_dir dir;
  write_file(dir / "a.pfh", concat({repairable_header(), text("the body")}));
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");

  bytes changed = good;
  // The last body byte goes from 'y' to 'z', so the body sum grows by one while the size stays the
  // same. The header is untouched, so its checksum must not be reported.
  changed.back() = static_cast<std::uint8_t>(changed.back() + 1);
  write_file(dir / "changed.pfh", changed);
  bytes longer = good;
  longer.push_back(0);  // adds nothing to the sum, only to the size
  write_file(dir / "longer.pfh", longer);

  const result r = run_pfh(dir, {"verify", "a.pfh", "changed.pfh", "longer.pfh"});
  EXPECT_EQ(r.status, 1);
  // The body checksum is the sum of the body's bytes modulo 65536. For "the body" that is 783, or
  // 0x030f, so changed.pfh has an actual sum of 0x0310.
  const std::uint16_t sum = [&] {
    std::uint16_t s = 0;
    for (std::uint8_t b : text("the body")) s = static_cast<std::uint16_t>(s + b);
    return s;
  }();
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "a.pfh: ok\n"
                "changed.pfh: body checksum (0x09): stored 0x%04x, actual 0x%04x\n"
                "longer.pfh: file size (0x04): stored %zu, actual %zu\n",
                unsigned{sum}, unsigned(sum + 1) & 0xFFFF, good.size(), good.size() + 1);
  // Disagreements are results and go to standard output; standard error is for files that could
  // not be checked at all.
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(read_file(dir / "changed.pfh"), changed) << "verify changes nothing";
}

TEST(Verify, FileWithoutHeaderFails) {
  scratch_dir dir;
  write_file(dir / "plain.txt", text("no header"));
  const result r = run_pfh(dir, {"verify", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Without a header there are no stored values to compare, so this is an error and not a
  // disagreement, though both give status 1.
  EXPECT_EQ(r.err, "pfh verify: plain.txt: no PFH header at the start\n");
}

TEST(Verify, JsonLinesGiveEachFilesOutcome) {
  scratch_dir dir;
  write_file(dir / "a.pfh", concat({repairable_header(), text("the body")}));
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  bytes changed = read_file(dir / "a.pfh");
  changed.back() = static_cast<std::uint8_t>(changed.back() + 1);
  write_file(dir / "changed.pfh", changed);
  write_file(dir / "plain.txt", text("no header"));
  // One file for each outcome: agreeing, disagreeing and not checkable. The objects must come in
  // the order of the arguments.
  const result r =
      run_pfh(dir, {"verify", "--format", "json", "a.pfh", "changed.pfh", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  // The JSON error object does not replace the message: the failure is told on both streams.
  EXPECT_EQ(r.err, "pfh verify: plain.txt: no PFH header at the start\n");
  const std::vector<json> objects = json_lines(r.out);
  // Fatal on failure, since the checks below index the three objects.
  ASSERT_EQ(objects.size(), 3u) << r.out;

  EXPECT_EQ(objects[0]["type"].string(), "verify");
  EXPECT_EQ(objects[0]["file"].string(), "a.pfh");
  EXPECT_TRUE(objects[0]["ok"].truth);
  EXPECT_TRUE(objects[0]["differing"].members.empty());

  EXPECT_EQ(objects[1]["type"].string(), "verify");
  EXPECT_EQ(objects[1]["file"].string(), "changed.pfh");
  // The kind is checked first, so that a value of another kind cannot pass for false.
  EXPECT_EQ(objects[1]["ok"].kind, json::type::boolean);
  EXPECT_FALSE(objects[1]["ok"].truth);
  // Exactly one entry: size, body offset and header checksum still agree and must be left out.
  ASSERT_EQ(objects[1]["differing"].members.size(), 1u);
  const json& differs = objects[1]["differing"]["body_checksum"];
  std::uint16_t sum = 0;
  for (std::uint8_t b : text("the body")) sum = static_cast<std::uint16_t>(sum + b);
  // In JSON the sums are plain numbers, here 783 and 784, not the hexadecimal text of the other
  // format.
  EXPECT_EQ(differs["stored"].integer(), sum);
  EXPECT_EQ(differs["actual"].integer(), (sum + 1u) & 0xFFFFu);

  EXPECT_EQ(objects[2]["type"].string(), "error");
  EXPECT_EQ(objects[2]["file"].string(), "plain.txt");
  EXPECT_EQ(objects[2]["error"].string(), "no PFH header at the start");
}

// The first entry of a directory file describes another file: repairing it would overwrite that
// description with the directory's own size and sums.
TEST(Fix, LeavesADirectoryFileAloneUnlessForced) {
  scratch_dir dir;
  // A second header directly behind the first, where a body would be, is what marks this as a
  // directory file.
  const bytes directory = concat({repairable_header(1), repairable_header(2)});
  write_file(dir / "PFHDIR.PFH", directory);
  const result refused = run_pfh(dir, {"fix", "PFHDIR.PFH"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "pfh fix: PFHDIR.PFH: not repaired: a directory file, its first header describing "
            "another file (give --force to repair the first header anyway)\n");
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), directory);
  const result forced = run_pfh(dir, {"fix", "--force", "PFHDIR.PFH"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // After a forced repair the first header describes the whole directory file, the second header
  // counting as its body, and verify agrees with it.
  EXPECT_EQ(run_pfh(dir, {"verify", "PFHDIR.PFH"}).status, 0);
}

// Gives a time as pfh prints it: 1000 seconds become 1970-01-01T00:16:40Z. The text takes 20
// characters and a terminator, as no 32-bit time reaches a year of five digits.
std::string utc(std::uint32_t seconds) {
  const std::time_t t = seconds;
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return out;
}

// Gives a checksum as pfh prints it, with leading zeros: 783 becomes 0x030f. Meant for 16-bit
// sums, whose 6 characters and terminator fit the buffer.
std::string hex4(std::uint32_t sum) {
  char out[8];
  std::snprintf(out, sizeof out, "0x%04x", unsigned{sum});
  return out;
}

TEST(Fix, LeavesAFileThatAgreesAsItWasUnlessTouched) {
  scratch_dir dir;
  // A complete header with a modification time of 1000, far from the present, so any new time
  // would stand out.
  const bytes agreeing = repaired_at(concat({repairable_header(), text("the body")}), 1000);
  write_file(dir / "a.pfh", agreeing);
  // A rewrite of the same bytes would show in the time of the last change.
  const auto an_hour_ago = fs::last_write_time(dir / "a.pfh") - std::chrono::hours(1);
  fs::last_write_time(dir / "a.pfh", an_hour_ago);
  const result r = run_pfh(dir, {"fix", "a.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.pfh: up to date\n");
  EXPECT_EQ(read_file(dir / "a.pfh"), agreeing);
  EXPECT_EQ(fs::last_write_time(dir / "a.pfh"), an_hour_ago);

  // The exact time pfh will store cannot be known beforehand, so the clock is read before and
  // after the run and the stored time must lie between the two.
  const std::uint32_t before = pfh_now();
  const result touched = run_pfh(dir, {"fix", "--touch", "a.pfh"});
  const std::uint32_t after = pfh_now();
  EXPECT_EQ(touched.status, 0) << touched.err;
  const bytes now = read_file(dir / "a.pfh");
  const std::uint32_t time = number_in(now, PFH_ITEM_LAST_MODIFIED);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // The expected file is built from the old one with the time just read back, so a change to any
  // other byte shows.
  EXPECT_EQ(now, repaired_at(agreeing, time)) << "only the time and the header checksum change";
  EXPECT_EQ(touched.out, "a.pfh: repaired: last modified 1970-01-01T00:16:40Z -> " + utc(time) +
                             ", header checksum " +
                             hex4(number_in(agreeing, PFH_ITEM_HEADER_CHECKSUM)) + " -> " +
                             hex4(number_in(now, PFH_ITEM_HEADER_CHECKSUM)) + "\n");
}

// Each value that differs is named with what it was and what it is now; the others are not.
TEST(Fix, NamesWhatARepairChanged) {
  const bytes agreeing = repaired_at(concat({repairable_header(), text("the body")}), 1000);
  bytes longer = agreeing;
  // The extra '!' adds 1 to the size and 33 to the body sum, and leaves the body offset as it was.
  longer.push_back('!');
  bytes wrong_sum = agreeing;
  // The search starts behind the two magic bytes. Subtracting the start of the buffer turns the
  // pointer it gives into an index, and 1 more reaches the second byte of the stored sum. Flipping
  // one bit there makes the stored value wrong while the body stays as it was.
  wrong_sum[pfh_find_item(PFH_ITEM_BODY_CHECKSUM, wrong_sum.data() + 2) - wrong_sum.data() + 1] ^=
      0x01;
  // The ids must stand in the order in which pfh reports them, because the expected line is built
  // by walking through them.
  struct fix_case {
    const char* name;
    bytes file;
    std::vector<pfh_item_id> changed;
  };
  // The last modified time is in every list, since any repair renews it. The body offset is only
  // in the first: the other two files start from a repaired header, where it is already right.
  const fix_case cases[] = {
      {"all zero",
       concat({repairable_header(), text("the body")}),
       {PFH_ITEM_FILE_SIZE, PFH_ITEM_LAST_MODIFIED, PFH_ITEM_BODY_OFFSET, PFH_ITEM_BODY_CHECKSUM,
        PFH_ITEM_HEADER_CHECKSUM}},
      {"a byte more",
       longer,
       {PFH_ITEM_FILE_SIZE, PFH_ITEM_LAST_MODIFIED, PFH_ITEM_BODY_CHECKSUM,
        PFH_ITEM_HEADER_CHECKSUM}},
      {"stored body checksum wrong",
       wrong_sum,
       {PFH_ITEM_LAST_MODIFIED, PFH_ITEM_BODY_CHECKSUM, PFH_ITEM_HEADER_CHECKSUM}},
  };
  for (const fix_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "X.PFH", c.file);
    const result r = run_pfh(dir, {"fix", "X.PFH"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    const bytes fixed = read_file(dir / "X.PFH");
    // The new time is taken from the result itself; everything else must be what the repair works
    // out for the case's own bytes.
    EXPECT_EQ(fixed, repaired_at(c.file, number_in(fixed, PFH_ITEM_LAST_MODIFIED))) << c.name;
    std::string expected = "X.PFH: repaired: ";
    for (const pfh_item_id id : c.changed) {
      const std::uint32_t was = number_in(c.file, id), is = number_in(fixed, id);
      // A new time and body sum can leave the 16-bit header sum as it was; the report then
      // rightly leaves it out.
      if (id == PFH_ITEM_HEADER_CHECKSUM && was == is) continue;
      // Values are printed by kind: a time as a date, or "unset" for 0, sums in hexadecimal, size
      // and offset in decimal.
      const auto shown = [id](std::uint32_t v) {
        if (id == PFH_ITEM_LAST_MODIFIED) return v == 0 ? std::string("unset") : utc(v);
        if (id == PFH_ITEM_BODY_CHECKSUM || id == PFH_ITEM_HEADER_CHECKSUM) return hex4(v);
        return std::to_string(v);
      };
      // The text ends in a space only right after "repaired: ", so the first change gets no comma
      // and each later one does.
      expected += std::string(expected.back() == ' ' ? "" : ", ") + pfh_item_name(id) + " " +
                  shown(was) + " -> " + shown(is);
    }
    EXPECT_EQ(r.out, expected + "\n") << c.name;
    // A second run finds nothing left to change, which shows that the stored sums fit the file as
    // it was written.
    EXPECT_EQ(run_pfh(dir, {"fix", "X.PFH"}).out, "X.PFH: up to date\n") << c.name;
  }
}

#if !defined(_WIN32)

TEST(Fix, ShowsTheNamesItPrintsEscaped) {
  scratch_dir dir;
  // The name holds a real newline, which POSIX file systems allow and Windows does not.
  write_file(dir / "two\nlines.pfh", repairable_header());
  const result r = run_pfh(dir, {"fix", "two\nlines.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("two\\nlines.pfh: repaired: ", 0), 0u) << r.out;
}

// A write past a file size limit fails like any write: the process goes on to clean up.
TEST(Fix, FileSizeLimitLeavesTheFileAsItWas) {
  scratch_dir dir;
  const bytes before = concat({repairable_header(), text("the body")});
  write_file(dir / "a.pfh", before);
  // The limit set in the shell passes on to pfh, and "&&" keeps pfh from running without it. By
  // default such a write kills the process with a signal, which the shell reports as 128 + 25 =
  // 153.
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "ulimit -f 0 && " + kPfhWord + " fix a.pfh");
  EXPECT_EQ(r.status, 1) << "153 is death by SIGXFSZ";
  // The failed write must not leave the file cut short or half repaired.
  EXPECT_EQ(read_file(dir / "a.pfh"), before);
}

// Root may write any file, so the refusal cannot be seen as root.
TEST(Fix, FindsAFileItMayNotWriteUpToDate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  scratch_dir dir;
  // This file already agrees, so reading it is enough; stale.pfh needs a write and meets the
  // refusal.
  write_file(dir / "good.pfh", repaired_at(concat({repairable_header(), text("body")}), 1000));
  write_file(dir / "stale.pfh", concat({repairable_header(), text("body")}));
  // The permissions are replaced, not added to, which leaves both files readable by their owner
  // and writable by nobody.
  for (const char* name : {"good.pfh", "stale.pfh"})
    fs::permissions(dir / name, fs::perms::owner_read);
  const result r = run_pfh(dir, {"fix", "good.pfh", "stale.pfh"});
  EXPECT_EQ(r.status, 1);
  // Asking for write access before knowing that a change is needed would turn this line into an
  // error.
  EXPECT_EQ(r.out, "good.pfh: up to date\n");
  EXPECT_EQ(r.err,
            "pfh fix: stale.pfh: not repaired: cannot open it for writing: Permission denied\n");
}
#endif

}  // namespace
