// What pfh says when a value does not fit a header: the range or the length it takes, never a
// silent cut; and the commands it suggests, with the user's own file names quoted for the shell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"
#include "text.h"

namespace {

// The data of the first item of `id` in the header at the start of `file`.
std::optional<bytes> item_data(const bytes& file, pfh_item_id id) {
  // The span covers everything in the file, so the caller's bytes must begin with the header;
  // whatever body follows goes along with it.
  const auto found = pfh::find_item(std::span<const std::uint8_t>(file), id);
  // An absent item gives nullopt, which compares unequal to any expected bytes, so the caller's
  // check fails instead of reading through an empty result.
  if (!found) return std::nullopt;
  // The data is copied out because callers pass the result of read_file directly, a temporary that
  // is gone once their statement ends.
  return bytes(found->data, found->data + found->length);
}

// ---------------------------------------------------------------------------------------------
// The library tells a time that a header cannot hold from a text that is no time.

TEST(ParseTime64, ReadsTimesOfEveryYearSoThatTheRangeCanBeTold) {
  // The rows sit on both sides of the unsigned 32-bit range: -1 and 0 at the bottom, 4294967295
  // and 4294967296 at the top. They also vary the notation: a date alone means midnight, the
  // separator may be T or a space, and the zone Z or +00:00. Year 0 counts as a leap year, and its
  // 29 February lies 59 days, or 5097600 seconds, after its 1 January.
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"0000-01-01", -62167219200},         {"0000-02-29", -62162121600},
      {"1969-12-31T23:59:59Z", -1},         {"1970-01-01", 0},
      {"2106-02-07T06:28:15Z", 4294967295}, {"2106-02-07T06:28:16Z", 4294967296},
      {"2200-01-01", 7258118400},           {"9999-12-31 23:59:59+00:00", 253402300799},
  };
  for (const auto& c : cases) {
    // No row expects 7, so a call that reports success without storing a time is caught.
    std::int64_t t = 7;
    EXPECT_EQ(pfh_parse_time64(c.text, std::strlen(c.text), &t), PFH_OK) << c.text;
    EXPECT_EQ(t, c.seconds) << c.text;
    // The header's own reader takes exactly the times a header holds.
    std::uint32_t held = 7;
    const bool holds = c.seconds >= 0 && c.seconds <= 4294967295;
    EXPECT_EQ(pfh_parse_time(c.text, std::strlen(c.text), &held), holds ? PFH_OK : PFH_ERR_ARGUMENT)
        << c.text;
    // A refused time must leave the output as it was, hence the 7. The cast is evaluated just for
    // times in range; 4294967296 would wrap to 0 and look like 1970.
    EXPECT_EQ(held, holds ? static_cast<std::uint32_t>(c.seconds) : 7u) << c.text;
  }
  // Each text breaks one rule: 1900 is no leap year although 4 divides it, month 13 does not
  // exist, a year has four digits, and an offset other than zero is refused. The last one is a
  // valid date plus one character, so a reader that stops at the end of the date fails here.
  for (const char* text : {"", "1900-02-29", "2023-02-29", "2024-13-01", "10000-01-01",
                           "2024-01-01T10:00:00+01:00", "2200-01-01x"}) {
    std::int64_t t = 7;
    EXPECT_EQ(pfh_parse_time64(text, std::strlen(text), &t), PFH_ERR_ARGUMENT) << text;
    EXPECT_EQ(t, 7) << text;
  }
  std::int64_t t = 0;
  EXPECT_EQ(pfh_parse_time64(nullptr, 0, &t), PFH_ERR_ARGUMENT);
  // The text is a valid date of 10 characters, which leaves the null output as the sole reason to
  // refuse.
  EXPECT_EQ(pfh_parse_time64("2000-03-01", 10, nullptr), PFH_ERR_ARGUMENT);
}

// ---------------------------------------------------------------------------------------------
// pfh new: each limit from both sides.

