/*
 * Runs the pfh command line program as a separate process in a scratch folder and compares its
 * exit status, its output and the files it leaves with expected ones. Input files are built byte
 * by byte, written to the folder and handed to run_pfh, and text output is mostly matched whole,
 * so a changed word or column in pfh shows up here. JSON output goes through a strict parser of
 * its own, and header_of turns a listed header back into bytes to compare with the input. Repairs
 * and new files are also checked against the library called in this process, and cleaned
 * directories against the header_splitter program where the build supplies it. Each test makes its
 * own folder, so the tests share constants alone and need no order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"
#include "render.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::read_file;
using fixtures::repeat;
using fixtures::scratch_dir;
using fixtures::text;
using fixtures::write_file;

namespace {

// The outcome of one run. The tests expect status 0 for success, 1 when a file could not be
// handled or does not agree, and 2 for a wrong command line. Both texts have been through
// as_lines.
struct result {
  int status;
  std::string out;
  std::string err;
};

// Resolved at start, while the working folder is still the one the path was given from.
const fs::path kPfh = fs::absolute(PFH_EXE);

// Runs pfh with `args` in `dir`, with `input` as standard input. Output comes back as lines
// ending in "\n" whatever the platform's line ends.
result run_pfh(const scratch_dir& dir, const std::vector<std::string>& args,
               const bytes& input = {}) {
  // Normalising the line ends changes bytes, so a test about the exact bytes on standard output
  // has to call run_program_with itself, as the extract test does with "-".
  const fixtures::process_result r = fixtures::run_program_with(kPfh, dir.path(), args, input);
  return {r.status, fixtures::as_lines(r.output), fixtures::as_lines(r.error)};
}

// A header holding every item a repair needs, zeroed, before a few others.
bytes repairable_header(std::uint32_t number = 7, const std::string& title = "A title") {
  // An item takes two bytes of id, one of length and its data; a header adds two mark bytes in
  // front and three zero bytes at the end. With the default title that is 2 + 63 + 3 = 68 bytes,
  // so a file of this header and "the body" has 76. The zeroed items are size, last change, header
  // and body checksum and body offset, which makes verify fail until fix has run.
  return header({item(0x01, le32(number)), item(0x02, text("REPORT  ")), item(0x03, text("TXT")),
                 item(0x04, le32(0)), item(0x06, le32(0)), item(0x09, le16(0)), item(0x0A, le16(0)),
                 item(0x0B, le16(0)), item(0x22, text(title))});
}

// Whether `s` holds a byte below 0x20 other than a line end, or 0x7F.
bool has_control_bytes(const std::string& s) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
  // as below 0x20, so UTF-8 text would be reported as control bytes.
  for (const char c : s)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  // Bytes from 0x80 up pass, so a C1 control written as UTF-8 is not caught here; the list test
  // compares those lines in full instead.
  return false;
}

// Collects the lines of an item listing that begin with "header " and a number. The blank after
// the word keeps out the closing "2 headers, ..." line and the header_splitter notes.
std::vector<std::string> header_lines(const std::string& listing) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = listing.find("header ", at)) != std::string::npos) {
    // A title may contain the word too, so a match counts at the start of the output or right
    // after a line end and nowhere else.
    if (at == 0 || listing[at - 1] == '\n')
      out.push_back(listing.substr(at, listing.find('\n', at) - at));
    // Seven is the length of "header ", so the next search starts behind this match and the loop
    // moves on even when the match was rejected.
    at += 7;
  }
  // The lines keep their printed order, which is what the sort test reads from them.
  return out;
}

// A JSON value, as far as the tests need one: strings hold their decoded bytes, numbers their
// text.
struct json {
  // The kind tells which of the fields below holds the value; the others keep their defaults.
  // Reading `truth` of something that is not a boolean therefore gives false, and a test that
  // expects false may have to check the kind as well.
  enum class type { null, boolean, number, string, array, object };
  type kind = type::null;
  bool truth = false;
  std::string text;
  // Members are kept as pairs in their order of appearance. A repeated key is stored twice, and
  // lookup returns the first.
  std::vector<json> elements;
  std::vector<std::pair<std::string, json>> members;

  bool has(const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return true;
    return false;
  }
  // Throws for an absent key instead of adding one, so a missing member ends the test with a
  // message naming the key. The reference points into this object and lasts as long as it does.
  const json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return v;
    throw std::out_of_range("no member " + key);
  }
  bool is_null() const { return kind == type::null; }
  // A number that is a non-negative integer.
  std::uint64_t integer() const {
    // The parser keeps a number as written, so "-1", "1.5" and "1e3" are valid JSON yet refused
    // here. Going through text rather than a double keeps large values such as 4294967295 exact.
    if (kind != type::number || text.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("not a non-negative integer: " + text);
    return std::stoull(text);
  }
  const std::string& string() const {
    if (kind != type::string) throw std::invalid_argument("not a string");
    return text;
  }
};

// A strict parser of one JSON value: nothing but whitespace around it, strings of valid UTF-8
// without raw control characters, no lone surrogates.
class json_parser {
 public:
  // Keeps a view and no copy: the text must outlive the parser. The resulting json owns its
  // strings, so it may outlive both.
  explicit json_parser(std::string_view text) : t_(text) {}

  // Good for one call per parser, since the position is not reset. A value followed by anything
  // but whitespace is refused, which catches two objects printed on one line.
  std::optional<json> parse() {
    // A failure further down can leave this value half filled; it is dropped here and never
    // reaches the caller.
    json v;
    if (!value(v, 0)) return std::nullopt;
    space();
    if (i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  // Skips the four whitespace characters of JSON and no others, so a form feed or a no-break space
  // makes the parse fail.
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      ++i_;
  }
  // Moves past `word` if it comes next and otherwise leaves the position alone, so callers can try
  // one alternative after another. Near the end substr gives a shorter piece, which compares
  // unequal. The position never exceeds the size, so substr does not throw.
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // Takes a run of digits and reports whether there was at least one; number relies on that for
  // the whole part, the fraction and the exponent.
  bool digits() {
    const std::size_t from = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > from;
  }
  // Accepts the JSON number grammar alone: an optional minus, a whole part, then an optional
  // fraction and exponent. A leading plus, ".5" and "5." all fail.
  bool number(json& out) {
    const std::size_t from = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    // A leading zero stands alone. For "010" the number ends after the first 0, and the caller
    // then finds "10" where a comma, a bracket or the end must be, so the whole parse fails.
    if (i_ < t_.size() && t_[i_] == '0')
      ++i_;
    else if (!digits())
      return false;
    // The comma operator steps over the point before the digits are read; a point with no digit
    // after it, as in "1.", is refused.
    if (i_ < t_.size() && t_[i_] == '.' && (++i_, !digits())) return false;
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    out.kind = json::type::number;
    out.text = std::string(t_.substr(from, i_ - from));
    return true;
  }
  // Reads exactly four hexadecimal digits of either case, the most significant first: "20ac" gives
  // 0x20AC. On failure the position may have moved, which does no harm because the whole parse is
  // then given up.
  bool hex4(std::uint32_t& out) {
    if (i_ + 4 > t_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }
  // Appends a code point in its shortest UTF-8 form. For 0x20AC the three pieces are 0xE0|0x2,
  // 0x80|0x02 and 0x80|0x2C, that is E2 82 AC. Surrogates must have been joined or refused
  // beforehand, as nothing here checks for them.
  static void put_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | cp >> 6);
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | cp >> 12);
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | cp >> 18);
      s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // One UTF-8 sequence of raw bytes, copied to `s`.
  bool raw_utf8(std::string& s) {
    // Unsigned on purpose: with a signed char, lead bytes from 0x80 up would be negative, pass as
    // below 0x80 and be taken for ASCII.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(t_[i_ + k]); };
    const unsigned char lead = byte(0);
    // The lead byte gives the length. C0 and C1 are left out because they could only start
    // overlong two-byte forms, F5 and above because they lie past U+10FFFF, and 80 to BF because
    // they continue a sequence and cannot start one.
    std::size_t n = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i_ + n > t_.size()) return false;
    // Shifting 0x7F by the length leaves the payload bits of the lead byte: 0x1F for two bytes,
    // 0x0F for three, 0x07 for four. E2 82 AC thus becomes 2, then 0x82, then 0x20AC.
    std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((byte(k) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (byte(k) & 0x3F);
    }
    // The length alone does not make a sequence valid. E0 80 AF would decode to 0x2F in three
    // bytes, and ED A0 80 to the surrogate 0xD800; both are refused, as is a value past 0x10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    s.append(t_.substr(i_, n));
    i_ += n;
    return true;
  }
  // Appends to `s` without clearing it, so it needs an empty string to start with; its callers
  // pass a fresh one. The decoded bytes are stored, not the escapes.
  bool string(std::string& s) {
    if (!literal("\"")) return false;
    for (;;) {
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // JSON demands that control characters be escaped. A raw one in pfh's output must fail the
      // parse here, because some tests rely on that to show the JSON is well formed.
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!raw_utf8(s)) return false;
        continue;
      }
      // Steps over the backslash first; text that ends right there is an unfinished string.
      if (++i_ >= t_.size()) return false;
      const char e = t_[i_++];
      // Two parallel tables: the letter found at an index in the first stands for the character at
      // the same index in the second. For example 'n' is at index 5, where the second holds a line
      // feed. Changing one without the other shifts the meanings.
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
        s += meant[k];
        continue;
      }
      std::uint32_t cp = 0;
      // Any letter left after the table must be a u with four digits, so "\x41" is refused
      // although C++ would accept it.
      if (e != 'u' || !hex4(cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        // A high surrogate counts only together with a low one directly after it. Without this the
        // parser would let through halves that have no UTF-8 form.
        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each half brings ten bits. D83D DE42 gives 0x10000 + (0x3D << 10) + 0x242 = 0x1F642, the
        // same code point as the raw bytes F0 9F 99 82 used elsewhere in these tests.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
      }
      put_utf8(s, cp);
    }
  }
  // Picks the kind by the next character and calls itself for members and elements. It skips
  // leading whitespace itself; whitespace behind the value is left to the caller.
  bool value(json& out, int depth) {
    // Bounds the recursion, so that a runaway output fails the test instead of exhausting the
    // stack. The outermost value has depth 0, hence 64 levels may be nested below it.
    if (depth > 64) return false;
    space();
    if (i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '{') {
      ++i_;
      out.kind = json::type::object;
      space();
      // The empty object is settled before the loop. Inside the loop a key must follow, so a comma
      // right before the closing brace fails, as it should.
      if (literal("}")) return true;
      for (;;) {
        space();
        std::string key;
        if (!string(key)) return false;
        space();
        if (!literal(":")) return false;
        json v;
        if (!value(v, depth + 1)) return false;
        out.members.emplace_back(std::move(key), std::move(v));
        space();
        if (literal("}")) return true;
        if (!literal(",")) return false;
      }
    }
    if (c == '[') {
      ++i_;
      out.kind = json::type::array;
      space();
      // The same pattern as for objects: past this point a value is required, and "[1,]" fails
      // because "]" starts none.
      if (literal("]")) return true;
      for (;;) {
        json v;
        if (!value(v, depth + 1)) return false;
        out.elements.push_back(std::move(v));
        space();
        if (literal("]")) return true;
        if (!literal(",")) return false;
      }
    }
    if (c == '"') {
      out.kind = json::type::string;
      return string(out.text);
    }
    if (literal("true")) {
      out.kind = json::type::boolean;
      out.truth = true;
      return true;
    }
    if (literal("false")) {
      out.kind = json::type::boolean;
      return true;
    }
    // Nothing to store: a fresh value already has the kind null.
    if (literal("null")) return true;
    // Whatever is left must be a number. Letters and stray punctuation fail there, because a
    // number needs at least one digit.
    return number(out);
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Each line of `out` as a JSON object; a line that is none fails the test.
std::vector<json> json_lines(const std::string& out) {
  // Splitting at line ends before parsing means that an object spread over several lines is
  // reported as a failure, which holds pfh to one object per line.
  std::vector<json> objects;
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    const std::optional<json> v = json_parser(line).parse();
    if (!v || v->kind != json::type::object) {
      // Records the failure and goes on, so the other bad lines are reported too. The returned
      // vector is then shorter than the output; callers check its size before they index into it.
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    objects.push_back(*v);
  }
  // The loop takes finished lines alone, so a last piece without a line end would go unnoticed but
  // for this.
  if (!out.empty() && out.back() != '\n') ADD_FAILURE() << "output does not end a line";
  return objects;
}

// The header that a JSON header object describes, put together from its items.
bytes header_of(const json& object) {
  bytes out{0xAA, 0x55};
  for (const json& i : object["items"].elements) {
    const std::string& hex = i["data"].string();
    bytes data;
    // Two digits make a byte. The bound leaves out a single last digit, which the size comparison
    // below then reports.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
      data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    EXPECT_EQ(hex.size(), 2 * data.size());
    // std::stoul also takes a sign, blanks and capital letters. This check pins the digits to
    // lower case hexadecimal.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    const bytes whole = item(static_cast<std::uint16_t>(i["id"].integer()), data);
    out.insert(out.end(), whole.begin(), whole.end());
  }
  // The listing does not show the closing mark, so it is added here: an id of zero with a length
  // of zero.
  out.insert(out.end(), {0, 0, 0});
  return out;
}

// ---------------------------------------------------------------------------------------------
// list

TEST(List, ShowsEveryHeaderWithItsItems) {
  scratch_dir dir;
  // The sizes in the expected text follow from the items: 7 + 11 + 7 + 5 bytes and 5 around them
  // make 35; 7 + 4 and 5 make 16. The second header therefore starts at 35.
  const bytes first = header({item(0x01, le32(0x2a)), item(0x02, text("NAME    ")),
                              item(0x12, le32(315532800)), item(0x99, {0x01, 0xAB})});
  const bytes second = header({item(0x04, le32(0xFFFFFFFF)), item(0x20, {0x50})});
  write_file(dir / "PFHDIR.PFH", concat({first, second}));
  // The items come out in the order of the file, trailing blanks of a text are dropped, and an
  // item of unknown id shows its data in hexadecimal.
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 35 bytes\n"
            "  file number: 42\n"
            "  file name: NAME\n"
            "  upload time: 1980-01-01T00:00:00Z\n"
            "  0x0099: 01 ab\n"
            "header 2 at offset 35, 16 bytes\n"
            "  file size: 4294967295\n"
            "  mbl message type: P\n"
            "2 headers, 0 bytes skipped\n");
  EXPECT_EQ(r.err, "");
}

TEST(List, SortsByUploadTimeOrFileNumberLargestFirst) {
  scratch_dir dir;
  // Upload times 300, 100, 200, 300 and file numbers 2, 3, 1, 0x90000000 (above the signed range).
  const bytes input = concat({header({item(0x01, le32(2)), item(0x12, le32(300))}),
                              header({item(0x01, le32(3)), item(0x12, le32(100))}),
                              header({item(0x01, le32(1)), item(0x12, le32(200))}),
                              header({item(0x01, le32(0x90000000)), item(0x12, le32(300))})});
  write_file(dir / "PFHDIR.PFH", input);
  // Gives the order as the position numbers that the headers have in the file. One character is
  // enough because there are four headers.
  const auto order = [&](const std::string& key) {
    const result r = run_pfh(dir, {"list", "--items", "--sort", key, "PFHDIR.PFH"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string numbers;
    for (const std::string& line : header_lines(r.out)) numbers += line.substr(7, 1);
    return numbers;
  };
  EXPECT_EQ(order("upload"), "1432");  // equal times stay in file order
  // File numbers 0x90000000, 3, 2 and 1. Compared as signed numbers, the first would be negative
  // and header 4 would come last.
  EXPECT_EQ(order("number"), "4213");
  EXPECT_EQ(run_pfh(dir, {"list", "--sort=number", "PFHDIR.PFH"}).status, 0);
}

TEST(List, ReportsSkippedBytes) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  // Four kinds of piece: a header of 12 bytes, 256 bytes of junk up to offset 268, a second header
  // up to 280, and a header mark whose item is cut short. The junk is one whole step of
  // header_splitter, which thus loses nothing, and the listing ends without a note about it.
  write_file(dir / "PFHDIR.PFH", concat({h, repeat(0x11, 256), h, {0xAA, 0x55, 0x01, 0x00}}));
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file number: 1\n"
            "skipped 256 bytes at offset 12\n"
            "header 2 at offset 268, 12 bytes\n  file number: 1\n"
            "skipped 4 bytes at offset 280\n"
            "2 headers, 260 bytes skipped\n");
  const result sorted = run_pfh(dir, {"list", "--items", "--sort", "number", "PFHDIR.PFH"});
  // In a sorted listing the skipped stretches have no place between the headers, so they stand
  // together, in file order.
  EXPECT_NE(sorted.out.find("skipped 256 bytes at offset 12\nskipped 4 bytes at offset 280\n"),
            std::string::npos)
      << sorted.out;
}

TEST(List, FileWhoseHeaderGivesItsSizeShowsHeaderAndBody) {
  scratch_dir dir;
  // A header of 12 bytes and a body of 10 make the 22 that the size item states; that match is
  // what turns the file from a directory into a header with a body.
  const bytes h = header({item(0x04, le32(22))});
  write_file(dir / "file.bin", concat({h, text("body bytes")}));
  const result r = run_pfh(dir, {"list", "--items", "file.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "header 1 at offset 0, 12 bytes\n  file size: 22\nbody of 10 bytes at offset 12\n");
  // A file that is its header alone is a directory file of one header, whatever its size item.
  write_file(dir / "file.bin", header({item(0x04, le32(12))}));
  EXPECT_EQ(run_pfh(dir, {"list", "--items", "file.bin"}).out,
            "header 1 at offset 0, 12 bytes\n  file size: 12\n1 header, 0 bytes skipped\n");
  // With any other size the same bytes are a directory file with a damaged tail.
  write_file(dir / "file.bin", concat({header({item(0x04, le32(21))}), text("body bytes")}));
  EXPECT_NE(run_pfh(dir, {"list", "file.bin"}).out.find("skipped 10 bytes at offset 12"),
            std::string::npos);
}

// An empty directory file is a valid one; bytes without any header are most likely not one.
TEST(List, EmptyFileListsNoHeaderAndFileWithoutHeaderFails) {
  scratch_dir dir;
  write_file(dir / "empty.pfh", {});
  write_file(dir / "plain.txt", text("just text"));
  struct no_header_case {
    const char* file;
    int status;
    const char* out;
    const char* err;
  };
  const no_header_case cases[] = {
      {"empty.pfh", 0, "0 headers, 0 bytes skipped\n", ""},
      {"plain.txt", 1, "skipped 9 bytes at offset 0\n0 headers, 9 bytes skipped\n",
       "pfh list: plain.txt: no PFH header found\n"},
      {"missing.pfh", 1, "", "pfh list: missing.pfh: cannot open it: "},
  };
  for (const no_header_case& c : cases) {
    const result r = run_pfh(dir, {"list", c.file});
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
    // rfind with position 0 tests for a prefix. The reason after "cannot open it: " comes from the
    // system and differs between platforms, so it stays out of the comparison.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.file << ": " << r.err;
  }
}

// Item texts come from any file a user lists: none may drive the terminal or start a line.
TEST(List, ShowsTextsEscapedEachOnItsOwnLine) {
  struct text_case {
    const char* name;
    std::string data;
    std::string shown;
  };
  // Some literals are written in two pieces because a hexadecimal escape in C++ takes every hex
  // digit that follows: "\x9b2J" in one piece would read as \x9b2 and not as the byte 0x9B and a
  // 2.
  const text_case cases[] = {
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell", "\a", "\\x07"},
      {"forged line", "a\nheader 9 at offset 0, 1 bytes", "a\\nheader 9 at offset 0, 1 bytes"},
      {"carriage return", "a\rb", "a\\rb"},
      {"tab", "a\tb", "a\\tb"},
      {"delete", "\x7f", "\\x7f"},
      {"backslash", "a\\x41\\", "a\\\\x41\\\\"},
      {"byte 0xFF", "a\xff", "a\\xff"},
      {"other controls", std::string("\x01\x1f", 2), "\\x01\\x1f"},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"C1 control",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"overlong", "\xc0\xaf", "\\xc0\\xaf"},
      {"cut short", "\xe2\x82", "\\xe2\\x82"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\xe2\\x80\\xa8b"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "cba",
       "\\xe2\\x80\\xaecba"},
  };
  std::vector<bytes> items;
  // Each text goes in as another title of one header. Repeated ids are allowed, and the listing
  // must show each of them on its own line.
  for (const text_case& c : cases) items.push_back(item(0x22, text(c.data)));
  items.push_back(item(0x20, {0x1B}));  // a character item
  const bytes h = fixtures::header_from(items);
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", h);
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has_control_bytes(r.out)) << r.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  // One line per case, and three more: the header line, the character item and the closing count.
  // A text that managed to start a line of its own would raise the number. The check must stop the
  // test, as the loop below indexes into the lines.
  ASSERT_EQ(lines.size(), std::size(cases) + 3) << r.out;
  EXPECT_EQ(lines.front(), "header 1 at offset 0, " + std::to_string(h.size()) + " bytes");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 1], "  title: " + cases[i].shown) << cases[i].name;
  EXPECT_EQ(lines[std::size(cases) + 1], "  mbl message type: \\x1b");
  EXPECT_EQ(lines.back(), "1 header, 0 bytes skipped");
  // The one-line view shows the first title the same way, and the JSON lines escape them all.
  const result one_line = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_FALSE(has_control_bytes(one_line.out)) << one_line.out;
  EXPECT_NE(one_line.out.find(" " + std::string(cases[0].shown) + "\n"), std::string::npos)
      << one_line.out;
  const result json = run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"});
  EXPECT_FALSE(has_control_bytes(json.out)) << json.out;
}

// Junk at the start, between headers and at the end. header_splitter, which goes on after junk
// only in steps of 256 bytes, finds only the third header again.
struct damaged_directory {
  // The headers are kept apart from the joined file so that tests can compare sizes and bytes of
  // each.
  bytes first, second, third, fourth, all;
};

damaged_directory damaged() {
  damaged_directory d;
  // Values at the edges of their types: a size above 2^31, the latest time that 32 bits hold, a
  // title with trailing blanks, and keywords with a control byte, a quote, a backslash and a byte
  // that is no UTF-8.
  d.first = header({item(0x01, le32(7)), item(0x02, text("ALPHA   ")), item(0x03, text("TXT")),
                    item(0x04, le32(3000000000u)), item(0x12, le32(0xFFFFFFFF)),
                    item(0x22, text("First  ")), item(0x23, text("k\x01\"\\\xff"))});
  // The 171 blanks bring this header to 192 bytes, so that the third one starts at 3 + 61 + 192 =
  // 256, right where header_splitter tries again. Any other length would change its count.
  d.second = header({item(0x01, le32(8)), item(0x22, text("Second" + std::string(171, ' ')))});
  d.third = header({item(0x01, le32(9)), item(0x02, text("C")), item(0x12, le32(0))});
  // An id-0 item with data is stepped over by the readers; the item walk shows it.
  d.fourth = header({item(0x22, text("Last")), item(0x99, {0x01, 0xAB}), item(0x00, {5})});
  // The splitter fails at 0, goes on at 256 and copies the third header up to 279. There it meets
  // "xxxxx" and would go on at 535, but the input ends at 309. Hence it copies one header of four.
  d.all = concat(
      {text("JNK"), d.first, d.second, d.third, text("xxxxx"), d.fourth, {0xAA, 0x55, 0x01, 0x00}});
  return d;
}

const char* const kSplitterLine =
    "header_splitter would copy 1 of these 4 headers; 'pfh clean PFHDIR.PFH OUT' writes them all "
    "back to back\n";

TEST(List, BothViewsShowEveryHeaderAroundJunkAndTheSplittersCount) {
  // Checked first, because the offsets in the expected texts are worked out from these sizes. If a
  // fixture changes, the test stops here with a clear cause instead of a long mismatch.
  const damaged_directory d = damaged();
  // The offsets below: 3, 64, 256 (where the splitter's second block starts), 284.
  ASSERT_EQ(d.first.size(), 61u);
  ASSERT_EQ(d.second.size(), 192u);
  ASSERT_EQ(d.third.size(), 23u);
  ASSERT_EQ(d.fourth.size(), 21u);
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", d.all);

  const result lines = run_pfh(dir, {"list", "PFHDIR.PFH"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.err, "");
  // A dash stands for an item that the header lacks, "unset" for a time of zero. A name without an
  // extension is shown without the dot.
  EXPECT_EQ(lines.out,
            std::string("skipped 3 bytes at offset 0\n"
                        "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD"
                        "               TITLE\n"
                        "         3     61          7 ALPHA.TXT    3000000000 2106-02-07T06:28:15Z"
                        " First\n"
                        "        64    192          8 -                     - -"
                        "                    Second\n"
                        "       256     23          9 C                     - unset"
                        "                -\n"
                        "skipped 5 bytes at offset 279\n"
                        "       284     21          - -                     - -"
                        "                    Last\n"
                        "skipped 4 bytes at offset 305\n"
                        "4 headers, 12 bytes skipped\n") +
                kSplitterLine);

  const result items = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(items.status, 0) << items.err;
  EXPECT_EQ(items.out, std::string("skipped 3 bytes at offset 0\n"
                                   "header 1 at offset 3, 61 bytes\n"
                                   "  file number: 7\n"
                                   "  file name: ALPHA\n"
                                   "  file extension: TXT\n"
                                   "  file size: 3000000000\n"
                                   "  upload time: 2106-02-07T06:28:15Z\n"
                                   "  title: First\n"
                                   "  keywords: k\\x01\"\\\\\\xff\n"
                                   "header 2 at offset 64, 192 bytes\n"
                                   "  file number: 8\n"
                                   "  title: Second\n"
                                   "header 3 at offset 256, 23 bytes\n"
                                   "  file number: 9\n"
                                   "  file name: C\n"
                                   "  upload time: unset\n"
                                   "skipped 5 bytes at offset 279\n"
                                   "header 4 at offset 284, 21 bytes\n"
                                   "  title: Last\n"
                                   "  0x0099: 01 ab\n"
                                   "  end: 5\n"
                                   "skipped 4 bytes at offset 305\n"
                                   "4 headers, 12 bytes skipped\n") +
                           kSplitterLine);
}

TEST(List, JsonLinesGiveEveryHeaderByteForByte) {
  const damaged_directory d = damaged();
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", d.all);
  const result r = run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  // Three skipped stretches, four headers and the summary. This has to stop the test when it
  // fails, because the positions below are fixed.
  ASSERT_EQ(objects.size(), 8u) << r.out;
  for (const json& o : objects) EXPECT_EQ(o["file"].string(), "PFHDIR.PFH");

  const std::pair<std::uint64_t, std::uint64_t> skips[] = {{0, 3}, {279, 5}, {305, 4}};
  const std::pair<std::uint64_t, const bytes*> headers[] = {
      {3, &d.first}, {64, &d.second}, {256, &d.third}, {284, &d.fourth}};
  // One letter for each object, s for a skipped stretch and h for a header, in file order. It must
  // stay in step with the two tables above.
  const char kinds[] = "shhhshs";  // then the summary
  std::size_t next_skip = 0, next_header = 0;
  // Leaves out the last object, the summary, which is checked on its own at the end.
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const json& o = objects[i];
    if (kinds[i] == 's') {
      EXPECT_EQ(o["offset"].integer(), skips[next_skip].first) << i;
      EXPECT_EQ(o["skipped"].integer(), skips[next_skip].second) << i;
      ++next_skip;
      continue;
    }
    ASSERT_TRUE(o.has("items")) << i;
    EXPECT_EQ(o["offset"].integer(), headers[next_header].first) << i;
    EXPECT_EQ(o["length"].integer(), headers[next_header].second->size()) << i;
    // Equal bytes show that the item with id 0 that carries data is listed too, and that no
    // trailing blanks are cut from the raw data, although the shown title drops them.
    EXPECT_EQ(header_of(o), *headers[next_header].second) << i;
    ++next_header;
  }

  // The return type is spelled out so that a reference into `objects` comes back and not a copy.
  // Items without a known name are passed over, since calling string() on their null would throw.
  const auto value_of = [](const json& header, const std::string& name) -> const json& {
    for (const json& i : header["items"].elements)
      if (!i["name"].is_null() && i["name"].string() == name) return i["value"];
    throw std::out_of_range("no item " + name);
  };
  const json& first = objects[1];
  EXPECT_EQ(value_of(first, "file number").integer(), 7u);
  EXPECT_EQ(value_of(first, "file name").string(), "ALPHA");
  EXPECT_EQ(value_of(first, "file size").integer(), 3000000000u);
  EXPECT_EQ(value_of(first, "upload time").string(), "2106-02-07T06:28:15Z");
  EXPECT_EQ(value_of(first, "title").string(), "First");
  // The byte 0xFF is no UTF-8: it stands as the code point of its value.
  EXPECT_EQ(value_of(first, "keywords").string(), "k\x01\"\\\xc3\xbf");
  EXPECT_EQ(value_of(objects[2], "title").string(), "Second");
  EXPECT_TRUE(value_of(objects[3], "upload time").is_null());
  // Object 5 is the fourth header: skip, three headers and another skip come before it. Its second
  // item is the one with the unknown id.
  const json& unknown = objects[5]["items"].elements[1];
  EXPECT_TRUE(unknown["name"].is_null());
  EXPECT_EQ(unknown["id"].integer(), 0x99u);

  const json& summary = objects.back();
  EXPECT_EQ(summary["headers"].integer(), 4u);
  EXPECT_EQ(summary["skipped_bytes"].integer(), 12u);
  EXPECT_EQ(summary["splitter_headers"].integer(), 1u);
  EXPECT_EQ(summary["splitter_other_blocks"].integer(), 0u);
}

// After junk the splitter can land inside a header and take bytes of its data for a header.
TEST(List, SaysWhenTheSplitterWouldCopyBytesFromInsideAHeader) {
  // The title's data starts at offset 6; the splitter's second block starts at 256.
  const bytes inner{0xAA, 0x55, 0x00, 0x00, 0x00};
  // The title holds 250 + 5 = 255 bytes, the most that one length byte can state. One byte of junk
  // moves the data to offset 6, so `inner`, which is a complete header without items, lies exactly
  // at 256.
  const bytes h = header({item(0x22, concat({repeat('A', 250), inner}))});
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", concat({text("J"), h}));
  const result r = run_pfh(dir, {"list", "--items", "PFHDIR.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Starts at the closing count, as the item line above it is 255 bytes of data that this test
  // does not care about.
  EXPECT_EQ(r.out.substr(r.out.find("1 header,")),
            "1 header, 1 byte skipped\n"
            "header_splitter would copy 0 of this 1 header; 'pfh clean PFHDIR.PFH OUT' writes them "
            "all back to back\n"
            "header_splitter would also copy 1 block from inside the listed headers as separate "
            "headers\n");
  const std::vector<json> objects =
      json_lines(run_pfh(dir, {"list", "--format", "json", "PFHDIR.PFH"}).out);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back()["splitter_headers"].integer(), 0u);
  EXPECT_EQ(objects.back()["splitter_other_blocks"].integer(), 1u);
}

TEST(List, ManyFilesAndStandardInputEachUnderItsName) {
  scratch_dir dir;
  write_file(dir / "one.pfh", header({item(0x01, le32(1))}));
  write_file(dir / "empty.pfh", {});
  // After two bytes of junk the splitter skips the whole of this short input.
  const bytes input = concat({text("ab"), header({item(0x01, le32(2))})});
  const result r = run_pfh(dir, {"list", "one.pfh", "-", "empty.pfh", "missing.pfh"}, input);
  EXPECT_EQ(r.status, 1) << "missing.pfh cannot be listed";
  // With more than one operand each file gets a heading and an empty line before the next. The
  // missing file still gets its heading, while its message goes to standard error.
  EXPECT_EQ(r.out,
            "one.pfh:\n"
            "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD               TITLE\n"
            "         0     12          1 -                     - -                    -\n"
            "1 header, 0 bytes skipped\n"
            "\n"
            "standard input:\n"
            "skipped 2 bytes at offset 0\n"
            "    OFFSET LENGTH     NUMBER NAME.EXT           SIZE UPLOAD               TITLE\n"
            "         2     12          2 -                     - -                    -\n"
            "1 header, 2 bytes skipped\n"
            "header_splitter would copy 0 of this 1 header; 'pfh clean - OUT' writes them all "
            "back to back\n"
            "\n"
            "empty.pfh:\n"
            "0 headers, 0 bytes skipped\n"
            "\n"
            "missing.pfh:\n");
  EXPECT_EQ(r.err.rfind("pfh list: missing.pfh: cannot open it: ", 0), 0u) << r.err;

  const result json_run =
      run_pfh(dir, {"list", "--format", "json", "one.pfh", "-", "missing.pfh"}, input);
  const std::vector<json> objects = json_lines(json_run.out);
  std::vector<std::string> files;
  for (const json& o : objects) files.push_back(o["file"].string());
  // In JSON the name is the operand as given, so standard input appears as "-" and not in words.
  // The objects are header and summary for one.pfh, then skip, header and summary for the input,
  // then the error.
  EXPECT_EQ(files, (std::vector<std::string>{"one.pfh", "one.pfh", "-", "-", "-", "missing.pfh"}));
  ASSERT_EQ(objects.size(), 6u);
  EXPECT_EQ(objects[4]["splitter_headers"].integer(), 0u);
  EXPECT_EQ(objects[5]["error"].string().rfind("cannot open it: ", 0), 0u);
}

// Beyond the 65535 headers of the library's ordered list, in O(n log n).
TEST(List, SortsAnyNumberOfHeadersKeepingFileOrderOfEqualKeys) {
  // More than a 16-bit count can hold, so an index or a counter of that width would show up as
  // lost or repeated rows.
  constexpr std::uint32_t kCount = 70000;
  bytes input;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // 7919 leaves 4 when divided by 5, so the numbers run 0, 4, 3, 2, 1 and again from 0. Each
    // value occurs 14000 times, which gives the order of equal keys plenty to go wrong on. The
    // product stays below 2^32.
    const bytes h = header({item(0x01, le32(i * 7919u % 5))});  // 12 bytes each
    input.insert(input.end(), h.begin(), h.end());
  }
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", input);
  // (offset, file number) of each line of the one-line view, in the order shown.
  const auto rows = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args{"list"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("PFHDIR.PFH");
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    std::size_t at = r.out.find('\n') + 1;  // past the column names
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = r.out.substr(at, end - at);
      // The closing count is the first line with this word, and it ends the table; the column
      // names above were passed over already.
      if (line.find("headers") != std::string::npos) break;
      std::istringstream fields(line);
      std::uint64_t offset = 0, length = 0;
      std::uint32_t number = 0;
      fields >> offset >> length >> number;
      out.emplace_back(offset, number);
    }
    EXPECT_EQ(out.size(), kCount);
    return out;
  };
  const auto by_number = rows({"--sort", "number"});
  ASSERT_EQ(by_number.size(), kCount);
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < by_number.size(); ++i) {
    offsets.push_back(by_number[i].first);
    // Works out the number again from the offset: a header at 12 * i must still carry the number
    // it was given, so a row cannot pair the offset of one header with the number of another.
    EXPECT_EQ(by_number[i].second, by_number[i].first / 12 * 7919 % 5) << "row " << i;
    if (i == 0) continue;
    const auto& [o0, n0] = by_number[i - 1];
    const auto& [o1, n1] = by_number[i];
    // Falling numbers, and rising offsets among equal ones. The comparison is strict, so a header
    // shown twice in a row fails as well.
    ASSERT_TRUE(n0 > n1 || (n0 == n1 && o0 < o1)) << "rows " << i - 1 << " and " << i;
  }
  std::sort(offsets.begin(), offsets.end());
  // Sorted, the offsets must be 0, 12, 24 and so on. Together with the row count this shows that
  // no header was dropped or repeated.
  for (std::size_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], 12 * i);

  auto reversed = rows({"--sort", "number", "--reverse"});
  std::reverse(reversed.begin(), reversed.end());
  // Reversing gives the exact mirror image, equal keys included: among these the later header
  // comes first, unlike in a plain sort by number.
  EXPECT_EQ(reversed, by_number);
  const auto in_file_order = rows({"--sort", "offset"});
  const auto backwards = rows({"--reverse"});
  // The bounds on both sizes keep the loop inside the vectors when rows has already reported a
  // wrong count.
  for (std::size_t i = 0; i < kCount && i < in_file_order.size() && i < backwards.size(); ++i) {
    ASSERT_EQ(in_file_order[i].first, 12 * i);
    ASSERT_EQ(backwards[i].first, 12 * (kCount - 1 - i));
  }
}

// A name or word from the command line is shown escaped in messages too.
TEST(Messages, ShowWordsOfTheUserEscaped) {
  scratch_dir dir;
  // Each case sends the word through another kind of message: a file name in verify, fix and list,
  // the value of an option, the name of an option, and the command itself.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"verify", "bad\x1b[2Jname"}, "bad\\x1b[2Jname: "},
      {{"fix", "bad\nname"}, "bad\\nname: not repaired"},
      {{"list", "bad\aname"}, "bad\\x07name: "},
      {{"list", "--sort", "\x1b[2J", "a"}, "not '\\x1b[2J'"},
      {{"list", "--\x1b[2J", "a"}, "'--\\x1b[2J'"},
      {{"bogus\r"}, "'bogus\\r'"},
  };
  for (const auto& [args, fragment] : cases) {
    const result r = run_pfh(dir, args);
    EXPECT_NE(r.status, 0) << fragment;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
    EXPECT_FALSE(has_control_bytes(r.err)) << r.err;
  }
}

// ---------------------------------------------------------------------------------------------
// fix and verify

TEST(Fix, RepairsAGoodFileSoThatVerifyAgrees) {
  scratch_dir dir;
  const bytes h = repairable_header();
  write_file(dir / "a.pfh", concat({h, text("the body")}));
  // The zeroed items do not agree with the file, so verify must fail before the repair; otherwise
  // the "ok" at the end would prove nothing.
  EXPECT_EQ(run_pfh(dir, {"verify", "a.pfh"}).status, 1);
  const result r = run_pfh(dir, {"fix", "a.pfh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("a.pfh: repaired: ", 0), 0u) << r.out;
  const bytes after = read_file(dir / "a.pfh");
  // The repair writes in place: eight bytes of body as before, and no item added or grown.
  EXPECT_EQ(after.size(), h.size() + 8);
  EXPECT_EQ(bytes(after.begin() + h.size(), after.end()), text("the body"));
  const result v = run_pfh(dir, {"verify", "a.pfh"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "a.pfh: ok\n");
}

TEST(Fix, NamesWhatIsMissingAndLeavesTheFileAlone) {
  scratch_dir dir;
  // The size item is there but two bytes too short, the header checksum is fine, and three items
  // are missing. The message must name each problem and leave out the checksum.
  const bytes lacking = concat(
      {header({item(0x01, le32(1)), item(0x04, le16(0)), item(0x0A, le16(0))}), text("body")});
  const bytes plain = text("not a header at all");
  write_file(dir / "lacking.pfh", lacking);
  write_file(dir / "plain.txt", plain);
  write_file(dir / "good.pfh", repairable_header());
  // The good file comes last, which shows that a failure does not stop the run, although the
  // status still tells of it.
  const result r = run_pfh(dir, {"fix", "lacking.pfh", "plain.txt", "good.pfh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("good.pfh: repaired: ", 0), 0u) << r.out;
  EXPECT_EQ(r.err,
            "pfh fix: lacking.pfh: not repaired: file size (0x04) has 2 bytes, needs 4; no last "
            "modified (0x06) item; no body offset (0x0b) item; no body checksum (0x09) item\n"
            "pfh fix: plain.txt: not repaired: no PFH header at the start\n");
  EXPECT_EQ(read_file(dir / "lacking.pfh"), lacking);
  EXPECT_EQ(read_file(dir / "plain.txt"), plain);
}

TEST(Verify, NamesEachItemThatDisagrees) {
  scratch_dir dir;
  write_file(dir / "a.pfh", concat({repairable_header(), text("the body")}));
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");

  bytes changed = good;
  // Raises the last byte by one, so the sum of the body rises by one while the size stays: exactly
  // one item disagrees.
  changed.back() = static_cast<std::uint8_t>(changed.back() + 1);
  write_file(dir / "changed.pfh", changed);
  bytes longer = good;
  longer.push_back(0);  // adds nothing to the sum, only to the size
  write_file(dir / "longer.pfh", longer);

  const result r = run_pfh(dir, {"verify", "a.pfh", "changed.pfh", "longer.pfh"});
  EXPECT_EQ(r.status, 1);
  // The body checksum is the sum of the bytes modulo 2^16. For "the body" it is 783, or 0x030f, so
  // the changed file is expected to show 0x0310 as the actual value.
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
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(read_file(dir / "changed.pfh"), changed) << "verify changes nothing";
}

TEST(Verify, FileWithoutHeaderFails) {
  scratch_dir dir;
  write_file(dir / "plain.txt", text("no header"));
  const result r = run_pfh(dir, {"verify", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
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
  const result r =
      run_pfh(dir, {"verify", "--format", "json", "a.pfh", "changed.pfh", "plain.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pfh verify: plain.txt: no PFH header at the start\n");
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 3u) << r.out;

  EXPECT_EQ(objects[0]["file"].string(), "a.pfh");
  EXPECT_TRUE(objects[0]["ok"].truth);
  EXPECT_TRUE(objects[0]["items"].elements.empty());

  EXPECT_EQ(objects[1]["file"].string(), "changed.pfh");
  // The kind is checked too, because `truth` is also false for a value that is no boolean.
  EXPECT_EQ(objects[1]["ok"].kind, json::type::boolean);
  EXPECT_FALSE(objects[1]["ok"].truth);
  ASSERT_EQ(objects[1]["items"].elements.size(), 1u);
  const json& differs = objects[1]["items"].elements[0];
  std::uint16_t sum = 0;
  for (std::uint8_t b : text("the body")) sum = static_cast<std::uint16_t>(sum + b);
  EXPECT_EQ(differs["id"].integer(), 9u);
  EXPECT_EQ(differs["name"].string(), "body checksum");
  EXPECT_EQ(differs["stored"].integer(), sum);
  // JSON gives checksums as plain numbers, while the text output shows the same values in
  // hexadecimal.
  EXPECT_EQ(differs["actual"].integer(), (sum + 1u) & 0xFFFFu);

  EXPECT_EQ(objects[2]["file"].string(), "plain.txt");
  EXPECT_FALSE(objects[2]["ok"].truth);
  EXPECT_EQ(objects[2]["error"].string(), "no PFH header at the start");
}

// The first entry of a directory file describes another file: repairing it would overwrite that
// description with the directory's own size and sums.
TEST(Fix, LeavesADirectoryFileAloneUnlessForced) {
  scratch_dir dir;
  // Two headers without a body between them: the second mark directly after the first header is
  // what makes fix refuse.
  const bytes directory = concat({repairable_header(1), repairable_header(2)});
  write_file(dir / "PFHDIR.PFH", directory);
  const result refused = run_pfh(dir, {"fix", "PFHDIR.PFH"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "pfh fix: PFHDIR.PFH: not repaired: another header follows the first, as in a "
            "directory file (give --force to repair the first header anyway)\n");
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), directory);
  const result forced = run_pfh(dir, {"fix", "--force", "PFHDIR.PFH"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // When forced, the second header counts as the body of the first, and verify judges the file the
  // same way.
  EXPECT_EQ(run_pfh(dir, {"verify", "PFHDIR.PFH"}).status, 0);
}

// The commands seek in their files and take the end's position as the size.
TEST(Commands, RefuseAFolder) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  const std::pair<const char*, const char*> cases[] = {
      {"verify", "pfh verify: sub: cannot be checked: not a regular file\n"},
      {"fix", "pfh fix: sub: not repaired: not a regular file\n"},
      {"list", "pfh list: sub: cannot be listed: not a regular file or a pipe\n"},
  };
  for (const auto& [command, message] : cases) {
    const result r = run_pfh(dir, {command, "sub"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, message) << command;
  }
}

#if !defined(_WIN32)
// The shell form of pfh's path, for command lines.
const std::string kPfhWord = fixtures::shell_quoted(kPfh.string());

// The names in `dir`.
std::set<std::string> names_in(const scratch_dir& dir) {
  return fixtures::names_in(dir.path());
}

// A pipe's position cannot be told, so its size and sums cannot be checked, and a FIFO with no
// writer would keep an open for reading waiting forever. Each run has a time limit, so that a
// hang fails the test instead of stopping the suite.
TEST(Commands, RefusePipesAndFifosAtOnce) {
  scratch_dir dir;
  bytes stale = concat({repairable_header(), text("the body")});
  write_file(dir / "a.pfh", stale);
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  const bytes good = read_file(dir / "a.pfh");
  write_file(dir / "stale.pfh", stale);  // verify must not call this ok
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct pipe_case {
    const char* name;
    std::string line;
    const char* message;
  };
  // Each line limits pfh to ten seconds; timeout then ends with 124, which the status check tells
  // apart from the 1 of a proper refusal.
  const pipe_case cases[] = {
      {"verify a pipe", "cat stale.pfh | timeout 10 " + kPfhWord + " verify /dev/stdin",
       "pfh verify: /dev/stdin: cannot be checked: not a regular file\n"},
      {"fix a pipe", "cat stale.pfh | timeout 10 " + kPfhWord + " fix /dev/stdin",
       "pfh fix: /dev/stdin: not repaired: not a regular file\n"},
      {"verify a FIFO", "timeout 10 " + kPfhWord + " verify fifo",
       "pfh verify: fifo: cannot be checked: not a regular file\n"},
      {"fix a FIFO", "timeout 10 " + kPfhWord + " fix fifo",
       "pfh fix: fifo: not repaired: not a regular file\n"},
  };
  for (const pipe_case& c : cases) {
    const fixtures::process_result r = fixtures::run_shell(dir.path(), c.line);
    EXPECT_EQ(r.status, 1) << c.name << " (124: it hung)";
    EXPECT_EQ(r.output, "") << c.name;
    EXPECT_EQ(r.error, c.message) << c.name;
  }
  EXPECT_EQ(read_file(dir / "stale.pfh"), stale);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // Standard input that is a regular file is one like any other.
  const fixtures::process_result from_file =
      fixtures::run_shell(dir.path(), "timeout 10 " + kPfhWord + " verify /dev/stdin < a.pfh");
  EXPECT_EQ(from_file.status, 0) << from_file.error;
  EXPECT_EQ(from_file.output, "/dev/stdin: ok\n");
  EXPECT_EQ(read_file(dir / "a.pfh"), good);
}

// A pipe is read once; a copy of it gives the splitter's count and tells a header with a body.
TEST(List, ReadsPipesAndFifosLikeFiles) {
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", damaged().all);
  // 12 bytes of header and 5 of body make the 17 in the size item, so this file takes the view
  // with a body, while the other one takes the directory view.
  write_file(dir / "body.pfh", concat({header({item(0x04, le32(17))}), text("body!")}));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* file : {"PFHDIR.PFH", "body.pfh"}) {
    const result from_file = run_pfh(dir, {"list", file});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string f = fixtures::shell_quoted(file);
    // The suggestion to clean the input names it as it was given.
    const std::pair<std::string, std::string> lines[] = {
        {"cat " + f + " | timeout 10 " + kPfhWord + " list -", "-"},
        {"cat " + f + " | timeout 10 " + kPfhWord + " list /dev/stdin", "/dev/stdin"},
        {"timeout 10 sh -c 'cat " + f + " > fifo' & timeout 10 " + kPfhWord + " list fifo; wait",
         "fifo"},
    };
    for (const auto& [line, operand] : lines) {
      std::string expected = from_file.out;
      const std::string named = "'pfh clean " + std::string(file) + " OUT'";
      // The expected text is the listing of the plain file with one word exchanged. The file with
      // a body has no such hint, and then nothing is replaced.
      if (const std::size_t at = expected.find(named); at != std::string::npos)
        expected.replace(at, named.size(), "'pfh clean " + operand + " OUT'");
      const fixtures::process_result r = fixtures::run_shell(dir.path(), line);
      EXPECT_EQ(r.status, 0) << line << " (124: it hung)";
      EXPECT_EQ(r.output, expected) << line;
      EXPECT_EQ(r.error, "") << line;
    }
  }
  // Makes sure that the hint really occurs in the directory's listing; without it the replacement
  // above would never have been tried.
  EXPECT_NE(run_pfh(dir, {"list", "PFHDIR.PFH"}).out.find(kSplitterLine), std::string::npos);
}

// Everything pfh prints is its result: output that cannot be written is a failure, named on
// standard error.
TEST(Commands, OutputThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  scratch_dir dir;
  write_file(dir / "a.pfh", repairable_header());
  ASSERT_EQ(run_pfh(dir, {"fix", "a.pfh"}).status, 0);
  std::vector<bytes> many(500, header({item(0x01, le32(1))}));
  bytes directory;
  for (const bytes& h : many) directory.insert(directory.end(), h.begin(), h.end());
  write_file(dir / "PFHDIR.PFH", directory);  // its listing is many times a stream buffer
  // Short outputs may sit in a buffer until the program ends, and the long listings fail in the
  // middle. Both ways, and both formats, must end in the same message and status.
  const std::pair<const char*, const char*> cases[] = {
      {"list a.pfh", "pfh list"},
      {"list PFHDIR.PFH", "pfh list"},
      {"list --sort number PFHDIR.PFH", "pfh list"},
      {"list --format json PFHDIR.PFH", "pfh list"},
      {"verify --format json a.pfh", "pfh verify"},
      {"verify a.pfh", "pfh verify"},
      {"fix a.pfh", "pfh fix"},
      {"list --help", "pfh list"},
      {"--help", "pfh"},
      {"--version", "pfh"},
  };
  for (const auto& [args, who] : cases) {
    const fixtures::process_result r =
        fixtures::run_shell(dir.path(), kPfhWord + " " + args + " > /dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.error, std::string(who) + ": standard output: No space left on device\n") << args;
  }
}

TEST(Fix, ShowsTheNamesItPrintsEscaped) {
  scratch_dir dir;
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
  // With a limit of zero blocks the shell forbids writing any byte to a file, so the very first
  // write of the repair fails.
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "ulimit -f 0 && " + kPfhWord + " fix a.pfh");
  EXPECT_EQ(r.status, 1) << "153 is death by SIGXFSZ";
  EXPECT_EQ(read_file(dir / "a.pfh"), before);
}

TEST(New, FileSizeLimitLeavesNothingBehind) {
  scratch_dir dir;
  // 65536 bytes against a limit of 10240 or 20480, depending on the shell, so the copy breaks off
  // part of the way through the body.
  write_file(dir / "body.bin", repeat(0xEE, 64 * 1024));
  // sh counts the limit in blocks of 512 bytes, bash of 1024: the body passes it either way.
  const std::string limited = "ulimit -f 20 && " + kPfhWord + " new --title t ";
  const fixtures::process_result fresh =
      fixtures::run_shell(dir.path(), limited + "body.bin OUT.PFH");
  EXPECT_EQ(fresh.status, 1) << "153 is death by SIGXFSZ";
  EXPECT_NE(fresh.error.find("pfh new: OUT.PFH: "), std::string::npos) << fresh.error;
  // Neither a partial result nor a temporary file may remain; the folder must look as it did
  // before.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"body.bin"});

  const bytes old = text("the old file");
  write_file(dir / "OUT.PFH", old);
  const fixtures::process_result forced =
      fixtures::run_shell(dir.path(), limited + "--force body.bin OUT.PFH");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.error.find("pfh new: OUT.PFH: "), std::string::npos) << forced.error;
  // With --force the old file must survive a failed run, so it may not be touched before the new
  // one is complete.
  EXPECT_EQ(read_file(dir / "OUT.PFH"), old);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"OUT.PFH", "body.bin"}));
}
#endif

// ---------------------------------------------------------------------------------------------
// new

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
  // 0x42 is 66, and the file name and extension come from the path of the body, as no option gives
  // them. The offset of the body is left open, since it depends on the length of the header.
  for (const char* line :
       {"  file number: 66\n", "  file name: notes\n", "  file extension: txt\n",
        "  title: Weekly notes\n", "  keywords: news\n", "  source: G4ABC\n", "  priority: 3\n",
        "  create date: 1980-01-01T00:00:00Z\n", "  upload time: 2038-01-19T03:14:08Z\n",
        "  mbl message type: B\n", "body of 13 bytes at offset "})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  EXPECT_EQ(run_pfh(dir, {"verify", "out.pfh"}).out, "out.pfh: ok\n");
  const bytes out = read_file(dir / "out.pfh");
  EXPECT_EQ(bytes(out.end() - 13, out.end()), text("hello, world\n"));
}

TEST(New, FixAfterwardsChangesOnlyTheModificationTime) {
  scratch_dir dir;
  write_file(dir / "body.bin", repeat(0xEE, 3000));
  ASSERT_EQ(run_pfh(dir, {"new", "--title", "t", "body.bin", "out.pfh"}).status, 0);
  const bytes made = read_file(dir / "out.pfh");
  // Set the last-modified time to 1 so that the repair's own time must differ.
  bytes aged = made;
  // The search starts behind the two mark bytes, and its result points at the length byte, so the
  // data begins one further on.
  const auto data_of = [&made](pfh_item_id id) {
    return static_cast<std::size_t>(pfh_find_item(id, made.data() + 2) - made.data()) + 1;
  };
  const std::size_t at = data_of(PFH_ITEM_LAST_MODIFIED);
  // Writes the number 1 with its lowest byte first. The stored header checksum no longer fits
  // then, so fix has something to repair.
  aged[at] = 1, aged[at + 1] = aged[at + 2] = aged[at + 3] = 0;
  write_file(dir / "out.pfh", aged);
  ASSERT_EQ(run_pfh(dir, {"fix", "out.pfh"}).status, 0);
  const bytes fixed = read_file(dir / "out.pfh");
  ASSERT_EQ(fixed.size(), made.size());
  // Everything but the time and the header checksum is as new wrote it.
  bytes a = made, b = fixed;
  // The repair puts in its own time, and the header checksum covers that time. Zeroing both fields
  // in both copies leaves everything else to be compared.
  for (std::size_t i = at; i < at + 4; ++i) a[i] = b[i] = 0;
  const std::size_t sum_at = data_of(PFH_ITEM_HEADER_CHECKSUM);
  a[sum_at] = a[sum_at + 1] = b[sum_at] = b[sum_at + 1] = 0;
  EXPECT_EQ(a, b);
}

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
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file left behind";
}

TEST(New, NumbersAreDecimalUnlessMarkedHexadecimal) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  // The leading zero must not mean octal: "010" is ten, and "08", which is no octal number at all,
  // is eight.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--file-number", "010"}, "  file number: 10\n"},
      {{"--file-number", "0x10"}, "  file number: 16\n"},
      {{"--file-number", "4294967295"}, "  file number: 4294967295\n"},
      {{"--type", "08"}, "  file type: 8\n"},
      {{"--create-time", "2024-02-29T23:59:59"}, "  create date: 2024-02-29T23:59:59Z\n"},
      {{"--create-time", "86400"}, "  create date: 1970-01-02T00:00:00Z\n"},
  };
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
  // Rights for the owner alone are narrower than what a newly made file usually gets, so a
  // replacement that forgot to carry them over would show.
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

// ---------------------------------------------------------------------------------------------
// the one rendering of values

TEST(Render, ShowsEachValueOneWayInTextAndJson) {
  struct value_case {
    const char* name;
    pfh_item_id id;
    bytes data;
    std::string text;
    std::string json;
  };
  // Each row gives the text and the JSON form of one item. A number is decoded only if its data
  // has the size that its id calls for; otherwise the raw bytes are shown in hexadecimal, as with
  // a size of two bytes. The one-byte kinds are looser and read the first byte of longer data.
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
      {"quote and backslash", 0x22, text("say \"hi\" \\"), "say \"hi\" \\\\",
       "\"say \\\"hi\\\" \\\\\""},
      {"no UTF-8", 0x22, text("a\xff"), "a\\xff", "\"a\\u00ff\""},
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
    // The item points at the data of the case without owning it, which is fine because the table
    // outlives the loop.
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
  EXPECT_EQ(json_name(0x0B), "\"body offset\"");
  EXPECT_EQ(json_name(0x99), "null");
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
    // The text ends in two bytes of a sequence of three, so it is never valid UTF-8, whichever
    // byte stands before them. The tested byte may itself be a lead byte and must not swallow the
    // following ones in a way that breaks the JSON.
    const std::string s = "x" + std::string(1, static_cast<char>(b)) + "\xe2\x82";
    EXPECT_TRUE(json_parser(json_string(s)).parse()) << b;
  }
}

// ---------------------------------------------------------------------------------------------
// Usage

TEST(Usage, ErrorsGoToStandardErrorWithStatusTwo) {
  scratch_dir dir;
  write_file(dir / "body.txt", text("b"));
  // Missing operands, unknown words, options that belong to another command, repeated options, and
  // values just outside the range: 256 for one byte, 4294967296 for four, 29 February in a common
  // year and 31 April.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"list"},
      {"list", "--format", "xml", "a"},
      {"list", "--sort", "offset", "--format"},
      {"list", "--sort", "size", "a"},
      {"list", "--sort"},
      {"list", "--unknown", "a"},
      {"fix"},
      {"verify", "--sort=upload", "a"},
      {"verify", "--format", "yaml", "a"},
      {"new", "body.txt"},
      {"new", "--priority", "256", "body.txt", "out.pfh"},
      {"new", "--file-number", "x1", "body.txt", "out.pfh"},
      {"new", "--create-time", "1980-13-01", "body.txt", "out.pfh"},
      {"new", "--create-time", "2023-02-29", "body.txt", "out.pfh"},
      {"new", "--create-time", "2024-04-31", "body.txt", "out.pfh"},
      {"new", "--type", "-1", "body.txt", "out.pfh"},
      {"new", "--file-number", "0x", "body.txt", "out.pfh"},
      {"new", "--file-number", "4294967296", "body.txt", "out.pfh"},
      {"new", "--message-type", "AB", "body.txt", "out.pfh"},
      {"new", "--force=yes", "body.txt", "out.pfh"},
      {"new", "--title", "a", "--title", "b", "body.txt", "out.pfh"},
      {"clean", "body.txt"},
      {"clean", "--sort", "body.txt", "out.pfh"},
      {"extract", "body.txt"},
      {"extract", "body.txt", "out.pfh", "more"},
  };
  for (const auto& args : cases) {
    const result r = run_pfh(dir, args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
  // A wrong command line must be noticed before the output file is made.
  EXPECT_FALSE(fs::exists(dir / "out.pfh"));
}

TEST(Usage, HelpAndVersion) {
  scratch_dir dir;
  const result overview = run_pfh(dir, {"--help"});
  EXPECT_EQ(overview.status, 0);
  for (const char* word : {"list", "verify", "fix", "new", "clean", "extract"})
    EXPECT_NE(overview.out.find(std::string("  ") + word), std::string::npos) << word;
  for (const char* command : {"list", "verify", "fix", "new", "clean", "extract"}) {
    const result r = run_pfh(dir, {command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: pfh ") + command, 0), 0u) << r.out;
  }
  const result version = run_pfh(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  // The version is a macro joined to the literals at compile time, so the test has to be built
  // with the same value as the program.
  EXPECT_EQ(version.out, "pfh " PFH_VERSION_TEXT "\n");
}

// ---------------------------------------------------------------------------------------------
// fix that changes only what disagrees, clean, extract, and new against the library

// `file` as the library's repair leaves it with `now` as the time.
bytes repaired_at(const bytes& file, std::uint32_t now) {
  // Works on a stream that holds a copy, so the argument stays as it was. Giving the time from
  // outside makes the result repeatable and lets tests rebuild what pfh wrote at a time of its
  // own.
  const fixtures::unique_file f = fixtures::stream_of(file);
  EXPECT_EQ(pfh_fix_header_at(f.get(), now), 0);
  EXPECT_EQ(std::fflush(f.get()), 0);
  std::rewind(f.get());
  // The repair changes values in place and keeps the length, so the size of the input is also that
  // of the output; a shorter read fails the check.
  bytes out(file.size());
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f.get()), out.size());
  return out;
}

// The number an item of the leading header holds.
std::uint32_t number_in(const bytes& file, pfh_item_id id) {
  const auto found = pfh::find_item(std::span<const std::uint8_t>(file), id);
  EXPECT_TRUE(found.has_value()) << "no item " << id;
  // After a failure the value is 0, so the caller goes on. An item whose data is no number of a
  // known size also counts as 0.
  return found ? pfh::number(*found).value_or(0) : 0;
}

std::string utc(std::uint32_t seconds) {
  // gmtime needs the address of a time_t, hence the copy. The formatting is done with the standard
  // library, independent of the function that pfh uses.
  const std::time_t t = seconds;
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return out;
}

std::string hex4(std::uint32_t sum) {
  char out[8];
  // Meant for 16-bit sums: "0xbeef" and the end mark take seven of the eight characters.
  std::snprintf(out, sizeof out, "0x%04x", unsigned{sum});
  return out;
}

TEST(Fix, LeavesAFileThatAgreesAsItWasUnlessTouched) {
  scratch_dir dir;
  // The time 1000 lies far in the past and still counts as agreeing: fix must not take an old time
  // as a reason to write.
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

  // The clock is read before and after the run, because the exact second at which pfh reads it
  // cannot be known.
  const std::uint32_t before = pfh_now();
  const result touched = run_pfh(dir, {"fix", "--touch", "a.pfh"});
  const std::uint32_t after = pfh_now();
  EXPECT_EQ(touched.status, 0) << touched.err;
  const bytes now = read_file(dir / "a.pfh");
  const std::uint32_t time = number_in(now, PFH_ITEM_LAST_MODIFIED);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // Repairs the earlier bytes again with the time that pfh stored. Equality means that --touch
  // changed nothing beyond the two fields named in the message.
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
  // Changes the size and the body sum, while the body still starts at the same place; the body
  // offset is therefore missing from this case's list.
  longer.push_back('!');
  bytes wrong_sum = agreeing;
  // Flips the lowest bit of the stored sum, one past the length byte to which the search result
  // points. The body itself is intact.
  wrong_sum[pfh_find_item(PFH_ITEM_BODY_CHECKSUM, wrong_sum.data() + 2) - wrong_sum.data() + 1] ^=
      0x01;
  struct fix_case {
    const char* name;
    bytes file;
    std::vector<pfh_item_id> changed;
  };
  // The ids stand in the order in which the report names them, which is not the order of their
  // numbers: the body offset comes before the body checksum.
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
    EXPECT_EQ(fixed, repaired_at(c.file, number_in(fixed, PFH_ITEM_LAST_MODIFIED))) << c.name;
    std::string expected = "X.PFH: repaired: ";
    for (const pfh_item_id id : c.changed) {
      const std::uint32_t was = number_in(c.file, id), is = number_in(fixed, id);
      // A new time and body sum can leave the 16-bit header sum as it was; the report then
      // rightly leaves it out.
      if (id == PFH_ITEM_HEADER_CHECKSUM && was == is) continue;
      const auto shown = [id](std::uint32_t v) {
        if (id == PFH_ITEM_LAST_MODIFIED) return v == 0 ? std::string("unset") : utc(v);
        if (id == PFH_ITEM_BODY_CHECKSUM || id == PFH_ITEM_HEADER_CHECKSUM) return hex4(v);
        return std::to_string(v);
      };
      // The first change follows the blank after "repaired:" and needs no comma. Later ones follow
      // a value, which never ends in a blank, so looking at the last character is enough.
      expected += std::string(expected.back() == ' ' ? "" : ", ") + pfh_item_name(id) + " " +
                  shown(was) + " -> " + shown(is);
    }
    EXPECT_EQ(r.out, expected + "\n") << c.name;
    // A second run must find nothing to do, although its clock may have moved on.
    EXPECT_EQ(run_pfh(dir, {"fix", "X.PFH"}).out, "X.PFH: up to date\n") << c.name;
  }
}

#if defined(SPLITTER_EXE)
const fs::path kSplitter = fs::absolute(SPLITTER_EXE);

// The pieces that header_splitter writes from `directory` as PFHDIR.PFH, joined in order.
bytes split_and_join(const bytes& directory) {
  // Uses a folder of its own, so pieces from an earlier call can neither be overwritten nor be
  // read by mistake.
  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", directory);
  const fixtures::process_result r = fixtures::run_program(kSplitter, dir.path(), text("y"));
  EXPECT_EQ(r.status, 0) << r.output;
  bytes joined;
  // The pieces are numbered from 0 without a gap, and the first missing name ends the loop. A gap
  // would cut the joined bytes short and fail the comparison.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KW__%04d.PFH", i);
    if (!fs::exists(dir / name)) break;
    const bytes piece = read_file(dir / name);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  return joined;
}

// Junk before a header hides it from the splitter, which looks for a header only where its
// last attempt ended; clean finds every header and leaves nothing else.
TEST(Clean, GivesTheSplitterEveryHeaderOfADamagedDirectory) {
  const bytes first = fixtures::sample_directory(40);
  bytes rest;
  for (std::uint32_t i = 40; i < 120; ++i) {
    const bytes e = fixtures::sample_entry(i);
    rest.insert(rest.end(), e.begin(), e.end());
  }
  // Three bytes before the first 40 entries, five before the other 80 and three at the end: the 11
  // dropped bytes and 120 headers of the expected message.
  const bytes damaged = concat({text("abc"), first, text("junk!"), rest, {0xAA, 0x55, 0x22}});
  const bytes headers = concat({first, rest});
  ASSERT_NE(split_and_join(damaged), headers) << "the damage must cost the splitter headers";

  scratch_dir dir;
  write_file(dir / "PFHDIR.PFH", damaged);
  const result r = run_pfh(dir, {"clean", "PFHDIR.PFH", "CLEAN.PFH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CLEAN.PFH: 120 headers written, 11 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "CLEAN.PFH"), headers);
  EXPECT_EQ(read_file(dir / "PFHDIR.PFH"), damaged);
  EXPECT_EQ(split_and_join(read_file(dir / "CLEAN.PFH")), headers);
}

// The splitter finds a header longer than 32512 bytes only within 32767 bytes of its input's end.
TEST(Clean, KeepsALongHeaderOnlyWhereTheSplitterCanCopyIt) {
  const bytes small = header({item(0x01, le32(1))});
  // Longer than the 32512 bytes from which the special rule applies, and with the 14 small headers
  // of 12 bytes behind it 32600 + 168 = 32768, one byte more than the splitter's reach.
  const bytes long_one = fixtures::header_of_length(32600);
  bytes others;
  for (int i = 0; i < 14; ++i) others = concat({others, small});
  struct long_case {
    const char* name;
    bytes input;
    bytes kept;
    const char* line;
  };
  const long_case cases[] = {
      {"long at the end", concat({small, text("xx"), long_one, text("yy")}),
       concat({small, long_one}), "OUT.PFH: 2 headers written, 4 bytes dropped\n"},
      {"long before 168 bytes of others", concat({long_one, others}), others,
       "OUT.PFH: 14 headers written, 32600 bytes dropped (among them 1 header of more than 32512 "
       "bytes: header_splitter copies such a header only when it and the headers after it total "
       "at most 32767 bytes)\n"},
  };
  for (const long_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "IN.PFH", c.input);
    const result r = run_pfh(dir, {"clean", "IN.PFH", "OUT.PFH"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(read_file(dir / "OUT.PFH"), c.kept) << c.name;
    // Runs the real splitter on the kept bytes, so the rule is measured against the program and
    // not just against the wording of the message.
    EXPECT_EQ(split_and_join(c.kept), c.kept) << c.name;
  }
}
#endif

TEST(Clean, NeverOverwritesWithoutForceNorWritesItsInput) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  const bytes damaged = concat({text("junk"), h});
  write_file(dir / "IN.PFH", damaged);
  write_file(dir / "OUT.PFH", text("precious"));
  fs::create_directory(dir / "sub");
  bool linked = true;
  try {
    fs::create_hard_link(dir / "IN.PFH", dir / "sub" / "link.PFH");
  } catch (const fs::filesystem_error&) {
    linked = false;  // a file system without hard links
  }
  // The commands that name the input itself carry --force, so the refusal cannot come from the
  // check for an existing file. A plain name, a detour through a folder and a hard link must all
  // be recognised as the same file.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"clean", "IN.PFH", "OUT.PFH"},
       "pfh clean: OUT.PFH: already exists; give --force to replace it\n"},
      {{"clean", "--force", "IN.PFH", "IN.PFH"},
       "pfh clean: IN.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "--force", "IN.PFH", "sub/../IN.PFH"},
       "pfh clean: sub/../IN.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "--force", "IN.PFH", "sub/link.PFH"},
       "pfh clean: sub/link.PFH: is the input itself; the cleaned copy needs another name\n"},
      {{"clean", "missing.PFH", "NEW.PFH"}, "pfh clean: missing.PFH: cannot open it: "},
  };
  for (const auto& [args, message] : cases) {
    if (!linked && args.back() == "sub/link.PFH") continue;
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err.substr(0, message.size()), message) << args.back();
  }
  EXPECT_EQ(read_file(dir / "IN.PFH"), damaged);
  EXPECT_EQ(read_file(dir / "OUT.PFH"), text("precious"));
  EXPECT_FALSE(fs::exists(dir / "NEW.PFH"));

  const result forced = run_pfh(dir, {"clean", "--force", "IN.PFH", "OUT.PFH"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "OUT.PFH: 1 header written, 4 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "OUT.PFH"), h);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // IN.PFH, OUT.PFH and the folder sub, whose contents are not counted.
  EXPECT_EQ(files, 3u) << "no temporary file left behind";
}

// A PFH file: a header as new makes it, then a body with bytes that text streams would change.
const bytes kAwkwardBody =
    concat({text("line\r\nnext\n"), {0x00, 0x1A, 0xFF, 0x0D}, repeat(0x0A, 3), text("\r")});
// The create time is fixed because new would otherwise take the current time, and two files made
// one after the other could differ there too.
const std::vector<std::string> kNewOptions = {"--title",       "Notes",
                                              "--file-number", "42",
                                              "--create-time", "2001-02-03",
                                              "--upload-time", "1000000000",
                                              "--priority",    "2",
                                              "--keywords",    "k",
                                              "--expiry-time", "2030-01-01T00:00:00Z"};

// Takes the first list by value, so the named constant passed in stays unchanged.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Extract, GivesTheBodyThatNewTurnsBackIntoTheSameFile) {
  scratch_dir dir;
  fs::create_directory(dir / "back");
  write_file(dir / "notes.txt", kAwkwardBody);
  ASSERT_EQ(run_pfh(dir, joined({"new"}, joined(kNewOptions, {"notes.txt", "A.PFH"}))).status, 0);
  // The body keeps the name notes.txt in another folder, since new stores the name of the file in
  // the header; any other name would make the two results differ.
  const result r = run_pfh(dir, {"extract", "A.PFH", "back/notes.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "back" / "notes.txt"), kAwkwardBody);
  ASSERT_EQ(run_pfh(dir, joined({"new"}, joined(kNewOptions, {"back/notes.txt", "B.PFH"}))).status,
            0);
  // Made at different times, the two may differ in the time of the last change alone.
  EXPECT_EQ(repaired_at(read_file(dir / "B.PFH"), 1), repaired_at(read_file(dir / "A.PFH"), 1));

  // To standard output the bytes come as they are, on any system.
  const fixtures::process_result out =
      fixtures::run_program_with(kPfh, dir.path(), {"extract", "A.PFH", "-"});
  EXPECT_EQ(out.status, 0) << out.error;
  EXPECT_EQ(out.output, std::string(kAwkwardBody.begin(), kAwkwardBody.end()));
  EXPECT_EQ(out.error, "");
}

TEST(Extract, RefusesWhatHasNoBodyOfItsOwnAndNeverOverwritesWithoutForce) {
  scratch_dir dir;
  const bytes first = repairable_header(1), second = repairable_header(2);
  write_file(dir / "PFHDIR.PFH", concat({first, second, text("tail")}));
  write_file(dir / "plain.txt", text("no header"));
  write_file(dir / "A.PFH", concat({repairable_header(), text("body")}));
  write_file(dir / "OUT", text("precious"));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"extract", "PFHDIR.PFH", "NEW"},
       "pfh extract: PFHDIR.PFH: another header follows the first, as in a directory file (give "
       "--force to extract what follows the first header anyway)\n"},
      {{"extract", "plain.txt", "NEW"}, "pfh extract: plain.txt: no PFH header at the start\n"},
      {{"extract", "A.PFH", "OUT"},
       "pfh extract: OUT: already exists; give --force to replace it\n"},
      {{"extract", "--force", "A.PFH", "A.PFH"},
       "pfh extract: A.PFH: is A.PFH itself; the body needs another name\n"},
  };
  for (const auto& [args, message] : cases) {
    const result r = run_pfh(dir, args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, message) << args[1];
  }
  EXPECT_FALSE(fs::exists(dir / "NEW"));
  EXPECT_EQ(read_file(dir / "OUT"), text("precious"));
  EXPECT_EQ(read_file(dir / "A.PFH"), concat({repairable_header(), text("body")}));

  ASSERT_EQ(run_pfh(dir, {"extract", "--force", "A.PFH", "OUT"}).status, 0);
  EXPECT_EQ(read_file(dir / "OUT"), text("body"));
  ASSERT_EQ(run_pfh(dir, {"extract", "--force", "PFHDIR.PFH", "NEW"}).status, 0);
  // When forced, the first header alone is cut off, so the second header and the tail count as the
  // body.
  EXPECT_EQ(read_file(dir / "NEW"), concat({second, text("tail")}));
}

TEST(New, TakesTimesWithOrWithoutAZone) {
  scratch_dir dir;
  write_file(dir / "b.txt", text("b"));
  // The first five forms mean the same second: midnight, 1709164800, plus 86399. Zero and
  // 4294967295 are the two ends of the range.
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
    // number_in also fails when the item is absent, so a time of zero has to be written and may
    // not be treated as no time given.
    EXPECT_EQ(number_in(made, PFH_ITEM_CREATE_TIME), seconds) << time;
    EXPECT_EQ(number_in(made, PFH_ITEM_EXPIRY_TIME), seconds) << time;
  }
  const std::uint32_t before = pfh_now();
  ASSERT_EQ(run_pfh(dir, {"new", "--force", "--upload-time", "now", "b.txt", "out.pfh"}).status, 0);
  const std::uint32_t now = number_in(read_file(dir / "out.pfh"), PFH_ITEM_UPLOAD_TIME);
  EXPECT_GE(now, before);
  EXPECT_LE(now, pfh_now());

  // Near misses of the accepted forms: a foreign or negative zone, a zone on a bare date, missing
  // seconds, single digits, a leading blank, hour 24 and a small z.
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
  // 100000 bytes whose pattern does not repeat every 256, thanks to the part that grows every 251
  // bytes. Blocks that were swapped, lost or read twice while streaming would therefore show.
  bytes large(100 * 1000);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::pair<const char*, bytes> bodies[] = {
      {"empty", {}}, {"one byte", {0xC3}}, {"100 KB", large}};
  // Named variables and not plain values, because the descriptor below holds pointers to them;
  // they have to live until the header is written.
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
    const std::uint32_t time = number_in(made, PFH_ITEM_LAST_MODIFIED);
    EXPECT_GE(time, before) << name;
    EXPECT_LE(time, after) << name;
    // Without an option the create time equals the time of the last change, so new must read the
    // clock once and use it twice.
    EXPECT_EQ(number_in(made, PFH_ITEM_CREATE_TIME), time) << name << ": one time for both";

    pfh_descriptor d = pfh::cleared_descriptor();
    d.file_name = "body";
    d.file_extension = "bin";
    d.title = "T";
    d.file_number = 0x42;
    d.expiry_time = &expiry;
    d.priority = &priority;
    d.mbl_message_type = &message_type;
    // Taken from the file under test, since the exact second cannot be known beforehand; the
    // checks above have already bounded it.
    d.create_time = time;
    d.upload_time = 2000;
    const fixtures::unique_file f = fixtures::temporary_stream();
    ASSERT_EQ(pfh::write_header(d, f.get()), 0);
    // Nothing to write for the empty body, whose data pointer may be null.
    if (!body.empty()) {
      ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), f.get()), body.size());
    }
    ASSERT_EQ(std::fflush(f.get()), 0);
    ASSERT_EQ(pfh_fix_header_at(f.get(), time), 0);
    ASSERT_EQ(std::fflush(f.get()), 0);
    std::rewind(f.get());
    // Room for one byte more than pfh wrote, so that a longer result from the library is read far
    // enough to differ; resize then cuts the buffer to what was read.
    bytes expected(made.size() + 1);
    expected.resize(std::fread(expected.data(), 1, expected.size(), f.get()));
    EXPECT_EQ(made, expected) << name;
  }
}

#if defined(MAKE_SAMPLE_EXE)
TEST(MakeSample, HelpAndUnknownOptionsWriteNoFile) {
  const fs::path make_sample = fs::absolute(MAKE_SAMPLE_EXE);
  scratch_dir dir;
  const fixtures::process_result help =
      fixtures::run_program_with(make_sample, dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(fixtures::as_lines(help.output).rfind("Usage: pfh_make_sample FILE [COUNT]\n", 0), 0u)
      << help.output;
  EXPECT_EQ(help.error, "");
  for (const char* word : {"--bogus", "-x"}) {
    const fixtures::process_result bogus =
        fixtures::run_program_with(make_sample, dir.path(), {word, "out.pfh"});
    EXPECT_EQ(bogus.status, 2) << word;
    EXPECT_NE(bogus.error.find(std::string("unknown option '") + word + "'"), std::string::npos)
        << bogus.error;
  }
  // An iterator over an empty folder equals the end iterator from the start. Neither the help run
  // nor the refused ones may have made out.pfh.
  EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator()) << "no file written";
  // The two dashes end the options, so a name that begins with a dash is taken as the file to
  // write.
  const fixtures::process_result made =
      fixtures::run_program_with(make_sample, dir.path(), {"--", "-named.pfh", "3"});
  EXPECT_EQ(made.status, 0) << made.error;
  EXPECT_EQ(read_file(dir / "-named.pfh"), fixtures::sample_directory(3));
}
#endif

#if !defined(_WIN32)
TEST(Clean, ReadsStandardInputButNeverTheFileItWrites) {
  scratch_dir dir;
  const bytes h = header({item(0x01, le32(1))});
  const bytes damaged = concat({text("junk"), h, h});
  write_file(dir / "IN.PFH", damaged);
  // The name of the result appears in the message as usual, although the input came through a
  // pipe.
  const fixtures::process_result piped =
      fixtures::run_shell(dir.path(), "cat IN.PFH | " + kPfhWord + " clean - OUT.PFH");
  EXPECT_EQ(piped.status, 0) << piped.error;
  EXPECT_EQ(piped.output, "OUT.PFH: 2 headers written, 4 bytes dropped\n");
  EXPECT_EQ(read_file(dir / "OUT.PFH"), concat({h, h}));
  // Input from "-" has no name to compare, so the refusal has to come from the open file itself.
  const fixtures::process_result same =
      fixtures::run_shell(dir.path(), kPfhWord + " clean --force - IN.PFH < IN.PFH");
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.error,
            "pfh clean: IN.PFH: is the input itself; the cleaned copy needs another name\n");
  // A symbolic link is one more way to name the input; writing through it would destroy the only
  // copy.
  ASSERT_EQ(::symlink("IN.PFH", (dir / "link.PFH").c_str()), 0);
  const fixtures::process_result linked =
      fixtures::run_shell(dir.path(), kPfhWord + " clean --force IN.PFH link.PFH");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(read_file(dir / "IN.PFH"), damaged);
}

// Reading a file while appending to it would never end.
TEST(Extract, NeverAppendsAFileToItself) {
  scratch_dir dir;
  const bytes file = concat({repairable_header(), text("body")});
  write_file(dir / "A.PFH", file);
  // The shell opens the output for appending, so the file is not emptied beforehand and its
  // contents can be compared afterwards.
  const fixtures::process_result r =
      fixtures::run_shell(dir.path(), "timeout 10 " + kPfhWord + " extract A.PFH - >> A.PFH");
  EXPECT_EQ(r.status, 1) << "124: it ran on";
  EXPECT_EQ(r.error,
            "pfh extract: standard output: is A.PFH itself; the body needs another file\n");
  EXPECT_EQ(read_file(dir / "A.PFH"), file);
}

// Root may write any file, so the refusal cannot be seen as root.
TEST(Fix, FindsAFileItMayNotWriteUpToDate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  scratch_dir dir;
  write_file(dir / "good.pfh", repaired_at(concat({repairable_header(), text("body")}), 1000));
  // Its zeroed items call for a write, which the missing right prevents; the other file agrees
  // already and needs none. The difference shows that fix opens a file for writing only when there
  // is something to change.
  write_file(dir / "stale.pfh", concat({repairable_header(), text("body")}));
  for (const char* name : {"good.pfh", "stale.pfh"})
    fs::permissions(dir / name, fs::perms::owner_read);
  const result r = run_pfh(dir, {"fix", "good.pfh", "stale.pfh"});
  // One failure decides the status, even though the first file was found in order.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "good.pfh: up to date\n");
  EXPECT_EQ(r.err,
            "pfh fix: stale.pfh: not repaired: cannot open it for writing: Permission denied\n");
}
#endif

}  // namespace
