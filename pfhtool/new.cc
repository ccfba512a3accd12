// pfh new: a new file made of a header built from options and the bytes of a body, repaired so
// that its size, body offset, times and checksums are right.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"

namespace {

// Values that descriptor references point to while the header is written.
struct held_values {
  std::uint32_t expiry_time = 0;
  std::uint8_t priority = 0;
  std::uint8_t compression_type = 0;
  char message_type = 0;
};

enum class value_kind { number32, number8, time, text, character };

struct field {
  cli::option_spec option;
  value_kind kind;
  // Stores the parsed value (`number`, or `text` for texts and characters) into the descriptor.
  void (*apply)(pfh_descriptor&, held_values&, std::uint32_t number, const char* text);
};

#define TEXT_FIELD(name, member, help)                                                      \
  field {                                                                                   \
    {name, "TEXT", help}, value_kind::text,                                                 \
        [](pfh_descriptor& d, held_values&, std::uint32_t, const char* t) { d.member = t; } \
  }

const field kFields[] = {
    {{"file-number", "N", "file number (decimal or 0x hexadecimal)"},
     value_kind::number32,
     [](pfh_descriptor& d, held_values&, std::uint32_t n, const char*) { d.file_number = n; }},
    TEXT_FIELD("name", file_name, "file name, 8 characters (default: BODY's name)"),
    TEXT_FIELD("extension", file_extension, "file extension, 3 characters (default: BODY's)"),
    {{"type", "N", "file type, 0 to 255"},
     value_kind::number8,
     [](pfh_descriptor& d, held_values&, std::uint32_t n, const char*) {
       d.file_type = static_cast<std::uint8_t>(n);
     }},
    {{"create-time", "TIME", "creation time (default: now)"},
     value_kind::time,
     [](pfh_descriptor& d, held_values&, std::uint32_t n, const char*) { d.create_time = n; }},
    {{"upload-time", "TIME", "upload time (default: now)"},
     value_kind::time,
     [](pfh_descriptor& d, held_values&, std::uint32_t n, const char*) { d.upload_time = n; }},
    TEXT_FIELD("source", source, "source"),
    TEXT_FIELD("destination", destination, "destination"),
    {{"expiry-time", "TIME", "expiry time"},
     value_kind::time,
     [](pfh_descriptor& d, held_values& h, std::uint32_t n, const char*) {
       h.expiry_time = n;
       d.expiry_time = &h.expiry_time;
     }},
    {{"priority", "N", "priority, 0 to 255"},
     value_kind::number8,
     [](pfh_descriptor& d, held_values& h, std::uint32_t n, const char*) {
       h.priority = static_cast<std::uint8_t>(n);
       d.priority = &h.priority;
     }},
    {{"compression-type", "N", "compression type, 0 to 255"},
     value_kind::number8,
     [](pfh_descriptor& d, held_values& h, std::uint32_t n, const char*) {
       h.compression_type = static_cast<std::uint8_t>(n);
       d.compression_type = &h.compression_type;
     }},
    {{"message-type", "CHAR", "message type, one character"},
     value_kind::character,
     [](pfh_descriptor& d, held_values& h, std::uint32_t, const char* t) {
       h.message_type = t[0];
       d.mbl_message_type = &h.message_type;
     }},
    TEXT_FIELD("bid", bid, "bulletin id"),
    TEXT_FIELD("title", title, "title"),
    TEXT_FIELD("keywords", keywords, "keywords"),
    TEXT_FIELD("body-description", body_description, "description of the body"),
    TEXT_FIELD("compression-info", compression_info, "compression details"),
    TEXT_FIELD("user-filename", user_filename, "the file's name as the user knows it"),
};

#undef TEXT_FIELD

const std::vector<cli::option_spec> kOptions = [] {
  std::vector<cli::option_spec> out;
  for (const field& f : kFields) out.push_back(f.option);
  out.push_back({"force", nullptr, "replace OUT if it exists"});
  return out;
}();

// Decimal, or hexadecimal after "0x": a leading zero does not make it octal.
bool parse_number(const std::string& s, std::uint32_t max, std::uint32_t& out) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno != 0 || v > max) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Days from 1970-01-01 to the given date of the Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "now", seconds since 1970, or YYYY-MM-DD with an optional THH:MM:SS, in UTC.
bool parse_time(const std::string& s, std::uint32_t& out) {
  if (s == "now") {
    out = pfh_now();
    return true;
  }
  if (s.find('-') == std::string::npos) return parse_number(s, UINT32_MAX, out);
  unsigned y, mo, d, h = 0, mi = 0, sec = 0;
  char tail;
  const int n =
      std::sscanf(s.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &sec, &tail);
  if (!(n == 3 && s.size() == 10) && n != 6) return false;
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59)
    return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  const std::int64_t t = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  if (t < 0 || t > INT64_C(0xFFFFFFFF)) return false;
  out = static_cast<std::uint32_t>(t);
  return true;
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out) {
  unique_file f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  std::uint8_t buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;)
    out.insert(out.end(), buf, buf + n);
  return !std::ferror(f.get());
}