const std::string kTooEarly = "it is before 1970-01-01T00:00:00Z, the first time a header holds";
// That moment is 4294967295 seconds after the start of 1970, the largest value of an unsigned
// 32-bit field.
const std::string kTooLate = "it is after 2106-02-07T06:28:15Z, the last time a header holds";
const std::string kByte = "0 to 255, decimal or 0x hexadecimal";
const std::string kNumber32 = "0 to 4294967295, decimal or 0x hexadecimal";

// Every row runs the program with a usable body file, so the value is the one thing wrong. A
// refusal means status 2, an empty standard output, the exact message on standard error, and no
// output file.
TEST(New, RefusesAValueAHeaderCannotHoldSayingWhatItTakes) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("body"));
  const std::string long_title(256, 't');
  // Many rows are one past a limit, in decimal and in hexadecimal. The longer numbers catch
  // wrapping: 99999999999 cut to 32 bits would be 1215752191 and pass as a file number, and the
  // 23-digit values overflow 64 bits too, yet must get the same range message as any other number
  // that is too large.
  const struct {
    const char* option;
    std::string value;
    std::string why;
  } refused[] = {
      {"priority", "256", kByte},
      {"priority", "300", kByte},
      {"priority", "0x100", kByte},
      {"priority", "x1", kByte},
      {"type", "256", kByte},
      {"compression-type", "256", kByte},
      {"file-number", "4294967296", kNumber32},
      {"file-number", "0x100000000", kNumber32},
      {"file-number", "99999999999", kNumber32},
      {"file-number", "99999999999999999999999", kNumber32},
      {"upload-time", "2106-02-07T06:28:16Z", kTooLate},
      {"upload-time", "2200-01-01", kTooLate},
      {"upload-time", "4294967296", kTooLate},
      {"create-time", "99999999999999999999999", kTooLate},
      {"expiry-time", "1969-12-31T23:59:59Z", kTooEarly},
      {"create-time", "0000-01-01", kTooEarly},
      {"name", "VERYLONGNAME", "at most 8 bytes, not 12"},
      {"name", "NINECHARS", "at most 8 bytes, not 9"},
      {"extension", "TEXT", "at most 3 bytes, not 4"},
      {"title", long_title, "at most 255 bytes, not 256"},
      {"user-filename", long_title, "at most 255 bytes, not 256"},
      {"message-type", "AB", "one character (one byte)"},
      {"message-type", "", "one character (one byte)"},
  };
  for (const auto& c : refused) {
    const std::string shown = std::string("--") + c.option + " " + c.value;
    // Option and value are separate arguments, so the empty message type still reaches the program
    // as a value of its own.
    const result r =
        run_pfh(dir, {"new", "--" + std::string(c.option), c.value, "body.txt", "out"});
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "pfh new: invalid value '" + c.value + "' for --" + c.option + ": " + c.why +
                         "\nTry 'pfh new --help'.\n")
        << shown;
    // The rows share one directory, so a file left by one refusal would also show up in the rows
    // after it.
    EXPECT_FALSE(fs::exists(dir / "out")) << shown;
  }
}

