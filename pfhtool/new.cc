// pfh new: a new file made of a header built from options and the bytes of a body, with its
// size, body offset, last-modified time and checksums as a repair would store them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "header_file.h"
#include "output.h"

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

// The number written with exactly `count` decimal digits at `s[at]`, which `at` then passes.
bool take_digits(std::string_view s, std::size_t& at, std::size_t count, unsigned& out) {
  if (s.size() - at < count) return false;
  out = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    if (s[at] < '0' || s[at] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[at] - '0');
  }
  return true;
}

bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

const char kTimeForms[] =
    "'now', seconds since 1970, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space may stand for the T)"
    " in UTC, optionally ending in Z or +00:00";

// One of the forms of kTimeForms. Only UTC is taken: any other offset is refused rather than
// guessed at.
bool parse_time(const std::string& s, std::uint32_t now, std::uint32_t& out) {
  if (s == "now") {
    out = now;
    return true;
  }
  if (s.find('-') == std::string::npos) return parse_number(s, UINT32_MAX, out);
  std::size_t at = 0;
  unsigned y, mo, d, h = 0, mi = 0, sec = 0;
  if (!take_digits(s, at, 4, y) || !take(s, at, '-') || !take_digits(s, at, 2, mo) ||
      !take(s, at, '-') || !take_digits(s, at, 2, d))
    return false;
  if (at < s.size()) {
    if (!(take(s, at, 'T') || take(s, at, ' ')) || !take_digits(s, at, 2, h) || !take(s, at, ':') ||
        !take_digits(s, at, 2, mi) || !take(s, at, ':') || !take_digits(s, at, 2, sec))
      return false;
    const std::string_view zone = std::string_view(s).substr(at);
    if (!zone.empty() && zone != "Z" && zone != "+00:00") return false;
  }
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

bool set_number(std::vector<std::uint8_t>& header, pfh_item_id id, std::uint8_t width,
                std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return pfh_set_item(id, header.data(), width, bytes) == PFH_OK;
}

// Writes `header`, then the body from `body` while summing and counting it, then the header
// again with the values a repair of the finished file would store: the same bytes as writing
// and repairing, with the body read once and never held whole.
bool write_header_and_body(std::FILE* out, std::vector<std::uint8_t> header, std::FILE* body,
                           const std::string& out_path, const std::string& body_path,
                           std::uint32_t now, std::string& why) {
  const auto write_failed = [&] {
    why = escaped(out_path) + ": writing failed: " + last_error();
    return false;
  };
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return write_failed();
  std::vector<std::uint8_t> block(kBlockSize);
  std::uint64_t body_size = 0;
  std::uint16_t body_sum = 0;
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), body);
    body_sum = static_cast<std::uint16_t>(body_sum + pfh_checksum(block.data(), n));
    body_size += n;
    for (std::size_t at = 0; at < n; at += kWriteSize) {
      const std::size_t piece = std::min(kWriteSize, n - at);
      if (std::fwrite(block.data() + at, 1, piece, out) != piece) return write_failed();
    }
    if (n < block.size()) break;
  }
  if (std::ferror(body)) {
    why = escaped(body_path) + ": cannot read it: " + last_error();
    return false;
  }

  // The body, as a repair counts it, starts at the body offset: bytes of the header after an
  // early end item belong to it. The file size keeps the low 32 bits, as a repair's does.
  const std::size_t offset = pfh_body_offset(header.data());
  const auto body_checksum = static_cast<std::uint16_t>(
      body_sum + pfh_checksum(header.data() + offset, header.size() - offset));
  const bool set =
      set_number(header, PFH_ITEM_FILE_SIZE, 4,
                 static_cast<std::uint32_t>(header.size() + body_size)) &&
      set_number(header, PFH_ITEM_LAST_MODIFIED, 4, now) &&
      set_number(header, PFH_ITEM_BODY_OFFSET, 2, static_cast<std::uint32_t>(offset)) &&
      set_number(header, PFH_ITEM_BODY_CHECKSUM, 2, body_checksum) &&
      set_number(header, PFH_ITEM_HEADER_CHECKSUM, 2, pfh_header_checksum(header.data(), offset));
  if (!set) {
    why = escaped(out_path) + ": its header could not be completed";
    return false;
  }
  if (std::fseek(out, 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), out) != header.size())
    return write_failed();
  return true;
}

int run_new(const cli::arguments& args) {
  const std::string& body_path = args.operands[0];
  const std::string& out_path = args.operands[1];

  // One time for every item that takes the current one.
  const std::uint32_t now = pfh_now();
  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  held_values held;
  d.create_time = d.upload_time = now;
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
        valid = parse_time(text, now, number);
        break;
      case value_kind::character:
        valid = text.size() == 1;
        break;
      case value_kind::text:
        break;
    }
    if (!valid) {
      const std::string accepted =
          f.kind == value_kind::time ? std::string(": a time is ") + kTimeForms : "";
      report_error("new", "invalid value '" + escaped(text) + "' for --" + f.option.name +
                              accepted + "\nTry 'pfh new --help'.");
      return cli::kUsage;
    }
    f.apply(d, held, number, text.c_str());
  }
  const std::vector<std::uint8_t> header = pfh::build_header(d);

  std::string why;
  const bool written = write_output(
      out_path, args.has("force"),
      [&](std::FILE* out, std::string& fill_why) {
        // Opened once OUT is known to be usable: a FIFO would wait here for its writer.
        const unique_file body(std::fopen(body_path.c_str(), "rb"));
        if (!body) {
          fill_why = escaped(body_path) + ": cannot read it: " + last_error();
          return false;
        }
        return write_header_and_body(out, header, body.get(), out_path, body_path, now, fill_why);
      },
      why);
  if (written) return cli::kSuccess;
  report_error("new", why);
  return cli::kFailure;
}

}  // namespace

const cli::command_spec kNewCommand{
    "new",
    "BODY OUT",
    "write a new file OUT: a header made from the options, then the bytes of BODY",
    "The header's file size, body offset, body checksum and header checksum are those of the\n"
    "finished file and its last-modified time is now, as 'pfh fix' would store them. BODY is\n"
    "read once, in large blocks, and never held whole in memory. Texts are cut to 255\n"
    "characters, the name to 8 and the extension to 3 (by default those of BODY's name).\n"
    "TIME is 'now', seconds since 1970-01-01 UTC, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space\n"
    "may stand for the T), in UTC and optionally ending in Z or +00:00; other offsets are\n"
    "refused. The create and upload times are now unless given.\n"
    "An existing OUT is refused unless --force is given; it is then replaced only once the new\n"
    "file is complete, keeping its access rights, and only when it is a regular file or a link\n"
    "to one or to nowhere (the link itself is replaced).\n",
    kOptions,
    2,
    2,
    run_new,
};
