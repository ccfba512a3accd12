// pfh new: a new file made of a header built from options and the bytes of a body, with its
// size, body offset, last-modified time and checksums as a repair would store them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "descriptor.h"
#include "header_file.h"
#include "new_file.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

// The fields that options set, each option's help the library's name of the field it sets and
// what the table adds.
const std::vector<const descriptor_field*> kFields = [] {
  std::vector<const descriptor_field*> out;
  for (const descriptor_field& f : descriptor_fields())
    if (f.option != nullptr) out.push_back(&f);
  return out;
}();

const std::vector<std::string> kFieldHelp = [] {
  std::vector<std::string> out;
  for (const descriptor_field* f : kFields)
    out.push_back(pfh_field_name(f->id) +
                  (*f->option_help != '\0' ? std::string(": ") + f->option_help : ""));
  return out;
}();

// The option's value name in the help, after its kind.
const char* value_name(value_kind kind) {
  switch (kind) {
    case value_kind::time:
      return "TIME";
    case value_kind::text:
      return "TEXT";
    case value_kind::character:
      return "CHAR";
    default:
      return "N";
  }
}

const std::vector<cli::option_spec> kOptions = [] {
  std::vector<cli::option_spec> out;
  for (std::size_t i = 0; i < kFields.size(); ++i)
    out.push_back({kFields[i]->option, value_name(kFields[i]->kind), kFieldHelp[i].c_str()});
  out.push_back({"force", nullptr, "replace OUT if it exists"});
  out.push_back({"format", "FORMAT", "'text' (the default) or 'json': one JSON object"});
  out.push_back(kQuietOption);
  out.push_back(kProgressOption);
  return out;
}();

// The longest start of `text` that has at most `width` bytes and does not end within a UTF-8
// sequence.
std::string cut_to_fit(const std::string& text, std::size_t width) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::uint32_t code_point = 0;
    const std::size_t n = std::max<std::size_t>(1, utf8_sequence(text.substr(end), code_point));
    if (end + n > width) break;
    end += n;
  }
  return text.substr(0, end);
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
  // Cut to fit, unlike a name or extension given, which is refused when too long. Standard
  // input has no name to give: the file is then unnamed unless --name names it.
  const std::filesystem::path body_name = args.operands[0] == "-"
                                              ? std::filesystem::path()
                                              : std::filesystem::path(args.operands[0]).filename();
  std::string stem = body_name.stem().string();
  std::string extension = body_name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const bool cut = (!args.has("name") && stem.size() > PFH_FILE_NAME_WIDTH) ||
                   (!args.has("extension") && extension.size() > PFH_FILE_EXTENSION_WIDTH);
  stem = cut_to_fit(stem, PFH_FILE_NAME_WIDTH);
  extension = cut_to_fit(extension, PFH_FILE_EXTENSION_WIDTH);
  d.file_name = stem.c_str();
  d.file_extension = extension.c_str();

  for (const descriptor_field* f : kFields) {
    const auto it = args.values.find(f->option);
    if (it == args.values.end()) continue;
    const std::string& text = it->second;
    std::uint32_t number = 0;
    if (const std::string why = value_refusal(*f, text, now, number); !why.empty()) {
      report_error("new", "invalid value '" + escaped(text) + "' for --" + f->option + ": " + why +
                              "\nTry 'pfh new --help'.");
      return std::nullopt;
    }
    f->apply(d, held, number, text.c_str());
  }
  if (cut) {
    const std::string used = std::string(d.file_name) +
                             (*d.file_extension != '\0' ? "." + std::string(d.file_extension) : "");
    report_note("new", escaped(args.operands[0]) +
                           ": name cut to fit the header: " + escaped(used) + " (a name holds " +
                           std::to_string(PFH_FILE_NAME_WIDTH) + " bytes, an extension " +
                           std::to_string(PFH_FILE_EXTENSION_WIDTH) + ")");
  }
  return pfh::build_header(d);
}

