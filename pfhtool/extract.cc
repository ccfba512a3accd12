// pfh extract: the body of a PFH file, the bytes after its leading header.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "check.h"
#include "commands.h"
#include "header_file.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

const std::string kDirectoryRefused = std::string(": ") + kDirectoryFileRefused +
                                      " (give --force to extract what follows the first header "
                                      "anyway)";

// {"type":"extract","file":F,"output":OUT,"body_offset":N,"body_length":N,"fields":{...}}
std::string extracted(const std::string& path, const std::string& out_path,
                      std::span<const std::uint8_t> header, std::uint64_t body_length) {
  std::string line = "{\"type\":\"extract\",\"file\":" + json_string(path) +
                     ",\"output\":" + json_string(out_path) +
                     ",\"body_offset\":" + std::to_string(pfh_body_offset(header.data())) +
                     ",\"body_length\":" + std::to_string(body_length) + ",";
  append_json_fields(line, header);
  return line + "}\n";
}

// The body of a pipe, written to `to` in the one pass that reads it. Whether the input is a
// directory file is known once it has ended when another header follows the first: the body is
// then held back until it is, in OUT's file (published only at the end) or else spooled.
// `about_out` reports what keeps OUT from being written.
int extract_stream(const std::string& shown, bool force, std::FILE* in, std::FILE* to,
                   const std::string& out_name, const json_report& report,
                   const json_report& about_out, std::string& done) {
  const auto fail = [&report](const std::string& message) {
    return report.failure("extract", message);
  };
  // The leading header and whatever header follows it at once lie within these bytes.
  std::vector<std::uint8_t> prefix(2 * PFH_MAX_HEADER_SIZE);
  prefix.resize(std::fread(prefix.data(), 1, prefix.size(), in));
  if (std::ferror(in)) return fail(shown + ": cannot read it: " + last_error());
  std::size_t length = 0;
  const pfh_status status = pfh_measure_header(prefix.data(), prefix.size(), &length);
  if (status == PFH_ERR_TOO_LONG) return fail(shown + ": " + kHeaderTooLong);
  if (status != PFH_OK) return fail(shown + ": no PFH header at the start");
  const std::span<const std::uint8_t> header(prefix.data(), length);
  const std::span<const std::uint8_t> after = std::span(prefix).subspan(length);
  const bool may_be_directory = !force && starts_with_a_header(after);
  unique_file spool;
  std::FILE* const final_to = to;
  if (may_be_directory && to == stdout) {
    std::string why;
    spool = unnamed_temporary(why);
    if (!spool) return fail(shown + ": " + why);
    to = spool.get();
  }
  const auto write_failed = [&] {
    // A failed write to standard output is named when the command ends.
    if (to == stdout) return cli::kFailure;
    if (to == final_to)
      return about_out.failure("extract", escaped(out_name) + ": writing failed: " + last_error());
    return fail("the spool of " + shown + ": writing failed: " + last_error());
  };
  const std::size_t offset = pfh_body_offset(prefix.data());
  if (!write_data(to, prefix.data() + offset, prefix.size() - offset)) return write_failed();
  std::uint64_t size = prefix.size();
  const copied c = copy_rest(in, to, &size);
  if (c == copied::read_failed) return fail(shown + ": cannot read it: " + last_error());
  if (c == copied::write_failed) return write_failed();
  if (may_be_directory && is_directory_file(header, size, after))
    return fail(shown + kDirectoryRefused);
  if (report.on) done = extracted("-", out_name, header, size - offset);
  if (!spool) {
    // OUT's object waits until OUT is published.
    if (to == stdout) report.put(done);
    return cli::kSuccess;
  }
  std::rewind(spool.get());
  const copied back = copy_rest(spool.get(), stdout);
  if (back == copied::read_failed)
    return fail("the spool of " + shown + ": cannot read it: " + last_error());
  if (back != copied::all) return cli::kFailure;
  report.put(done);
  return cli::kSuccess;
}

