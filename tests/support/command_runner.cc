/*
 * Runs the pfh program on test input and gives tests what they need to judge it: small headers to
 * feed it, a look at the files and items it leaves, and a strict JSON parser for its output. A run
 * goes through run_pfh_process, which run_pfh narrows to status and text. Printed JSON then passes
 * through json_lines, which parses line by line, and header_of can turn such an object back into
 * header bytes to compare with a file. The parser keeps one read position that its methods move
 * forward; after a failure the whole parse is given up.
 */
#include "command_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>

#include <pfh/pfh.hpp>

namespace command_runner {

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::header;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::scratch_dir;
using fixtures::text;

// Made absolute once at start-up, so a relative PFH_EXE still names the same program if the
// working directory differs later.
const fs::path kPfh = fs::absolute(PFH_EXE);

result run_pfh(const scratch_dir& dir, const std::vector<std::string>& args, const bytes& input) {
  fixtures::process_result r = run_pfh_process(dir, args, input);
  return {r.status, std::move(r.output), std::move(r.error)};
}

fixtures::process_result run_pfh_process(const scratch_dir& dir,
                                         const std::vector<std::string>& args, const bytes& input) {
  fixtures::process_result r = fixtures::run_program_with(kPfh, dir.path(), args, input);
  r.output = fixtures::as_lines(r.output);
  r.error = fixtures::as_lines(r.error);
  return r;
}

#if !defined(_WIN32)
// Must stay below kPfh: within one source file, globals are initialised in order of definition.
const std::string kPfhWord = fixtures::shell_quoted(kPfh.string());
#endif

bytes repairable_header(std::uint32_t number, const std::string& title) {
  return header({item(0x01, le32(number)), item(0x02, text("REPORT  ")), item(0x03, text("TXT")),
                 item(0x04, le32(0)), item(0x06, le32(0)), item(0x09, le16(0)), item(0x0A, le16(0)),
                 item(0x0B, le16(0)), item(0x22, text(title))});
}

// Leaves out the text items 0x02, 0x03 and 0x22 that repairable_header has.
bytes stale_header(std::uint32_t number) {
  return header({item(0x01, le32(number)), item(0x04, le32(0)), item(0x06, le32(0)),
                 item(0x09, le16(0)), item(0x0A, le16(0)), item(0x0B, le16(0))});
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const std::string& name : fixtures::names_in(folder))
    if (name.rfind(kTemporaryPrefix, 0) == 0) out.push_back(name);
  return out;
}

// Works on a stream holding a copy, so the caller's bytes stay as they were. The result is as long
// as the input: a file that became shorter fails the read count, and bytes added past the old end
// are not returned.
bytes repaired_at(const bytes& file, std::uint32_t now) {
  const fixtures::unique_file f = fixtures::stream_of(file);
  EXPECT_EQ(pfh_fix_header_at(f.get(), now), 0);
  EXPECT_EQ(std::fflush(f.get()), 0);
  std::rewind(f.get());
  bytes out(file.size());
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f.get()), out.size());
  return out;
}

// A missing item records a test failure and gives 0; an item that is there but yields no number
// gives 0 without one.
std::uint32_t number_in(const bytes& file, pfh_item_id id) {
  const auto found = pfh::find_item(std::span<const std::uint8_t>(file), id);
  EXPECT_TRUE(found.has_value()) << "no item " << id;
  return found ? pfh::number(*found).value_or(0) : 0;
}