// Creates `path` exclusively for writing: never opens a file that already exists.
unique_file create_new(const std::string& path) {
  return unique_file(std::fopen(path.c_str(), "wb+x"));
}

// Writes header and body to a newly created file and repairs it. On failure the file is removed:
// it was created here, so nothing of the user's is lost.
bool write_new_file(const std::string& path, const pfh_descriptor& d,
                    const std::vector<std::uint8_t>& body, std::string& why,
                    bool* name_taken = nullptr) {
  unique_file f = create_new(path);
  if (!f) {
    if (name_taken != nullptr) *name_taken = errno == EEXIST;
    why = "cannot create it: " + last_error();
    return false;
  }
  bool ok = pfh::write_header(d, f.get()) == 0;
  if (ok && !body.empty()) ok = std::fwrite(body.data(), 1, body.size(), f.get()) == body.size();
  if (ok) ok = std::fflush(f.get()) == 0;
  if (!ok) why = "writing failed: " + last_error();
  if (ok && pfh_fix_header(f.get()) != 0) {
    ok = false;
    why = "its header could not be completed";
  }
  if (ok && (std::fflush(f.get()) != 0 || std::ferror(f.get()))) {
    ok = false;
    why = "writing failed: " + last_error();
  }
  if (std::fclose(f.release()) != 0 && ok) {
    ok = false;
    why = "writing failed: " + last_error();
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

int run_new(const cli::arguments& args) {
  const std::string& body_path = args.operands[0];
  const std::string& out_path = args.operands[1];

  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  held_values held;
  d.create_time = d.upload_time = pfh_now();
  const std::filesystem::path body_name = std::filesystem::path(body_path).filename();
  const std::string stem = body_name.stem().string();
  std::string extension = body_name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  d.file_name = stem.c_str();
  d.file_extension = extension.c_str();

  for (const field& f : kFields) {
    const auto it = args.values.find(f.option.name);
    if (it == args.values.end()) continue;
    const std::string& text = it->second;
    std::uint32_t number = 0;
    bool valid = true;
    switch (f.kind) {
      case value_kind::number32:
        valid = parse_number(text, UINT32_MAX, number);
        break;
      case value_kind::number8:
        valid = parse_number(text, 255, number);
        break;
      case value_kind::time:
        valid = parse_time(text, number);
        break;
      case value_kind::character:
        valid = text.size() == 1;
        break;
      case value_kind::text:
        break;
    }
    if (!valid) {
      report_error("new", "invalid value '" + escaped(text) + "' for --" + f.option.name +
                              "\nTry 'pfh new --help'.");
      return cli::kUsage;
    }
    f.apply(d, held, number, text.c_str());
  }

  std::vector<std::uint8_t> body;
  if (!read_whole(body_path, body)) {
    report_error("new", escaped(body_path) + ": cannot read it: " + last_error());
    return cli::kFailure;
  }

  std::error_code ec;
  const bool exists = std::filesystem::exists(out_path, ec);
  if (exists && !args.has("force")) {
    report_error("new", escaped(out_path) + ": already exists; give --force to replace it");
    return cli::kFailure;
  }
  std::string why;
  if (!exists) {
    if (!write_new_file(out_path, d, body, why)) {
      report_error("new", escaped(out_path) + ": " + why);
      return cli::kFailure;
    }
    return cli::kSuccess;
  }

  // Replacing: the new file is completed beside the old one and then renamed over it, so that a
  // failure leaves the old file as it was.
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = out_path + ".new-" + std::to_string(rng() % 1000000);
    bool name_taken = false;
    if (!write_new_file(temporary, d, body, why, &name_taken)) {
      if (name_taken) continue;
      break;
    }
    // The replacement keeps the access rights of the file it replaces.
    const auto old_rights = std::filesystem::status(out_path, ec).permissions();
    if (!ec) std::filesystem::permissions(temporary, old_rights, ec);
    std::filesystem::rename(temporary, out_path, ec);
    if (!ec) return cli::kSuccess;
    std::remove(temporary.c_str());
    why = "cannot replace it: " + ec.message();
    break;
  }
  report_error("new", escaped(out_path) + ": " + why);
  return cli::kFailure;
}

}  // namespace

const cli::command_spec kNewCommand{
    "new",
    "BODY OUT",
    "write a new file OUT: a header made from the options, then the bytes of BODY",
    "The header's size, body offset, last-modified time and checksums are computed from the\n"
    "finished file. Texts are cut to 255 characters, the name to 8 and the extension to 3.\n"
    "TIME is 'now', seconds since 1970-01-01 UTC, or YYYY-MM-DD[THH:MM:SS] in UTC.\n"
    "An existing OUT is refused unless --force is given.\n",
    kOptions,
    2,
    2,
    run_new,
};
