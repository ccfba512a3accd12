// The pfh command's one rendering of values, in its text and in its JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "render.h"

using fixtures::header_from;

namespace {

// Each row becomes one item whose text form and JSON form are both compared. A new kind of value
// needs a row for its well-formed data and one for data of a size it does not expect.
TEST(Render, ShowsEachValueOneWayInTextAndJson) {
  struct value_case {
    const char* name;
    pfh_item_id id;
    bytes data;
    std::string text;
    // The whole JSON token, so a string carries its own quotes while a number, null or an object
    // does not.
    std::string json;
  };
  // An id alone does not settle the form, its data must fit as well: 0x04 with four bytes is a
  // number, but with the two bytes of 0x1234 it falls back to the bytes in stored order, "34 12".
  // A one-byte kind is laxer and takes the first byte of a longer item, so {200, 1} gives 200. A
  // checksum differs between the forms: 0x0600 in text, the decimal 1536 in JSON.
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
    // The item is given a pointer into the row's data, so the row must outlive it. Its length is
    // one byte, so a row can hold at most 255 bytes of data.
    const pfh_item item{c.id, static_cast<std::uint8_t>(c.data.size()), c.data.data()};
    EXPECT_EQ(render_value(item), c.text) << c.name;
    EXPECT_EQ(json_value(item), c.json) << c.name;
    EXPECT_TRUE(json_parser(json_value(item)).parse()) << c.name;
  }
  EXPECT_EQ(render_time(1), "1970-01-01T00:00:01Z");
  // 86399 is 23 * 3600 + 59 * 60 + 59, the last second before the date changes.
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
  // The length 8 is spelled out because a plain literal would end the string at its zero byte and
  // leave "byte" untested.
  const std::string utf8[] = {
      "",     "plain", "tab\there", std::string("nul\0byte", 8), "\xe2\x82\xac\xf0\x9f\x99\x82",
      "\x7f", "\"\\/"};
  for (const std::string& s : utf8) {
    const auto v = json_parser(json_string(s)).parse();
    // Asserted, not expected, because the next line dereferences the result.
    ASSERT_TRUE(v) << json_string(s);
    EXPECT_EQ(v->string(), s);
  }
  for (int b = 0; b < 256; ++b) {
    // The tail is a three-byte sequence lacking its last byte, so no value of b makes the string
    // UTF-8. Only validity can be checked here, as there is no text to get back.
    const std::string s = "x" + std::string(1, static_cast<char>(b)) + "\xe2\x82";
    EXPECT_TRUE(json_parser(json_string(s)).parse()) << b;
  }
}

// The run that escaping copies whole ends at the first byte that is not printable ASCII, or is a
// backslash (or, in JSON, a double quote), wherever it lies within a step of eight or sixteen
// bytes or in the rest after them.
TEST(Render, PlainRunEndsAtTheFirstByteToEscape) {
  for (int b = 0; b < 256; ++b) {
    const bool plain = b >= 0x20 && b < 0x7F && b != '\\';
    // 18 is one step of sixteen and two bytes more, 37 is two such steps and five more. Starting
    // at 3 or 17 shifts the steps against the string and leaves other rests, down to a single byte
    // for 18 - 17.
    for (const std::size_t size : {std::size_t{18}, std::size_t{37}})
      for (std::size_t at = 0; at < size; ++at) {
        std::string s(size, 'a');
        s[at] = static_cast<char>(b);
        for (const std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{17}}) {
          const std::size_t to_end = s.size() - from;
          // plain_run gives a length counted from `from`, not a position in the string. With size
          // 18, from 3 and at 5 the run is 2 long; with from 17 the byte at 5 lies behind the
          // start and the run is the 1 byte that remains.
          const std::size_t stops = at >= from ? at - from : to_end;
          // The condition groups as (plain || at < from), so a byte before the start never
          // shortens the run.
          EXPECT_EQ(plain_run(s, from, false), plain || at < from ? to_end : stops)
              << b << " " << at;
          EXPECT_EQ(plain_run(s, from, true), plain && b != '"' ? to_end
                                              : at < from       ? to_end
                                                                : stops)
              << b << " " << at;
        }
      }
  }
}

