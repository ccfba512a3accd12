// The JSON lines of pfh: every object typed, a header's fields by name with typed values and its
// other items apart, bytes that are not UTF-8 told apart from text, and one object for what each
// of new, fix, clean and extract did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "render.h"

namespace {

// The types of the objects, in order.
std::vector<std::string> types_of(const std::vector<json>& objects) {
  // Most tests compare this list as a whole with ASSERT_EQ before they index into the objects, so
  // an extra or missing output line stops the test there instead of letting objects[1] read past
  // the end.
  std::vector<std::string> out;
  for (const json& o : objects) out.push_back(o["type"].string());
  return out;
}

// The member names of an object, in order.
std::vector<std::string> names_of(const json& object) {
  std::vector<std::string> out;
  // Repeated names are kept, and so is their order. Comparing the result with a literal list
  // therefore also fails on a duplicate, an unexpected or a misplaced member.
  for (const auto& [name, value] : object.members) out.push_back(name);
  return out;
}

// [{"id":N,"data":"hex"},...] as (id, hex) pairs.
std::vector<std::pair<std::uint64_t, std::string>> id_and_data(const json& array) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const json& e : array.elements) {
    // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns void. An
    // entry with other members is reported and the loop goes on.
    EXPECT_EQ(names_of(e), (std::vector<std::string>{"id", "data"}));
    out.emplace_back(e["id"].integer(), e["data"].string());
  }
  return out;
}

// A header whose items are of every value type, and of every kind of item that is no field.
bytes mixed_header() {
  // The order of the items matters. The two-byte 0x04 item stands before the four-byte one, so the
  // search for file_size has to pass over the first match by id. The "TXT" item stands after the
  // id-0 item, so it must not become a field.
  return header({
      item(0x01, le32(3000000000u)),  // file_number: a number
      item(0x04, le16(5)),            // a length a size does not take
      item(0x04, le32(1234)),         // file_size: the first that fits
      item(0x02, text("REPORT  ")),   // file_name: blanks cut
      item(0x09, le16(0x0600)),       // body_checksum: a number too
      item(0x12, le32(946684920)),    // upload_time
      item(0x16, le32(0)),            // download_time: unset
      item(0x20, text("B")),          // mbl_message_type
      item(0x18, {7, 8}),             // priority: the first byte
      item(0x22, concat({text("Weekly\tnotes "), {0}, text("junk")})),  // title: up to the zero
      item(0x22, text("again")),                                        // a repeated id
      item(0x99, {1, 2}),                                               // an id the catalogue lacks
      item(0x00, {0xAB}),                                               // id 0 with data
      item(0x03, text("TXT")),  // behind an id-0 item, which ends every search: no field
  });
}

