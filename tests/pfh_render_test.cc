// The pfh command's one rendering of values, in its text and in its JSON.
#include <gtest/gtest.h>

#include <string>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "render.h"

namespace {

TEST(Render, ShowsEachValueOneWayInTextAndJson) {
  struct value_case {
    const char* name;
    pfh_item_id id;
    bytes data;
    std::string text;
    std::string json;
  };
  const value_case cases[] = {
      {"size past 2^31", 0x04, le32(3000000000u), "3000000000", "3000000000"},
      {"largest size", 0x04, le32(0xFFFFFFFF), "4294967295", "4294967295"},
      {"file number", 0x01, le32(42), "42", "42"},
      {"body offset", 0x0B, le16(0xFFFF), "65535", "65535"},
      {"checksum", 0x09, le16(0x0600), "0x0600", "1536"},
      {"zero checksum", 0x0A, le16(0), "0x0000", "0"},
      {"unset time", 0x12, le32(0), "unset", "null"},
      {"leap day", 0x05, le32(951782400), "2000-02-29T00:00:00Z", "\"2000-02-29T00:00:00Z\""},
      {"past 2^31 seconds", 0x12, le32(0x80000000u), "2038-01-19T03:14:08Z",
       "\"2038-01-19T03:14:08Z\""},
      {"latest time", 0x17, le32(0xFFFFFFFF), "2106-02-07T06:28:15Z", "\"2106-02-07T06:28:15Z\""},
      {"one-byte number", 0x18, {3}, "3", "3"},
      {"one-byte kind, longer", 0x13, {200, 1}, "200", "200"},
      {"character", 0x20, text("P"), "P", "\"P\""},
      {"control character", 0x20, {0x1B}, "\\x1b", "\"\\u001b\""},
      {"trailing blanks", 0x22, text("Notes \t "), "Notes", "\"Notes\""},
      {"up to the zero byte", 0x22, text(std::string("a \0hidden", 9)), "a", "\"a\""},
      {"control bytes", 0x22, text("a\x1b[2Jb\n"), "a\\x1b[2Jb\\n", "\"a\\u001b[2Jb\\n\""},
      {"around the printable bytes", 0x22, text("\x1f ~\x7f"), "\\x1f ~\\x7f",
       "\"\\u001f ~\\u007f\""},
      {"quote and backslash", 0x22, text("say \"hi\" \\"), "say \"hi\" \\\\",
       "\"say \\\"hi\\\" \\\\\""},
      {"no UTF-8", 0x22, text("a\xff"), "a\\xff", "{\"bytes\":\"Yf8=\"}"},
      {"C1 control", 0x22,
       text("\xc2\x9b"
            "2J"),
       "\\xc2\\x9b2J", "\"\\u009b2J\""},
      {"line separator", 0x22, text("a\xe2\x80\xa8"), "a\\xe2\\x80\\xa8", "\"a\\u2028\""},
      {"UTF-8 text", 0x22, text("caf\xc3\xa9 \xf0\x9f\x99\x82"), "caf\xc3\xa9 \xf0\x9f\x99\x82",
       "\"caf\xc3\xa9 \xf0\x9f\x99\x82\""},
      {"empty text", 0x26, {}, "", "\"\""},
      {"unknown id", 0x99, {0x01, 0xAB}, "01 ab", "\"01 ab\""},
      {"unknown id, no data", 0x7F7F, {}, "", "\"\""},
      {"size of 2 bytes", 0x04, le16(0x1234), "34 12", "\"34 12\""},
      {"time of 3 bytes", 0x12, {1, 2, 3}, "01 02 03", "\"01 02 03\""},
      {"checksum of 4 bytes", 0x09, le32(1), "01 00 00 00", "\"01 00 00 00\""},
      {"empty character", 0x20, {}, "", "\"\""},
  };
  for (const value_case& c : cases) {
    const pfh_item item{c.id, static_cast<std::uint8_t>(c.data.size()), c.data.data()};
    EXPECT_EQ(render_value(item), c.text) << c.name;
    EXPECT_EQ(json_value(item), c.json) << c.name;
    EXPECT_TRUE(json_parser(json_value(item)).parse()) << c.name;
  }
  EXPECT_EQ(render_time(1), "1970-01-01T00:00:01Z");
  EXPECT_EQ(render_time(86399), "1970-01-01T23:59:59Z");
  EXPECT_EQ(render_checksum(0xBEEF), "0xbeef");
  EXPECT_EQ(hex_digits(bytes{0x00, 0x0F, 0xA0}), "000fa0");
  EXPECT_EQ(item_label(0x22), "title");
  EXPECT_EQ(item_label(0x99), "0x0099");
  EXPECT_EQ(counted(0, "header"), "0 headers");
  EXPECT_EQ(counted(1, "header"), "1 header");
  EXPECT_EQ(counted(2, "byte"), "2 bytes");
}

// Whatever the bytes, the JSON string is valid and gives them back when they are UTF-8.
TEST(Render, JsonStringsAreValidForAnyBytes) {
  const std::string utf8[] = {
      "",     "plain", "tab\there", std::string("nul\0byte", 8), "\xe2\x82\xac\xf0\x9f\x99\x82",
      "\x7f", "\"\\/"};
  for (const std::string& s : utf8) {
    const auto v = json_parser(json_string(s)).parse();
    ASSERT_TRUE(v) << json_string(s);
    EXPECT_EQ(v->string(), s);
  }
  for (int b = 0; b < 256; ++b) {
    const std::string s = "x" + std::string(1, static_cast<char>(b)) + "\xe2\x82";
    EXPECT_TRUE(json_parser(json_string(s)).parse()) << b;
  }
}

// The run that escaping copies whole ends at the first byte that is not printable ASCII, or is a
// backslash (or, in JSON, a double quote), wherever it lies within a step of eight bytes.
TEST(Render, PlainRunEndsAtTheFirstByteToEscape) {
  for (int b = 0; b < 256; ++b) {
    const bool plain = b >= 0x20 && b < 0x7F && b != '\\';
    for (std::size_t at = 0; at < 18; ++at) {
      std::string s(18, 'a');
      s[at] = static_cast<char>(b);
      for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
        const std::size_t to_end = s.size() - from;
        const std::size_t stops = at >= from ? at - from : to_end;
        EXPECT_EQ(plain_run(s, from, false), plain || at < from ? to_end : stops) << b << " " << at;
        EXPECT_EQ(plain_run(s, from, true), plain && b != '"' ? to_end
                                            : at < from       ? to_end
                                                              : stops)
            << b << " " << at;
      }
    }
  }
}

}  // namespace