int extract(const cli::arguments& args, const json_report& report) {
  const std::string& path = args.operands[0];
  const std::string& out_path = args.operands[1];
  const std::string shown = escaped(input_name(path));
  const bool force = args.has("force");
  const auto fail = [&report](const std::string& message) {
    return report.failure("extract", message);
  };
  progress_allow("extract", !report.on && !args.has("quiet"));
  streamed_input in;
  if (path == "-") {
    if (const std::string why = open_streamed(path, "read", in); !why.empty())
      return fail(shown + ": " + why);
  } else {
    bool not_regular = false;
    in.owned = open_regular(path, "rb", not_regular);
    if (not_regular) return fail(shown + ": cannot be read: not a regular file");
    if (!in.owned) return fail(shown + ": cannot open it: " + last_error());
    in.stream = in.owned.get();
    in.regular = true;
  }
  std::FILE* const f = in.stream;
  std::string why;
  // OUT is looked at before anything is read, so that an OUT that cannot be written costs no copy.
  output_file out;
  // What keeps OUT from being written is OUT's, in JSON as in new, clean and index.
  json_report about_out = report;
  if (out_path != "-") {
    about_out.file = out_path;
    if (platform_same_file(f, out_path.c_str()))
      return about_out.failure(
          "extract", escaped(out_path) + ": is " + shown + " itself; the body needs another name");
    if (!out.open(out_path, force, why)) return about_out.failure("extract", why);
  } else {
    // Appending FILE to itself would read what it wrote, and never end.
    if (platform_same_streams(f, stdout))
      return fail("standard output: is " + shown + " itself; the body needs another file");
    if (!platform_binary_mode(stdout)) return fail("standard output: cannot write bytes to it");
  }
  std::FILE* const to = out_path == "-" ? stdout : out.stream();
  if (!in.whole_file()) {
    std::string done;
    const int status = extract_stream(shown, force, f, to, out_path, report, about_out, done);
    if (status != cli::kSuccess || to == stdout) return status;
    if (!out.publish(why)) return about_out.failure("extract", why);
    report.put(done);
    return cli::kSuccess;
  }
  progress_events events;
  const extract_outcome e = extract_body(f, force, data_sink(to), events);
  if (e.refused)
    return fail(shown + (e.refused.kind == refusal_kind::directory_file ? kDirectoryRefused
                                                                        : ": " + e.refused.why));
  if (e.write_failed && to != stdout)
    return about_out.failure("extract", escaped(out_path) + ": writing failed: " + last_error());
  // A failed write to standard output is named when the command ends.
  if (e.write_failed) return cli::kFailure;
  // Made before OUT is published, so that a lack of memory leaves no OUT behind.
  const std::string done = report.on ? extracted(path, out_path, e.header, e.body_length) : "";
  if (to != stdout && !out.publish(why)) return about_out.failure("extract", why);
  report.put(done);
  return cli::kSuccess;
}

const cli::option_spec kOptions[] = {
    {"force", nullptr, "replace OUT if it exists; extract from a directory file"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object"},
    kQuietOption,
    kProgressOption,
};

}  // namespace

const cli::command_spec kExtractCommand{
    "extract",
    "FILE OUT",
    "write the body of a PFH file, the bytes after its leading header, to OUT",
    "Writes the bytes of FILE from the body offset of its leading header to the end into\n"
    "OUT, or to standard output when OUT is '-'; FILE is not changed. 'pfh new' with the\n"
    "same options makes the same file again from them, but for the last-modified time (and\n"
    "so the header checksum). A directory file, whose leading header does not give the\n"
    "file's size (as pfh list tells them) and is followed at once by another header, has\n"
    "no body of its own and is refused unless --force is given; a file whose body is itself\n"
    "a PFH file is not one. FILE must be a regular file, or '-' for standard input (a pipe\n"
    "too, read once: when another header follows the first, the body is held back in OUT's\n"
    "unfinished file, or spooled through a temporary file, until the end tells whether it is\n"
    "a directory file). An existing OUT is refused unless --force is given; it is then\n"
    "replaced only once the new file is complete, and only when it is a regular file or a link\n"
    "to one or to nowhere (the link itself is replaced).\n"
    "--format json prints one JSON object once the body is written, on standard error\n"
    "when the body goes to standard output:\n"
    "  {\"type\":\"extract\",\"file\":FILE,\"output\":OUT,\"body_offset\":N,\"body_length\":N,\n"
    "   \"fields\":{...}}  fields: FILE's header's, as 'pfh list --format json' gives them\n"
    "or {\"type\":\"error\",\"file\":FILE,\"error\":\"reason\"} when it cannot be (\"file\":OUT\n"
    "when OUT is what keeps it from being written: it exists, is FILE, or a write to it\n"
    "fails); names as given, {\"bytes\":\"BASE64\"} for one that is not valid UTF-8.\n",
    kOptions,
    2,
    2,
    nullptr,
    extract,
    {report_naming<0, 1>, [](const cli::arguments& args) { return escaped(args.operands[0]); }},
};