// One header has an item for each rule of the listing, the other has fields only. The first shows
// how values are converted, the second that optional members are left out when there is nothing to
// put in them.
TEST(PfhJson, AHeaderGivesItsFieldsByNameAndItsOtherItemsApart) {
  const bytes mixed = mixed_header();
  const bytes plain = header({item(0x01, le32(1)), item(0x22, text("Plain"))});
  scratch_dir dir;
  // The headers stand back to back with no byte between them, so the second one's offset is
  // exactly the length of the first and no "skipped" object comes between the two.
  write_file(dir / "PFHDIR.PFH", concat({mixed, plain}));
  const result r = run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(types_of(objects), (std::vector<std::string>{"header", "header", "summary"})) << r.out;

  const json& first = objects[0];
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"type", "file", "offset", "length", "fields",
                                                       "other_items"}));
  EXPECT_EQ(first["file"].string(), "PFHDIR.PFH");
  EXPECT_EQ(first["offset"].integer(), 0u);
  EXPECT_EQ(first["length"].integer(), mixed.size());
  const json& fields = first["fields"];
  // The fields come in the order of their items in the header, not by id: mbl_message_type (0x20)
  // stands before priority (0x18). file_size is there once, from the second 0x04 item.
  EXPECT_EQ(names_of(fields),
            (std::vector<std::string>{"file_number", "file_size", "file_name", "body_checksum",
                                      "upload_time", "download_time", "mbl_message_type",
                                      "priority", "title"}));
  // 3000000000 is above 2147483647, the largest signed 32-bit value, so a signed conversion on the
  // way would show here.
  EXPECT_EQ(fields["file_number"].integer(), 3000000000u);
  EXPECT_EQ(fields["file_size"].integer(), 1234u);
  EXPECT_EQ(fields["file_name"].string(), "REPORT");
  EXPECT_EQ(fields["body_checksum"].integer(), 0x0600u);
  // 946684800 seconds after 1970 is midnight UTC on 2000-01-01. The stored value is 120 more,
  // hence two minutes past.
  EXPECT_EQ(fields["upload_time"].string(), "2000-01-01T00:02:00Z");
  // A stored time of zero means that none is set. It is given as null, not as the first second of
  // 1970, and the member itself stays.
  EXPECT_TRUE(fields["download_time"].is_null());
  EXPECT_EQ(fields["mbl_message_type"].string(), "B");
  // The item holds the bytes 7 and 8. Reading both as a little-endian number would give 7 + 8 *
  // 256 = 2055.
  EXPECT_EQ(fields["priority"].integer(), 7u);
  // The value ends at the zero byte, so "junk" is gone. Then the blank before the zero is cut,
  // while the tab inside the text stays.
  EXPECT_EQ(fields["title"].string(), "Weekly\tnotes");
  // The items that gave no field, in stored order, with data as two lower-case hex digits a byte:
  // le16(5) is "0500", "again" is "616761696e". A repeated id is kept here, so no item of the
  // header is lost from the listing.
  EXPECT_EQ(
      id_and_data(first["other_items"]),
      (std::vector<std::pair<std::uint64_t, std::string>>{
          {0x04, "0500"}, {0x22, "616761696e"}, {0x99, "0102"}, {0x00, "ab"}, {0x03, "545854"}}));

  // A header of fields only has no other_items, and without --items no items.
  EXPECT_EQ(names_of(objects[1]),
            (std::vector<std::string>{"type", "file", "offset", "length", "fields"}));
  EXPECT_EQ(objects[1]["offset"].integer(), mixed.size());
  EXPECT_EQ(objects[1]["fields"]["title"].string(), "Plain");
}