TEST(New, TakesEveryValueUpToTheLimitAsItIs) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("body"));
  const std::string title(255, 't');
  // The data column is what the header stores. Decimal and hexadecimal spellings of a number give
  // the same bytes, 32-bit values are little-endian, and an empty name is stored as eight spaces
  // rather than as an item of length zero.
  const struct {
    const char* option;
    std::string value;
    pfh_item_id id;
    bytes data;
  } accepted[] = {
      {"priority", "255", PFH_ITEM_PRIORITY, {255}},
      {"priority", "0xff", PFH_ITEM_PRIORITY, {255}},
      {"type", "0", PFH_ITEM_FILE_TYPE, {0}},
      {"file-number", "4294967295", PFH_ITEM_FILE_NUMBER, le32(4294967295u)},
      {"file-number", "0xffffffff", PFH_ITEM_FILE_NUMBER, le32(4294967295u)},
      {"upload-time", "2106-02-07T06:28:15Z", PFH_ITEM_UPLOAD_TIME, le32(4294967295u)},
      {"upload-time", "4294967295", PFH_ITEM_UPLOAD_TIME, le32(4294967295u)},
      {"expiry-time", "1970-01-01T00:00:00Z", PFH_ITEM_EXPIRY_TIME, le32(0)},
      {"name", "EIGHTCHR", PFH_ITEM_FILE_NAME, text("EIGHTCHR")},
      {"name", "", PFH_ITEM_FILE_NAME, text("        ")},
      {"extension", "TXT", PFH_ITEM_FILE_EXTENSION, text("TXT")},
      {"title", title, PFH_ITEM_TITLE, text(title)},
      {"message-type", "B", PFH_ITEM_MBL_MESSAGE_TYPE, text("B")},
  };
  for (const auto& c : accepted) {
    const std::string shown = std::string("--") + c.option + " " + c.value;
    // From the second row on, out exists already from the row before; --force lets the run replace
    // it.
    const result r =
        run_pfh(dir, {"new", "--force", "--" + std::string(c.option), c.value, "body.txt", "out"});
    // This has to stop the test: after a failed run, out would still hold the previous row's
    // header, and the item check would read that one.
    ASSERT_EQ(r.status, 0) << shown << ": " << r.err;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(item_data(read_file(dir / "out"), c.id), c.data) << shown;
  }
}

TEST(New, CutsADefaultNameToFitAndGivesTheNameUsed) {
  // Name and extension are cut separately, each from the body's file name unless an option gives
  // it. The note appears when a part taken from the file name was cut, and shows the two parts as
  // stored: SHORT with a cut extension gives SHORT.tex, while two given parts give no note. In the
  // two-byte rows, four characters fill the 8 bytes exactly; with an a in front the fourth would
  // end at byte 9, so 7 bytes are kept and one space pads them.
  const struct {
    std::vector<std::string> options;
    std::string body;
    std::string name, extension;  // as stored, without the padding
    std::string used;             // in the note; empty for none
  } cases[] = {
    {{}, "eightchr.txt", "eightchr", "txt", ""},
    {{}, "ninechars.txt", "ninechar", "txt", "ninechar.txt"},
    {{}, "verylongname.text", "verylong", "tex", "verylong.tex"},
    {{}, "a.text", "a", "tex", "a.tex"},
    {{}, "verylongname", "verylong", "", "verylong"},
    {{"--name", "SHORT"}, "verylongname.txt", "SHORT", "txt", ""},
    {{"--name", "SHORT"}, "verylongname.text", "SHORT", "tex", "SHORT.tex"},
    {{"--extension", "T"}, "verylongname.text", "verylong", "T", "verylong.T"},
    {{"--name", "N", "--extension", "E"}, "verylongname.text", "N", "E", ""},
#if !defined(_WIN32)
    // Cut at a character's end: two-byte characters, from an even and an odd start.
    {{},
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt",
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
     "txt",
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt"},
    {{},
     "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt",
     "a\xc3\xa9\xc3\xa9\xc3\xa9",
     "txt",
     "a\xc3\xa9\xc3\xa9\xc3\xa9.txt"},
#endif
  };
  for (const auto& c : cases) {
    // A new directory for each row means no earlier out is in the way, so these runs need no
    // --force.
    scratch_dir dir;
    write_file(dir / c.body, text("body"));
    std::vector<std::string> args{"new"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.body, "out"});
    const result r = run_pfh(dir, args);
    ASSERT_EQ(r.status, 0) << c.body << ": " << r.err;
    EXPECT_EQ(r.err, c.used.empty() ? ""
                                    : "pfh new: " + c.body + ": name cut to fit the header: " +
                                          c.used + " (a name holds 8 bytes, an extension 3)\n")
        << c.body;
    const bytes made = read_file(dir / "out");
    // Both fields are stored at full width, filled with spaces: the name a becomes a and seven
    // spaces, and a missing extension three spaces.
    const auto padded = [](std::string s, std::size_t width) {
      s.resize(width, ' ');
      return text(s);
    };
    EXPECT_EQ(item_data(made, PFH_ITEM_FILE_NAME), padded(c.name, 8)) << c.body;
    EXPECT_EQ(item_data(made, PFH_ITEM_FILE_EXTENSION), padded(c.extension, 3)) << c.body;
  }
}

