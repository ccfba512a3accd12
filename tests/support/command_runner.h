// Runs the pfh command for the tests of its subcommands and reads what it gives: its output as
// lines, its JSON, the files it repairs.
#ifndef PFH_TESTS_COMMAND_RUNNER_H
#define PFH_TESTS_COMMAND_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.h>
#include "fixtures.h"
#include "run_program.h"

namespace command_runner {

struct result {
  int status;
  std::string out;
  std::string err;
};

// The pfh command, resolved at start, while the working folder is still the one the path was
// given from.
extern const std::filesystem::path kPfh;

// Runs pfh with `args` in `dir`, with `input` as standard input. Output comes back as lines
// ending in "\n" whatever the platform's line ends.
result run_pfh(const fixtures::scratch_dir& dir, const std::vector<std::string>& args,
               const fixtures::bytes& input = {});

// The same, its result in the form that the other runners of programs give.
fixtures::process_result run_pfh_process(const fixtures::scratch_dir& dir,
                                         const std::vector<std::string>& args,
                                         const fixtures::bytes& input = {});

#if !defined(_WIN32)
// The shell form of pfh's path, for command lines.
extern const std::string kPfhWord;
#endif

// A header holding every item a repair needs, zeroed, before a few others.
fixtures::bytes repairable_header(std::uint32_t number = 7, const std::string& title = "A title");

// A header of a file number and every item a repair stores into, all zero: stale for any file.
fixtures::bytes stale_header(std::uint32_t number = 7);

// How the names of the temporary files that pfh writes its outputs into begin.
inline constexpr char kTemporaryPrefix[] = ".pfh-partial-";

// The names of such temporary files in `folder`.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

// `file` as the library's repair leaves it with `now` as the time.
fixtures::bytes repaired_at(const fixtures::bytes& file, std::uint32_t now);

// The number an item of the leading header holds.
std::uint32_t number_in(const fixtures::bytes& file, pfh_item_id id);

// Whether `s` holds a byte below 0x20 other than a line end, or 0x7F.
bool has_control_bytes(const std::string& s);

// A JSON value, as far as the tests need one: strings hold their decoded bytes, numbers their
// text.
struct json {
  enum class type { null, boolean, number, string, array, object };
  type kind = type::null;
  bool truth = false;
  std::string text;
  std::vector<json> elements;
  std::vector<std::pair<std::string, json>> members;

  bool has(const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return true;
    return false;
  }
  const json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return v;
    throw std::out_of_range("no member " + key);
  }
  bool is_null() const { return kind == type::null; }
  // A number that is a non-negative integer.
  std::uint64_t integer() const {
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
  explicit json_parser(std::string_view text) : t_(text) {}
  std::optional<json> parse();

 private:
  void space();
  bool literal(std::string_view word);
  bool digits();
  bool number(json& out);
  bool hex4(std::uint32_t& out);
  static void put_utf8(std::string& s, std::uint32_t cp);
  // One UTF-8 sequence of raw bytes, copied to `s`.
  bool raw_utf8(std::string& s);
  bool string(std::string& s);
  bool value(json& out, int depth);

  std::string_view t_;
  std::size_t i_ = 0;
};

// Each line of `out` as a JSON object; a line that is none fails the test.
std::vector<json> json_lines(const std::string& out);

// The header that a JSON header object of 'pfh list --items' describes, put together from its
// items.
fixtures::bytes header_of(const json& object);

}  // namespace command_runner

#endif  // PFH_TESTS_COMMAND_RUNNER_H