TEST(PfhJson, WithItemsAHeaderIsRebuiltByteForByte) {
  const bytes mixed = mixed_header();
  const bytes plain = header({item(0x01, le32(1))});
  scratch_dir dir;
  // Three bytes that belong to neither header separate the two. They must be reported as a run of
  // their own, so that the objects together account for every byte of the file.
  write_file(dir / "PFHDIR.PFH", concat({mixed, text("xyz"), plain}));
  const result r = run_pfh(dir, {"list", "--items", "--format", "json", "PFHDIR.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(types_of(objects),
            (std::vector<std::string>{"header", "skipped", "header", "summary"}));
  // Index 1 is the skipped run, so the headers are objects 0 and 2. The first element spells out
  // std::pair to fix the type of the list; the second is converted to it.
  for (const auto& [object, expected] : {std::pair{&objects[0], &mixed}, {&objects[2], &plain}}) {
    EXPECT_EQ(names_of(*object).back(), "items");
    // The header is put together again from the JSON object alone and compared with the bytes
    // written. An item dropped, reordered or shortened in the output would make them differ, even
    // where the named fields still look right.
    EXPECT_EQ(command_runner::header_of(*object), *expected);
  }
  EXPECT_EQ(objects[1]["offset"].integer(), mixed.size());
  EXPECT_EQ(objects[1]["length"].integer(), 3u);
}

TEST(PfhJson, BytesThatAreNotUtf8AreGivenAsBase64) {
  // base64 is null exactly where is_text is true, and is read only in the other branch. Some
  // literals are split before the "b" because a hex escape takes as many hex digits as follow:
  // "\x01b" would be one character. The last two full sequences lie on either side of the limit:
  // F4 8F BF BF is U+10FFFF, F4 90 80 80 would be U+110000.
  const struct {
    const char* name;
    std::string bytes;
    bool is_text;  // a JSON string of the same bytes, else {"bytes": base64}
    const char* base64;
  } cases[] = {
      {"ASCII", "Weekly notes", true, nullptr},
      {"a quote and a backslash", "a\"b\\c", true, nullptr},
      {"valid UTF-8", "caf\xc3\xa9", true, nullptr},
      {"a control character",
       "a\x01"
       "b",
       true, nullptr},
      {"a mark that reorders text",
       "a\xe2\x80\xae"
       "b",
       true, nullptr},
      {"the four-byte limit", "\xf4\x8f\xbf\xbf", true, nullptr},
      {"a lone Latin-1 byte", "caf\xe9", false, "Y2Fm6Q=="},
      {"an overlong slash", "\xc0\xaf", false, "wK8="},
      {"a surrogate", "\xed\xa0\x80", false, "7aCA"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false, "9JCAgA=="},
      {"a cut sequence", "ab\xe2\x80", false, "YWLigA=="},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "T.PFH", header({item(0x22, text(c.bytes))}));
    const result r = run_pfh(dir, {"list", "--format", "json", "T.PFH"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The raw output is checked before parsing, since a parsed string no longer shows whether a
    // control character was escaped. Only the line feed that ends an object may appear unescaped.
    // The cast is needed where char is signed: the byte 0xC3 would be -61 there and count as below
    // 0x20.
    for (const char ch : r.out)
      EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F) << c.name;
    const std::vector<json> objects = json_lines(r.out);
    ASSERT_FALSE(objects.empty()) << c.name;
    const json& title = objects[0]["fields"]["title"];
    if (c.is_text) {
      EXPECT_EQ(title.string(), c.bytes) << c.name;
    } else {
      // The whole value is encoded, not only the byte at fault: the four bytes of "caf\xe9" give
      // "Y2Fm" for the first three and "6Q==" for the last. The single member "bytes" is what
      // tells such a value from a string.
      EXPECT_EQ(names_of(title), std::vector<std::string>{"bytes"}) << c.name;
      EXPECT_EQ(title["bytes"].string(), c.base64) << c.name;
    }
    // The in-process form gives the same.
    EXPECT_NE(r.out.find("\"title\":" + json_string(c.bytes) + "}}\n"), std::string::npos)
        << c.name << ": " << r.out;
  }
}

TEST(PfhJson, Base64IsThatOfRfc4648) {
  // The lengths from 0 to 6 go through each padding twice: one byte left over gives "==", two give
  // "=", none gives no padding. The last vector has bytes above 0x7F and needs the digit 63, which
  // is '/' in the standard alphabet and '_' in the URL-safe one.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64(in), out) << in;
}

#if !defined(_WIN32)
TEST(PfhJson, AFileNameThatIsNotUtf8IsGivenAsBase64) {
  scratch_dir dir;
  const std::string name = "caf\xe9.pfh";
  write_file(dir / name, header({item(0x01, le32(1))}));
  // The second name does not exist. The first file is still listed in full, and the failure shows
  // in the exit status and in an error object of its own.
  const result r = run_pfh(dir, {"list", "--format", "json", name, "missing\xff.pfh"});
  EXPECT_EQ(r.status, 1);
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(types_of(objects), (std::vector<std::string>{"header", "summary", "error"})) << r.out;
  // Both objects of the listed file name it the same way. The name has 8 bytes, so its base64 ends
  // in one '='; the missing name has 12 bytes and needs no padding.
  for (const json& o : {objects[0], objects[1]})
    EXPECT_EQ(o["file"]["bytes"].string(), "Y2Fm6S5wZmg=");
  EXPECT_EQ(objects[2]["file"]["bytes"].string(), "bWlzc2luZ/8ucGZo");
}
#endif

// A file with the items a repair stores, zeroed, and a body.
bytes repairable_file() {
  // The items are present with their full length and zero values. A repair can thus fill them in
  // without making the header longer, and the size of these bytes is still the right file_size
  // afterwards.
  return concat(
      {header({item(0x01, le32(7)), item(0x04, le32(0)), item(0x06, le32(0)), item(0x09, le16(0)),
               item(0x0A, le16(0)), item(0x0B, le16(0)), item(0x22, text("Notes"))}),
       text("the body\n")});
}

TEST(PfhJson, VerifyAndFixNameEachValueByItsField) {
  scratch_dir dir;
  const bytes file = repairable_file();
  write_file(dir / "R.PFH", file);

  const result before = run_pfh(dir, {"verify", "--format", "json", "R.PFH"});
  // Status 1 here means that values differ, not that the command failed: the JSON object on
  // standard output is a verify result and no error.
  EXPECT_EQ(before.status, 1);
  const std::vector<json> checked = json_lines(before.out);
  ASSERT_EQ(types_of(checked), std::vector<std::string>{"verify"}) << before.out;
  EXPECT_EQ(checked[0]["ok"].truth, false);
  const json& differing = checked[0]["differing"];
  // last_modified_time is zero as well but is not listed, as verify has no value to hold it
  // against; fix below does set it. The order is not that of the items: body_offset comes before
  // body_checksum, although item 0x09 is stored ahead of 0x0A and 0x0B.
  EXPECT_EQ(names_of(differing), (std::vector<std::string>{"file_size", "body_offset",
                                                           "body_checksum", "header_checksum"}));
  EXPECT_EQ(differing["file_size"]["stored"].integer(), 0u);
  EXPECT_EQ(differing["file_size"]["actual"].integer(), file.size());

  // fix rewrites R.PFH in place, so the runs from here on see the repaired file, and their order
  // must be kept.
  const result fixed = run_pfh(dir, {"fix", "--format", "json", "R.PFH"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  const std::vector<json> repaired = json_lines(fixed.out);
  ASSERT_EQ(types_of(repaired), std::vector<std::string>{"fix"}) << fixed.out;
  const json& fix = repaired[0];
  EXPECT_EQ(fix["file"].string(), "R.PFH");
  EXPECT_TRUE(fix["repaired"].truth);
  const json& changed = fix["changed"];
  EXPECT_EQ(names_of(changed),
            (std::vector<std::string>{"file_size", "last_modified_time", "body_offset",
                                      "body_checksum", "header_checksum"}));
  EXPECT_EQ(changed["file_size"]["before"].integer(), 0u);
  EXPECT_EQ(changed["file_size"]["after"].integer(), file.size());
  // The time before the repair was the stored zero, given as null just as list gives an unset
  // time. The time after depends on when the test runs, so only its UTC mark is checked.
  EXPECT_TRUE(changed["last_modified_time"]["before"].is_null());
  EXPECT_EQ(changed["last_modified_time"]["after"].string().back(), 'Z');
  // The fields are those of the header as it now is in the file.
  const bytes now = read_file(dir / "R.PFH");
  const json& fields = fix["fields"];
  // The checksum is compared three ways: the header's fields, the "after" value of the change, and
  // the item read back from the file. An object built from the header before the repair would show
  // 0 in its fields.
  EXPECT_EQ(fields["header_checksum"].integer(), changed["header_checksum"]["after"].integer());
  const auto stored = pfh::find_item(now, PFH_ITEM_HEADER_CHECKSUM);
  ASSERT_TRUE(stored);
  // An item whose data is no number would count as 0 here, and the comparison would then fail for
  // any checksum other than 0.
  EXPECT_EQ(fields["header_checksum"].integer(), pfh::number(*stored).value_or(0));
  EXPECT_EQ(fields["title"].string(), "Notes");

  // A second run finds nothing to do. It also leaves last_modified_time alone, since a new time on
  // each run would mean that a correct file is changed every time.
  const std::vector<json> again =
      json_lines(run_pfh(dir, {"fix", "--format", "json", "R.PFH"}).out);
  ASSERT_EQ(types_of(again), std::vector<std::string>{"fix"});
  EXPECT_FALSE(again[0]["repaired"].truth);
  EXPECT_TRUE(again[0]["changed"].members.empty());
  const std::vector<json> ok =
      json_lines(run_pfh(dir, {"verify", "--format", "json", "R.PFH"}).out);
  ASSERT_EQ(types_of(ok), std::vector<std::string>{"verify"});
  EXPECT_TRUE(ok[0]["ok"].truth);
  EXPECT_TRUE(ok[0]["differing"].members.empty());
}

TEST(PfhJson, NewCleanAndExtractSayWhatTheyDid) {
  scratch_dir dir;
  // The text is 11 bytes long with its line feed, the number the body lengths below are checked
  // against.
  write_file(dir / "notes.txt", text("some notes\n"));
  const result made =
      run_pfh(dir, {"new", "--format", "json", "--title", "Notes", "notes.txt", "N.PFH"});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::vector<json> created = json_lines(made.out);
  ASSERT_EQ(types_of(created), std::vector<std::string>{"new"}) << made.out;
  const json& n = created[0];
  EXPECT_EQ(n["file"].string(), "N.PFH");
  EXPECT_EQ(n["body"].string(), "notes.txt");
  EXPECT_EQ(n["body_length"].integer(), 11u);
  const bytes file = read_file(dir / "N.PFH");
  // The file is the header and the body with nothing between or after them: header_length + 11.
  // For the same reason file_size equals the size on disk and body_offset equals header_length.
  EXPECT_EQ(n["header_length"].integer() + 11, file.size());
  EXPECT_EQ(n["fields"]["file_size"].integer(), file.size());
  EXPECT_EQ(n["fields"]["body_offset"].integer(), n["header_length"].integer());
  EXPECT_EQ(n["fields"]["title"].string(), "Notes");
  // The name comes from the body's file, without its extension, and not from the output N.PFH.
  EXPECT_EQ(n["fields"]["file_name"].string(), "notes");

  const result taken = run_pfh(dir, {"extract", "--format", "json", "N.PFH", "out.txt"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  const std::vector<json> extracted = json_lines(taken.out);
  ASSERT_EQ(types_of(extracted), std::vector<std::string>{"extract"}) << taken.out;
  // For extract "file" is the PFH file that is read and "output" the one written. For new and
  // clean "file" is the PFH file that is written, and the source goes under "body" or "input".
  EXPECT_EQ(extracted[0]["file"].string(), "N.PFH");
  EXPECT_EQ(extracted[0]["output"].string(), "out.txt");
  EXPECT_EQ(extracted[0]["body_offset"].integer(), n["header_length"].integer());
  EXPECT_EQ(extracted[0]["body_length"].integer(), 11u);
  EXPECT_EQ(extracted[0]["fields"]["title"].string(), "Notes");

  // With the body on standard output, the object goes to standard error.
  const result piped = run_pfh(dir, {"extract", "--format", "json", "N.PFH", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The comparison is exact, so a report mixed into the data on standard output would be noticed.
  EXPECT_EQ(piped.out, "some notes\n");
  const std::vector<json> reported = json_lines(piped.err);
  ASSERT_EQ(types_of(reported), std::vector<std::string>{"extract"}) << piped.err;
  EXPECT_EQ(reported[0]["output"].string(), "-");

  const bytes h = header({item(0x01, le32(1))});
  // "junk" and "more" are 4 bytes each, which gives the 8 dropped bytes; the two copies of the
  // header are what is kept.
  write_file(dir / "DAMAGED.PFH", concat({text("junk"), h, text("more"), h}));
  const result cleaned = run_pfh(dir, {"clean", "--format", "json", "DAMAGED.PFH", "C.PFH"});
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  const std::vector<json> clean = json_lines(cleaned.out);
  ASSERT_EQ(types_of(clean), std::vector<std::string>{"clean"}) << cleaned.out;
  EXPECT_EQ(clean[0]["file"].string(), "C.PFH");
  EXPECT_EQ(clean[0]["input"].string(), "DAMAGED.PFH");
  EXPECT_EQ(clean[0]["headers"].integer(), 2u);
  EXPECT_EQ(clean[0]["dropped_bytes"].integer(), 8u);
  EXPECT_EQ(clean[0]["long_headers_dropped"].integer(), 0u);

  // With their data on standard output, new and clean report on standard error too.
  const result cleaned_out = run_pfh(dir, {"clean", "--format", "json", "DAMAGED.PFH", "-"});
  EXPECT_EQ(cleaned_out.status, 0) << cleaned_out.err;
  // Standard output holds the two headers and nothing else, neither the dropped bytes nor the
  // report.
  EXPECT_EQ(cleaned_out.out.size(), 2 * h.size());
  const std::vector<json> clean_report = json_lines(cleaned_out.err);
  ASSERT_EQ(types_of(clean_report), std::vector<std::string>{"clean"}) << cleaned_out.err;
  EXPECT_EQ(clean_report[0]["file"].string(), "-");
  const result made_out = run_pfh(dir, {"new", "--format", "json", "notes.txt", "-"});
  EXPECT_EQ(made_out.status, 0) << made_out.err;
  const std::vector<json> new_report = json_lines(made_out.err);
  ASSERT_EQ(types_of(new_report), std::vector<std::string>{"new"}) << made_out.err;
  // This run has no --title, so its header need not be as long as that of N.PFH. The length is
  // therefore taken from this run's own report.
  EXPECT_EQ(new_report[0]["header_length"].integer() + 11, made_out.out.size());
}

TEST(PfhJson, AFailureIsAnErrorObjectBesideTheMessage) {
  scratch_dir dir;
  write_file(dir / "notes.txt", text("some notes\n"));
  write_file(dir / "TAKEN.PFH", concat({header({item(0x01, le32(1))}), text("body")}));
  // "file" is the name the error object must give. For new and clean it is the output even when
  // the input is at fault, as with missing.txt and NEW.PFH. For extract it is the source if that
  // cannot be read, and the output if that already exists.
  const struct {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{"list", "--format", "json", "missing.pfh"}, "missing.pfh"},
      {{"verify", "--format", "json", "missing.pfh"}, "missing.pfh"},
      {{"fix", "--format", "json", "missing.pfh"}, "missing.pfh"},
      {{"new", "--format", "json", "notes.txt", "TAKEN.PFH"}, "TAKEN.PFH"},
      {{"new", "--format", "json", "missing.txt", "NEW.PFH"}, "NEW.PFH"},
      {{"clean", "--format", "json", "notes.txt", "TAKEN.PFH"}, "TAKEN.PFH"},
      {{"extract", "--format", "json", "missing.pfh", "out.txt"}, "missing.pfh"},
      {{"extract", "--format", "json", "TAKEN.PFH", "notes.txt"}, "notes.txt"},
  };
  for (const auto& c : cases) {
    // The cases share one folder, which works because each of them fails without creating or
    // replacing a file. A case that succeeded would change what the later ones find.
    const result r = run_pfh(dir, c.args);
    const std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.status, 1) << what;
    // rfind with position 0 tests for a prefix: the message must begin with the command's name,
    // not merely contain it.
    EXPECT_EQ(r.err.rfind("pfh " + c.args[0] + ": ", 0), 0u) << what << ": " << r.err;
    const std::vector<json> objects = json_lines(r.out);
    // The message for people is on standard error and the object on standard output, so a reader
    // of the JSON lines gets one object even when nothing was done.
    ASSERT_EQ(types_of(objects), std::vector<std::string>{"error"}) << what << ": " << r.out;
    EXPECT_EQ(objects[0]["file"].string(), c.file) << what;
    EXPECT_FALSE(objects[0]["error"].string().empty()) << what;
  }
  // new with a missing body must not leave an empty or partial output behind.
  EXPECT_FALSE(fs::exists(dir / "NEW.PFH"));
}

#if !defined(_WIN32)
// A write to OUT that fails (here past the limit of `ulimit -f`) is OUT's in JSON, for extract,
// from a file or a pipe, as for new and clean.
TEST(PfhJson, AFailedWriteToOutNamesOut) {
  scratch_dir dir;
  // Parentheses give 20000 bytes of 'x'. Shells count `ulimit -f` in blocks of 512 or 1024 bytes,
  // so a limit of 8 is 4096 or 8192 bytes, and the body is past it either way.
  const bytes body(20000, 'x');
  write_file(dir / "body.txt", body);
  write_file(dir / "N.PFH", concat({header({item(0x01, le32(1))}), body}));
  bytes headers;
  // clean drops what is no header, so a long body would not make its output large. Many small
  // headers do.
  for (int i = 0; i < 2000; ++i) headers = concat({headers, header({item(0x01, le32(1))})});
  write_file(dir / "D.PFH", headers);
  // The limit belongs to the shell that sets it and to the programs it starts, so it has to stand
  // in the same command as pfh. The input files are written by the test itself, outside the limit.
  const std::string pfh = "ulimit -f 8 && " + kPfhWord;
  for (const std::string& line :
       {pfh + " new --format json body.txt OUT", pfh + " clean --format json D.PFH OUT",
        pfh + " extract --format json N.PFH OUT",
        "cat N.PFH | (" + pfh + " extract --format json - OUT)"}) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
    // Going past the limit raises SIGXFSZ, which by default ends a process. Status 1 together with
    // the message shows that pfh got a failed write and reported it.
    EXPECT_EQ(r.status, 1) << line << ": " << r.error;
    EXPECT_NE(r.error.find("OUT: writing failed"), std::string::npos) << line << ": " << r.error;
    const std::vector<json> objects = json_lines(r.output);
    ASSERT_EQ(types_of(objects), std::vector<std::string>{"error"}) << line << ": " << r.output;
    // The last command reads standard input, yet the error names OUT and not "-": the side that
    // failed counts, not the side being read.
    EXPECT_EQ(objects[0]["file"].string(), "OUT") << line;
    // The part already written is removed. The next command depends on this too, since an OUT left
    // behind would be refused as taken before anything is written.
    EXPECT_FALSE(fs::exists(dir / "OUT")) << line;
  }
}
#endif

TEST(PfhJson, EveryCommandThatReportsTakesOnlyTextOrJson) {
  scratch_dir dir;
  for (const char* command : {"list", "verify", "fix", "new", "clean", "extract"}) {
    // Neither "a" nor "b" exists. Status 2, where a missing file gives 1, shows that the format is
    // rejected as a usage error rather than the files being reported.
    const result r = run_pfh(dir, {command, "--format", "yaml", "a", "b"});
    EXPECT_EQ(r.status, 2) << command;
    // pfh list has two views more.
    const std::string said = std::string(command) == "list"
                                 ? "--format takes 'text', 'json', 'csv' or 'html', not 'yaml'"
                                 : "--format takes 'text' or 'json', not 'yaml'";
    EXPECT_NE(r.err.find(said), std::string::npos) << command << ": " << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
}

}  // namespace