// Replacing OUT would work, from the file still open, but the user surely meant another file.
void refuse_as_body_itself(const std::string& body_path, const std::string& out_path,
                           const json_report& report) {
  report.failure("new", escaped(out_path) + ": is " + escaped(body_path) +
                            " itself; the new file needs another name");
}

// BODY open for reading, unless it is OUT itself or its size as the file system tells it already
// makes the file too large for a header of `header_size` bytes to describe; `opened` is false
// once the failure has been reported. '-' is standard input. The size of a pipe is told only by
// reading it: the copy counts it.
streamed_input open_body(const std::string& body_path, const std::string& out_path,
                         std::size_t header_size, unique_file opened_early, bool& opened,
                         const json_report& report) {
  streamed_input body;
  opened = false;
  if (opened_early) {
    body.owned = std::move(opened_early);
    body.stream = body.owned.get();
  } else if (body_path == "-") {
    if (const std::string why = open_streamed(body_path, "read", body); !why.empty()) {
      report.failure("new", "standard input: " + why);
      return body;
    }
  } else {
    body.owned.reset(platform_open_read(body_path.c_str()));
    if (!body.owned) {
      report.failure("new", escaped(body_path) + ": cannot read it: " + last_error());
      return body;
    }
    body.stream = body.owned.get();
  }
  // Asked again of the open file: the name may have come to mean another one meanwhile.
  if (out_path != "-" && platform_same_file(body.stream, out_path.c_str())) {
    refuse_as_body_itself(body_path, out_path, report);
    return body;
  }
  std::uint64_t size = 0;
  if (platform_stream_kind(body.stream, &size) == file_kind::regular) {
    if (const std::string why =
            body_too_large(input_name(body_path), header_size, bytes_from_here(body.stream, size),
                           kLargestDescribed);
        !why.empty()) {
      report.failure("new", why);
      return body;
    }
  }
  opened = true;
  return body;
}

// BODY as a regular file, opened before OUT is looked at so that a BODY that cannot be read is
// named first; null, with nothing reported, for '-', a pipe or anything else that is no regular
// file, which open_body() opens later. `failed` once a BODY that cannot be opened, or a folder,
// which can never be read, was reported.
unique_file open_body_early(const std::string& body_path, bool& failed, const json_report& report) {
  failed = false;
  if (body_path == "-" || platform_path_kind(body_path.c_str()) == file_kind::pipe) return nullptr;
  std::error_code ec;
  if (std::filesystem::is_directory(body_path, ec)) {
    report.failure("new", escaped(body_path) + ": cannot read it: " + std::strerror(EISDIR));
    failed = true;
    return nullptr;
  }
  bool not_regular = false;
  unique_file f(platform_open_regular(body_path.c_str(), false, &not_regular));
  if (!f && !not_regular) {
    report.failure("new", escaped(body_path) + ": cannot read it: " + last_error());
    failed = true;
  }
  return f;
}

// Whether the regular file open as `f` starts with a whole header; read from its start, which
// it is rewound to.
bool holds_a_header(std::FILE* f) {
  std::vector<std::uint8_t> start(PFH_MAX_HEADER_SIZE);
  std::rewind(f);
  start.resize(std::fread(start.data(), 1, start.size(), f));
  std::rewind(f);
  return starts_with_a_header(start);
}

// With --force, an OUT that is no PFH file replaced by a header around a BODY that already is one
// looks like BODY and OUT given the wrong way round: refused, so that the user's file is kept.
// Nesting on purpose still works, into a new OUT or over a PFH file.
bool names_look_swapped(std::FILE* body, const std::string& body_path, const std::string& out_path,
                        const json_report& report) {
  if (platform_output_name(out_path.c_str()) != output_name::replaceable) return false;
  const unique_file out(platform_open_input(out_path.c_str()));
  if (!out || holds_a_header(out.get()) || !holds_a_header(body)) return false;
  report.failure("new", escaped(body_path) + " is a PFH file and " + escaped(out_path) +
                            " is not: the names may be swapped; remove " + escaped(out_path) +
                            " to write it anyway");
  return true;
}