// The output is recognised as the body by the file it leads to, not by its spelling: the same
// name, a detour through a directory and a symbolic link are all refused. Opening such an output
// for writing would empty the body before it was copied.
TEST(New, RefusesAnOutThatIsBodyItself) {
  scratch_dir dir;
  const bytes body = text("the body");
  write_file(dir / "body.txt", body);
  // The directory must exist, or the path through sub/.. would not resolve on systems that look up
  // each part of it.
  fs::create_directory(dir / "sub");
  std::vector<std::string> outs{"body.txt", "sub/../body.txt"};
#if !defined(_WIN32)
  fs::create_symlink("body.txt", dir / "link.txt");
  outs.push_back("link.txt");
#endif
  for (const std::string& out : outs) {
    // --force permits replacing an existing file, but must not lift this refusal.
    for (const bool force : {false, true}) {
      std::vector<std::string> args{"new", "body.txt", out};
      // The flag goes in after the command word, giving new --force body.txt and the output.
      if (force) args.insert(args.begin() + 1, "--force");
      const result r = run_pfh(dir, args);
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_EQ(r.err,
                "pfh new: " + out + ": is body.txt itself; the new file needs another name\n")
          << out;
      EXPECT_EQ(read_file(dir / "body.txt"), body) << out;
    }
  }
}

// The expected words come from pfh_field_name, so renaming a field in the library without changing
// the help text fails here.
TEST(New, HelpNamesTheFieldEachOptionSets) {
  scratch_dir dir;
  const result r = run_pfh(dir, {"new", "--help"});
  ASSERT_EQ(r.status, 0);
  const struct {
    const char* option;
    pfh_item_id id;
  } options[] = {
      {"file-number", PFH_ITEM_FILE_NUMBER},
      {"name", PFH_ITEM_FILE_NAME},
      {"extension", PFH_ITEM_FILE_EXTENSION},
      {"type", PFH_ITEM_FILE_TYPE},
      {"create-time", PFH_ITEM_CREATE_TIME},
      {"upload-time", PFH_ITEM_UPLOAD_TIME},
      {"source", PFH_ITEM_SOURCE},
      {"destination", PFH_ITEM_DESTINATION},
      {"expiry-time", PFH_ITEM_EXPIRY_TIME},
      {"priority", PFH_ITEM_PRIORITY},
      {"compression-type", PFH_ITEM_COMPRESSION_TYPE},
      {"message-type", PFH_ITEM_MBL_MESSAGE_TYPE},
      {"bid", PFH_ITEM_BID},
      {"title", PFH_ITEM_TITLE},
      {"keywords", PFH_ITEM_KEYWORDS},
      {"body-description", PFH_ITEM_BODY_DESCRIPTION},
      {"compression-info", PFH_ITEM_COMPRESSION_INFO},
      {"user-filename", PFH_ITEM_USER_FILENAME},
  };
  for (const auto& o : options) {
    // The line break and indent tie the match to the start of an option's own line, not a mention
    // in running text; the space at the end keeps a longer option with the same beginning from
    // matching.
    const std::string start = "\n  --" + std::string(o.option) + " ";
    const std::size_t at = r.out.find(start);
    ASSERT_NE(at, std::string::npos) << o.option;
    // The match begins at the line break, so the line starts one further on and runs up to the
    // next break. If the help ends without one, substr stops at the end of the text.
    const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    // The help column starts after 26 characters.
    ASSERT_GT(line.size(), 26u) << line;
    const std::string field = pfh_field_name(o.id);
    EXPECT_EQ(line.substr(26, field.size()), field) << line;
    // The field name must be followed by a colon or end the line; otherwise a name that is just
    // the beginning of a longer word in the help would pass.
    const char after = line.size() > 26 + field.size() ? line[26 + field.size()] : ':';
    EXPECT_EQ(after, ':') << line;
  }
}

// ---------------------------------------------------------------------------------------------
// pfh fix --touch