// Tab and carriage return count as control bytes; newline does not. The cast keeps bytes from 0x80
// up from turning negative where char is signed, which would make them look like controls.
bool has_control_bytes(const std::string& s) {
  for (const char c : s)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

std::optional<json> json_parser::parse() {
  json v;
  if (!value(v, 0)) return std::nullopt;
  // Only white space may follow the value, so "{} x" is refused.
  space();
  if (i_ != t_.size()) return std::nullopt;
  return v;
}

void json_parser::space() {
  while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
    ++i_;
}

// Moves past the word only on a match, so a caller can try one word after another. At the end of
// the text substr gives an empty view, which matches no word.
bool json_parser::literal(std::string_view word) {
  if (t_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

bool json_parser::digits() {
  const std::size_t from = i_;
  while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
  return i_ > from;
}

bool json_parser::number(json& out) {
  const std::size_t from = i_;
  if (i_ < t_.size() && t_[i_] == '-') ++i_;
  // A leading zero stands alone: of "01" only the 0 is taken, and the 1 left over makes the caller
  // fail.
  if (i_ < t_.size() && t_[i_] == '0')
    ++i_;
  else if (!digits())
    return false;
  if (i_ < t_.size() && t_[i_] == '.' && (++i_, !digits())) return false;
  if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
    ++i_;
    if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
    if (!digits()) return false;
  }
  out.kind = json::type::number;
  // The number is kept as written, so no digits are lost to a conversion.
  out.text = std::string(t_.substr(from, i_ - from));
  return true;
}

bool json_parser::hex4(std::uint32_t& out) {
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

// Expects a code point of at most 0x10FFFF that is no surrogate, which string() makes sure of. For
// example 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void json_parser::put_utf8(std::string& s, std::uint32_t cp) {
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
bool json_parser::raw_utf8(std::string& s) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(t_[i_ + k]); };
  const unsigned char lead = byte(0);
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass 0x10FFFF, so
  // they get length 0 and are refused.
  std::size_t n = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || i_ + n > t_.size()) return false;
  // The mask drops the length bits of the lead: for n = 2 it is 0x1F, so 0xC3 0xA9 gives 3, then 3
  // << 6 | 0x29 = 0xE9.
  std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return false;
    cp = cp << 6 | (byte(k) & 0x3F);
  }
  // Refuses what the lead byte alone does not show: overlong forms such as 0xE0 0x80 0x80, values
  // out of range, and encoded surrogates.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  s.append(t_.substr(i_, n));
  i_ += n;
  return true;
}

bool json_parser::string(std::string& s) {
  if (!literal("\"")) return false;
  for (;;) {
    if (i_ >= t_.size()) return false;
    const auto c = static_cast<unsigned char>(t_[i_]);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      if (!raw_utf8(s)) return false;
      continue;
    }
    if (++i_ >= t_.size()) return false;
    const char e = t_[i_++];
    // The two strings run in parallel: the escape letter at index k stands for the character at
    // index k of the other.
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      s += meant[k];
      continue;
    }
    std::uint32_t cp = 0;
    if (e != 'u' || !hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // A high surrogate counts only with a low one escaped right after it: D83D and DE00 give
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    put_utf8(s, cp);
  }
}

bool json_parser::value(json& out, int depth) {
  // Bounds the recursion; the outermost value has depth 0.
  if (depth > 64) return false;
  space();
  if (i_ >= t_.size()) return false;
  const char c = t_[i_];
  if (c == '{') {
    ++i_;
    out.kind = json::type::object;
    space();
    // The empty object is accepted only here. After a comma the loop demands a key, so a trailing
    // comma fails.
    if (literal("}")) return true;
    for (;;) {
      space();
      std::string key;
      if (!string(key)) return false;
      space();
      if (!literal(":")) return false;
      json v;
      if (!value(v, depth + 1)) return false;
      // Duplicate keys are all kept, in the order read.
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
  // Leaves the kind untouched, which relies on each caller passing a newly made json.
  if (literal("null")) return true;
  return number(out);
}

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> objects;
  // Takes only text that ends in a newline. For "{}\n{}" it returns one object, and the check
  // after the loop reports the rest.
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    const std::optional<json> v = json_parser(line).parse();
    if (!v || v->kind != json::type::object) {
      ADD_FAILURE() << "not a JSON object: " << line;
      // A bad line is reported and skipped, so the result can be shorter than the output has
      // lines.
      continue;
    }
    objects.push_back(*v);
  }
  if (!out.empty() && out.back() != '\n') ADD_FAILURE() << "output does not end a line";
  return objects;
}

bytes header_of(const json& object) {
  bytes out{0xAA, 0x55};
  for (const json& i : object["items"].elements) {
    const std::string& hex = i["data"].string();
    bytes data;
    // Takes two digits at a time, so "0102" gives 1 and 2. An odd last digit is dropped here and
    // caught by the length check below.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
      data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    EXPECT_EQ(hex.size(), 2 * data.size());
    // stoul also takes capitals, so lower case has to be checked separately.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    const bytes whole = item(static_cast<std::uint16_t>(i["id"].integer()), data);
    out.insert(out.end(), whole.begin(), whole.end());
  }
  out.insert(out.end(), {0, 0, 0});
  return out;
}

}  // namespace command_runner