// {"type":"new","file":OUT,"body":BODY,"header_length":N,"body_length":N,"fields":{...}} for the
// file made with the header `written`.
std::string made(const std::string& out_path, const std::string& body_path,
                 std::span<const std::uint8_t> written) {
  // The file size the header now holds, of 4 bytes, as the writer has just stored it.
  const auto size_item = pfh::find_item(written, PFH_ITEM_FILE_SIZE);
  const std::uint32_t file_size = size_item ? pfh::number(*size_item).value_or(0) : 0;
  std::string line = "{\"type\":\"new\",\"file\":" + json_string(out_path) +
                     ",\"body\":" + json_string(body_path) +
                     ",\"header_length\":" + std::to_string(written.size()) +
                     ",\"body_length\":" + std::to_string(file_size - written.size()) + ",";
  append_json_fields(line, written);
  return line + "}\n";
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
  // A BODY that is a regular file is opened first, so that one that cannot be read is named
  // before OUT. OUT is prepared before any other BODY is opened: a FIFO would wait there for its
  // writer. The
  // prepared file is removed however this ends, a lack of memory included. The header comes
  // first but is known only once the body was read: for standard output, the file is spooled.
  // OUT = BODY is told from the names before OUT is looked at, so that --force is not suggested
  // in vain; BODY is not opened yet.
  std::error_code ec;
  if (body_path != "-" && std::filesystem::equivalent(body_path, out_path, ec)) {
    refuse_as_body_itself(body_path, out_path, report);
    return cli::kFailure;
  }
  bool body_failed = false;
  unique_file early_body = open_body_early(body_path, body_failed, report);
  if (body_failed) return cli::kFailure;
  const bool to_stdout = out_path == "-";
  if (early_body && !to_stdout && args.has("force") &&
      names_look_swapped(early_body.get(), body_path, out_path, report))
    return cli::kFailure;
  output_file out;
  unique_file spool;
  if (to_stdout) {
    if (platform_binary_mode(stdout))
      spool = unnamed_temporary(why);
    else
      why = "standard output: cannot write bytes to it";
  }
  if (to_stdout ? spool != nullptr : out.open(out_path, args.has("force"), why)) {
    bool opened = false;
    const streamed_input body =
        open_body(body_path, out_path, header->size(), std::move(early_body), opened, report);
    if (!opened) return cli::kFailure;
    progress_allow("new", !report.on && !args.has("quiet"));
    std::FILE* const to = to_stdout ? spool.get() : out.stream();
    const std::string to_name = to_stdout ? "the spool of standard output" : out_path;
    std::vector<std::uint8_t> written;
    if (with_progress(body.stream, [&] {
          return write_header_and_body(to, *header, body.stream, to_name, input_name(body_path),
                                       now, kLargestDescribed, why, &written);
        })) {
      // Made before OUT is published, so that a lack of memory leaves no OUT behind.
      const std::string done = report.on ? made(out_path, body_path, written) : "";
      if (!to_stdout) {
        if (out.publish(why)) {
          report.put(done);
          return cli::kSuccess;
        }
      } else {
        std::rewind(to);
        const copied c = copy_rest(to, stdout);
        // A failed write to standard output is named when the command ends.
        if (c == copied::all) report.put(done);
        if (c != copied::read_failed) return c == copied::all ? cli::kSuccess : cli::kFailure;
        why = escaped(to_name) + ": cannot read it: " + last_error();
      }
    }
  }
  return report.failure("new", why);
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
  // The header and the body go out as one run of whole blocks, so that the body is read and the
  // file written in blocks that start on multiples of kBlockSize and no byte is copied through
  // the stream's buffer: the bytes past a block's end, as many as the header's, are carried to
  // the start of the next.
  const std::size_t carried = header.size();
  std::vector<std::uint8_t> block(carried + kBlockSize);
  std::copy(header.begin(), header.end(), block.begin());
  std::uint64_t body_size = 0;
  std::uint16_t body_sum = 0;
  for (;;) {
    const std::size_t n = std::fread(block.data() + carried, 1, kBlockSize, body);
    if (std::string too_large = body_too_large(body_path, header.size(), body_size + n, largest);
        !too_large.empty()) {
      why = std::move(too_large);
      return false;
    }
    body_sum = static_cast<std::uint16_t>(body_sum + pfh_checksum(block.data() + carried, n));
    body_size += n;
    const bool last = n < kBlockSize;
    const std::size_t ready = last ? carried + n : kBlockSize;
    for (std::size_t at = 0; at < ready; at += kWriteSize) {
      const std::size_t piece = std::min(kWriteSize, ready - at);
      if (std::fwrite(block.data() + at, 1, piece, out) != piece) return write_failed();
    }
    if (last) break;
    std::copy(block.begin() + kBlockSize, block.end(), block.begin());
  }
  if (std::ferror(body)) {
    why = escaped(body_path) + ": cannot read it: " + last_error();
    return false;
  }

  // The body, as a repair counts it, starts at the body offset: bytes of the header after an
  // early end item belong to it. The file size fits its 32 bits, as the copy has made sure.
  const std::size_t offset = pfh_body_offset(header.data());
  const pfh_file_values values{
      static_cast<std::uint32_t>(header.size() + body_size), static_cast<std::uint16_t>(offset),
      static_cast<std::uint16_t>(body_sum +
                                 pfh_checksum(header.data() + offset, header.size() - offset))};
  if (pfh::store_values(header, values, now) != PFH_OK) {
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
    "read once, in large blocks, and never held whole in memory; '-' is standard input (a\n"
    "pipe too), and the file is then unnamed unless --name names it. OUT '-' is standard\n"
    "output: as the header, which comes first, is known only once the body was read, the\n"
    "file is spooled through a temporary file without a name and then copied there. A BODY\n"
    "that would make the file larger than 4294967295 bytes, more than the header's file size\n"
    "can hold, is refused before it is read (a pipe once that much was read), and nothing is\n"
    "written. Each option sets the field it names first. A text of more than 255 bytes, a\n"
    "name of more than 8 and an extension of more than 3 are refused; BODY's name, the\n"
    "default, is cut to fit, and a note on standard error gives the name used.\n"
    "TIME is 'now', seconds since 1970-01-01 UTC, YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a space\n"
    "may stand for the T), in UTC and optionally ending in Z or +00:00; other offsets are\n"
    "refused. The create and upload times are now unless given.\n"
    "An existing OUT is refused unless --force is given; it is then replaced only once the new\n"
    "file is complete, keeping its access rights, and only when it is a regular file or a link\n"
    "to one or to nowhere (the link itself is replaced). An OUT that is BODY itself, under any\n"
    "name or link, is refused. BODY is looked at before OUT, so that a BODY that cannot be\n"
    "read is named first. With --force, an OUT that is not a PFH file is not replaced by a\n"
    "header around a BODY that is one, as the names look swapped (\"BODY is a PFH file and\n"
    "OUT is not: the names may be swapped; remove OUT to write it anyway\"): nothing is\n"
    "written. Nesting stays allowed, into a new OUT or over a PFH file.\n"
    "--format json prints one JSON object when OUT is made:\n"
    "  {\"type\":\"new\",\"file\":OUT,\"body\":BODY,\"header_length\":N,\"body_length\":N,\n"
    "   \"fields\":{...}}  fields: the header's, as 'pfh list --format json' gives them\n"
    "or {\"type\":\"error\",\"file\":OUT,\"error\":\"reason\"} when it cannot be made; names as\n"
    "given, {\"bytes\":\"BASE64\"} for one that is not valid UTF-8.\n",
    kOptions,
    2,
    2,
    nullptr,
    create,
    {report_naming<1, 1>,
     [](const cli::arguments& args) { return escaped(input_name(args.operands[0])); }},
};