// A second run of --touch within the second of the first stores the same bytes: it says so
// instead of calling it a repair that changed nothing.
TEST(Fix, TouchWithinTheSecondOfTheLastStoreSaysTheTimeIsStoredAgain) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("body"));
  ASSERT_EQ(run_pfh(dir, {"new", "body.txt", "a.pfh"}).status, 0);
  bool seen = false;
  // The clock may pass a second between two runs: a few tries see two within one.
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    ASSERT_EQ(run_pfh(dir, {"fix", "--touch", "a.pfh"}).status, 0);
    const bytes first = read_file(dir / "a.pfh");
    const result again = run_pfh(dir, {"fix", "--touch", "a.pfh"});
    ASSERT_EQ(again.status, 0) << again.err;
    const bytes second = read_file(dir / "a.pfh");
    // Different bytes mean that the stored time moved on between the two runs, so this pair shows
    // nothing and another is tried.
    if (second != first) continue;
    seen = true;
    // The expected time is read back from the file, since the test cannot know which second the
    // program saw.
    const auto time = pfh::find_item(std::span<const std::uint8_t>(second), PFH_ITEM_LAST_MODIFIED);
    ASSERT_TRUE(time);
    EXPECT_EQ(again.out, "a.pfh: up to date; time stored again (last modified " +
                             pfh::render_value(*time) + ")\n");
    EXPECT_EQ(again.err, "");
  }
  // Without this, twenty unlucky tries would pass with the message never checked.
  EXPECT_TRUE(seen) << "no two runs within one second";
}

// ---------------------------------------------------------------------------------------------
// The suggestion of pfh list

TEST(ShellWord, QuotesOnlyWhereTheShellWouldReadTheWordOtherwise) {
  // Plain words stay bare, and so does a lone dash; an empty word needs quotes to be an argument
  // at all. Inside single quotes an apostrophe has to close the quotes, stand escaped, and open
  // them again. Control bytes appear as visible escapes, which keeps the suggestion on one line.
  // The literal with byte 01 is split in two because the b after it would otherwise be read as
  // another hexadecimal digit.
  const struct {
    const char* word;
    const char* shown;
  } cases[] = {
      {"PFHDIR.PFH", "PFHDIR.PFH"},
      {"/tmp/a_b-c+d=e,f:g@h%i", "/tmp/a_b-c+d=e,f:g@h%i"},
      {"-", "-"},
      {"", "''"},
      {"my dir.pfh", "'my dir.pfh'"},
      {"it's.pfh", "'it'\\''s.pfh'"},
      {"a$b*c;d|e&f", "'a$b*c;d|e&f'"},
      {"~x", "'~x'"},
      {"a\"b", "'a\"b'"},
      {"a\nb", "'a\\nb'"},
      {"a\x01"
       "b",
       "'a\\x01b'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.word), c.shown) << c.word;
}

// The names pass through the real command line and must come back in the suggestion quoted as
// shell_word quotes them.
TEST(List, SuggestsCleaningTheFileByItsOwnName) {
  const struct {
    const char* name;
    const char* word;
  } cases[] = {
    {"PFHDIR.PFH", "PFHDIR.PFH"},
    {"my dir.pfh", "'my dir.pfh'"},
#if !defined(_WIN32)
    {"it's.pfh", "'it'\\''s.pfh'"},
    {"a\x01"
     "b.pfh",
     "'a\\x01b.pfh'"},
#endif
  };
  // After two bytes of junk header_splitter skips the whole of this short file.
  const bytes damaged = concat({text("ab"), header({item(0x01, le32(2))})});
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / c.name, damaged);
    const result r = run_pfh(dir, {"list", c.name});
    // Junk before a header is something to report, not a failure of the listing, so the status
    // stays 0.
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The search covers just the advice; the rest of the listing may change without breaking this
    // test. One header is present and none would be copied, hence 0 of this 1 and the singular.
    EXPECT_NE(r.out.find("header_splitter would copy 0 of this 1 header; 'pfh clean " +
                         std::string(c.word) + " OUT' writes them all back to back\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