// Escaping copies a plain run whole, in moves that depend on its length: every length up to and
// past the longest copied without a call, with a byte to escape after it and a run after that.
TEST(Render, EscapingKeepsPlainRunsOfEveryLength) {
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string run;
    // The pattern has 38 different characters, so a block copied to the wrong place changes the
    // result. None of them is '#', which marks untouched room below.
    for (std::size_t i = 0; i < n; ++i) run += "abcdefghijklmnopqrstuvwxyz 0123456789~"[i % 38];
    const std::string text = run + "\x01" + run;
    // Room for four characters per byte, the size of one \x01 escape, plus four guard bytes at
    // each end.
    std::string out(4 * text.size() + 8, '#');
    // put_escaped returns the place just after its last character; `at` is that place counted from
    // the start of the buffer, front guard included.
    const auto at = static_cast<std::size_t>(put_escaped(out.data() + 4, text) - out.data());
    EXPECT_EQ(out.substr(4, at - 4), run + "\\x01" + run) << n;
    // Nothing written before the start or past the end.
    EXPECT_EQ(out.substr(0, 4) + out.substr(at), std::string(4 + out.size() - at, '#')) << n;
  }
}

// The JSON of a header written the slow way, from the library's walk and values, a piece at a
// time: what the listing's writer into one buffer must give byte for byte.
std::string literal_base64(std::string_view s) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 3) {
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u);
    // A digit is written for each place that holds input bits, '=' for the rest. The two bytes
    // 0x61 0xFF make the group 0x61FF00, whose six-bit parts 24, 31 and 60 give "Yf8"; the fourth
    // place fails 3 <= 2 and becomes '='.
    for (std::size_t k = 0; k < 4; ++k)
      out += i + k <= s.size() ? digits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

std::string literal_json_string(std::string_view s) {
  // Every sequence is decoded before a character is written, since one bad sequence anywhere turns
  // the whole value into the bytes object.
  std::vector<std::pair<std::uint32_t, std::string_view>> points;
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8_sequence(s.substr(i), cp);
    if (n == 0) return "{\"bytes\":\"" + literal_base64(s) + "\"}";
    points.emplace_back(cp, s.substr(i, n));
    i += n;
  }
  std::string out = "\"";
  for (const auto& [cp, bytes] : points) {
    char escape[8];
    if (cp == '"' || cp == '\\') {
      out += "\\" + std::string(bytes);
    } else if (cp == '\n' || cp == '\t' || cp == '\r') {
      out += cp == '\n' ? "\\n" : cp == '\t' ? "\\t" : "\\r";
    } else if (hidden_code_point(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out += bytes;
    }
  }
  return out + "\"";
}

std::string literal_value(const pfh_item& item) {
  const pfh_value v = pfh::item_value(item);
  switch (v.type) {
    case PFH_VALUE_NUMBER:
      return std::to_string(v.number);
    case PFH_VALUE_UNSET_TIME:
      return "null";
    case PFH_VALUE_TEXT:
    case PFH_VALUE_CHARACTER:
      return literal_json_string(
          std::string_view(reinterpret_cast<const char*>(v.bytes), v.length));
    default:
      // Quoted without escaping: the forms left for this branch, such as a time or bytes in hex,
      // hold neither quotes nor backslashes.
      return "\"" + pfh::render_value(item) + "\"";
  }
}

// The id is decimal and the data unspaced hex, whatever the id: 0x99 with the bytes 01 AB gives
// {"id":153,"data":"01ab"}.
std::string literal_id_and_data(const pfh_item& item) {
  std::string out = "{\"id\":" + std::to_string(item.id) + ",\"data\":\"";
  char pair[3];
  for (const std::uint8_t b : pfh::data(item)) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out + "\"}";
}

std::string literal_fields(const bytes& h) {
  // Fields and other items may alternate in a header, so one walk fills two lists, each keeping
  // the header's order.
  std::string fields, others;
  pfh::each_field_item(h, [&](const pfh_item& item, bool is_field) {
    if (is_field)
      fields += std::string(fields.empty() ? "" : ",") + "\"" + pfh_field_name(item.id) +
                "\":" + literal_value(item);
    else
      others += (others.empty() ? "" : ",") + literal_id_and_data(item);
  });
  // "fields" is there even when empty, "other_items" only when it has something to hold.
  return "\"fields\":{" + fields + "}" +
         (others.empty() ? "" : ",\"other_items\":[" + others + "]");
}

