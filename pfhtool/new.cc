// pfh new: a new file made of a header built from options and the bytes of a body, with its
// size, body offset, last-modified time and checksums as a repair would store them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "header_file.h"
#include "new_file.h"
#include "output.h"
#include "platform.h"
#include "render.h"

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
  out.push_back({"format", "FORMAT", "'text' (the default) or 'json': one JSON object"});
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
  return pfh_parse_time(s.data(), s.size(), &out) == PFH_OK;
}

bool set_number(std::vector<std::uint8_t>& header, pfh_item_id id, std::uint8_t width,
                std::uint32_t value) {
  return store_number(header.data(), id, width, value);
}

// Whether `text` is a value of the kind; a number or time is then in `number`.
bool parse_value(value_kind kind, const std::string& text, std::uint32_t now,
                 std::uint32_t& number) {
  switch (kind) {
    case value_kind::number32:
      return parse_number(text, UINT32_MAX, number);
    case value_kind::number8:
      return parse_number(text, 255, number);
    case value_kind::time:
      return parse_time(text, now, number);
    case value_kind::character:
      return text.size() == 1;
    case value_kind::text:
      break;
  }
  return true;
}

// Why BODY is refused when a header of `header_size` bytes and a body of `body_size` bytes make a
// file larger than `largest`; empty when they do not.
std::string body_too_large(const std::string& body_path, std::uint64_t header_size,
                           std::uint64_t body_size, std::uint64_t largest) {
  if (header_size + body_size <= largest) return "";
  return escaped(body_path) + ": too large for a PFH header (at most " + std::to_string(largest) +
         " bytes with the header)";
}

// The header that the options ask for, its values about the file still unset; nullopt once an
// invalid value has been reported. `now` stands for every time that takes the current one.
std::optional<std::vector<std::uint8_t>> header_from_options(const cli::arguments& args,
                                                             std::uint32_t now) {
  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  held_values held;
  d.create_time = d.upload_time = now;
  const std::filesystem::path body_name = std::filesystem::path(args.operands[0]).filename();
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
    if (!parse_value(f.kind, text, now, number)) {
      const std::string accepted =
          f.kind == value_kind::time ? std::string(": a time is ") + kTimeForms : "";
      report_error("new", "invalid value '" + escaped(text) + "' for --" + f.option.name +
                              accepted + "\nTry 'pfh new --help'.");
      return std::nullopt;
    }
    f.apply(d, held, number, text.c_str());
  }
  return pfh::build_header(d);
}

// BODY open for reading, unless its size as the file system tells it already makes the file too
// large for a header of `header_size` bytes to describe; null once the failure has been reported.
// The size of a pipe is told only by reading it: the copy counts it.
unique_file open_body(const std::string& body_path, std::size_t header_size,
                      const json_report& report) {
  unique_file body(std::fopen(body_path.c_str(), "rb"));
  if (!body) {
    report.failure("new", escaped(body_path) + ": cannot read it: " + last_error());
    return nullptr;
  }
  std::uint64_t size = 0;
  if (platform_stream_kind(body.get(), &size) == file_kind::regular) {
    if (const std::string why = body_too_large(body_path, header_size, size, kLargestDescribed);
        !why.empty()) {
      report.failure("new", why);
      return nullptr;
    }
  }
  return body;
}

// Makes OUT in three steps: the header from the options, BODY opened and its size checked, then
// the copy of both. A failure is reported here.
int create(const cli::arguments& args, const json_report& report) {
  const std::string& body_path = args.operands[0];
  const std::string& out_path = args.operands[1];
  const std::uint32_t now = pfh_now();
  const auto header = header_from_options(args, now);
  if (!header) return cli::kUsage;
  std::string why;
  // OUT is prepared before BODY is opened: a FIFO as BODY would wait there for its writer. The
  // prepared file is removed however this ends, a lack of memory included.
  output_file out;
  if (out.open(out_path, args.has("force"), why)) {
    const unique_file body = open_body(body_path, header->size(), report);
    if (!body) return cli::kFailure;
    std::vector<std::uint8_t> written;
    if (write_header_and_body(out.stream(), *header, body.get(), out_path, body_path, now,
                              kLargestDescribed, why, &written) &&
        out.publish(why)) {
      if (report.on) {
        const std::uint32_t file_size = stored_number(written, PFH_ITEM_FILE_SIZE, 4);
        std::string line = "{\"type\":\"new\",\"file\":" + json_string(out_path) +
                           ",\"body\":" + json_string(body_path) +
                           ",\"header_length\":" + std::to_string(written.size()) +
                           ",\"body_length\":" + std::to_string(file_size - written.size()) + ",";
        append_json_fields(line, written);
        report.put(line + "}\n");
      }
      return cli::kSuccess;
    }
  }
  return report.failure("new", why);
}

int run_new(const cli::arguments& args) {
  std::string format_error;
  const auto json = cli::json_format(args, format_error);
  if (!json) {
    report_error("new", format_error + "\nTry 'pfh new --help'.");
    return cli::kUsage;
  }
  const json_report report{*json, args.operands[1]};
  return unless_out_of_memory(
      [&] { return create(args, report); },
      [&] { return report.failure("new", escaped(args.operands[0]) + ": " + kNoMemory); });
}

}  // namespace

bool write_header_and_body(std::FILE* out, std::vector<std::uint8_t> header, std::FILE* body,
                           const std::string& out_path, const std::string& body_path,
                           std::uint32_t now, std::uint64_t largest, std::string& why,
                           std::vector<std::uint8_t>* written) {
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
    if (std::string too_large = body_too_large(body_path, header.size(), body_size + n, largest);
        !too_large.empty()) {
      why = std::move(too_large);
      return false;
    }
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
  // early end item belong to it. The file size fits its 32 bits, as the copy has made sure.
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
  if (written != nullptr) *written = std::move(header);
  return true;
}

const cli::command_spec kNewCommand{
    "new",
    "BODY OUT",
    "write a new file OUT: a header made from the options, then the bytes of BODY",
    "The header's file size, body offset, body checksum and header checksum are those of the\n"
    "finished file and its last-modified time is now, as 'pfh fix' would store them. BODY is\n"
    "read once, in large blocks, and never held whole in memory. A BODY that would make the\n"
    "file larger than 4294967295 bytes, more than the header's file size can hold, is refused\n"
    "before it is read (a pipe once that much was read), and nothing is written. Texts are\n"
    "cut to 255 characters, the name to 8 and the extension to 3 (by default those of BODY's\n"
    "name).\n"
    "TIME is 'now', seconds since 1970-01-01 UTC, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space\n"
    "may stand for the T), in UTC and optionally ending in Z or +00:00; other offsets are\n"
    "refused. The create and upload times are now unless given.\n"
    "An existing OUT is refused unless --force is given; it is then replaced only once the new\n"
    "file is complete, keeping its access rights, and only when it is a regular file or a link\n"
    "to one or to nowhere (the link itself is replaced).\n"
    "--format json prints one JSON object when OUT is made:\n"
    "  {\"type\":\"new\",\"file\":OUT,\"body\":BODY,\"header_length\":N,\"body_length\":N,\n"
    "   \"fields\":{...}}  fields: the header's, as 'pfh list --format json' gives them\n"
    "or {\"type\":\"error\",\"file\":OUT,\"error\":\"reason\"} when it cannot be made; names as\n"
    "given, {\"bytes\":\"BASE64\"} for one that is not valid UTF-8.\n",
    kOptions,
    2,
    2,
    run_new,
};