std::string literal_items(const bytes& h) {
  std::string items;
  pfh::each_item(h, [&](const pfh_item& item) {
    items += (items.empty() ? "" : ",") + literal_id_and_data(item);
  });
  return "\"items\":[" + items + "]";
}

// Texts whose escaping changes at every place of a step of eight bytes, that are not UTF-8
// anywhere, that take the most room a byte can (a control byte in 6 characters, 255 of them), and
// headers of the most items and the longest keys, damaged ones and ones cut short.
TEST(Render, JsonOfTrickyHeadersIsTheLiteralOne) {
  std::vector<bytes> headers;
  const std::string specials[] = {
      "\"",   "\\",       "\n",           "\t",           "\r",       "\x01",
      "\x7f", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x81\xa6", "\xc3\xa9", "\xf0\x9f\x99\x82",
      "\xff", "\xc3",     "\xed\xa0\x80", "\xc0\xaf"};
  for (const std::string& special : specials)
    for (std::size_t at = 0; at <= 17; ++at)
      headers.push_back(header_from({item(0x22, text(std::string(at, 'a') + special + "bc d  ")),
                                     item(0x20, text(special)), item(0x02, text(special))}));
  headers.push_back(header_from({item(0x22, repeat(0x01, 255)), item(0x23, repeat(0x1F, 255)),
                                 item(0x24, repeat(0xFF, 255)), item(0x99, repeat(0xAB, 255))}));
  std::vector<bytes> all_ids;
  // Each id comes twice, first without data and then with four bytes, so repeated ids and sizes
  // that do not fit their kind are both met.
  for (pfh_item_id id = 1; id < 64; ++id) all_ids.push_back(item(id, {}));
  for (pfh_item_id id = 1; id < 64; ++id) all_ids.push_back(item(id, le32(0xFFFFFFFF)));
  headers.push_back(header_from(all_ids));
  std::vector<bytes> many;
  for (int i = 0; i < 5000; ++i) many.push_back(item(i % 2 == 0 ? 0xFFFF : 0x06, {}));
  headers.push_back(header_from(many));
  headers.push_back(header_from(
      {item(0x05, le32(1)), item(0x06, le32(0)), item(0x12, le32(0xFFFFFFFF)),
       item(0x16, le32(0x80000000u)), item(0x17, {1, 2, 3}), item(0x09, le16(0xFFFF)),
       item(0x0A, le32(1)), item(0x0B, le16(0)), item(0x01, le32(0xFFFFFFFF)),
       item(0x04, le32(1000000000)), item(0x13, {255, 1}), item(0x18, {}), item(0x20, {})}));
  headers.push_back(header_from({item(0x01, le32(1)), item(0x00, {1, 2}), item(0x02, text("A")),
                                 item(0x01, le32(2)), item(0x00, {9})}));
  headers.push_back(header_from({}));
  bytes cut = header_from({item(0x22, text("a title")), item(0x04, le32(5))});
  // The header now ends before its last item does, and both writers must stop at the same place.
  cut.resize(cut.size() - 5);
  headers.push_back(cut);
  // The seed is fixed and the generator's raw numbers are used without a distribution, so a
  // failing header comes back on every run.
  std::mt19937 rng(2027);
  for (int i = 0; i < 200; ++i) {
    std::vector<bytes> items;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) {
      const pfh_item_id ids[] = {0x00, 0x01, 0x02, 0x05, 0x09, 0x12, 0x13, 0x20, 0x22, 0x26, 0x99};
      bytes data(rng() % 12);
      // About one byte in four is arbitrary and the others are lowercase letters, which mixes
      // texts that are UTF-8 with ones that are not.
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 26);
      items.push_back(item(ids[rng() % std::size(ids)], data));
    }
    headers.push_back(header_from(items));
  }
  for (const bytes& h : headers) {
    // Both start with a bracket already in them, which shows that the writers append and keep what
    // was there.
    std::string fields = "{", items = "[";
    append_json_fields(fields, h);
    append_json_items(items, h);
    ASSERT_EQ(fields, "{" + literal_fields(h)) << hex_digits(h);
    ASSERT_EQ(items, "[" + literal_items(h)) << hex_digits(h);
    // append_json_fields writes members without the closing brace, so it is added before parsing.
    EXPECT_TRUE(json_parser(fields + "}").parse()) << hex_digits(h);
  }
}

}  // namespace
