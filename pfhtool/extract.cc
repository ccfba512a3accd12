// pfh extract: the body of a PFH file, the bytes after its leading header.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "header_file.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

enum class copied { all, read_failed, write_failed };

// Copies the rest of `in` through `put`, reading blocks of kBlockSize and writing pieces of at
// most kWriteSize.
template <class Put>
copied copy_rest(std::FILE* in, Put&& put) {
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in);
    for (std::size_t at = 0; at < n; at += kWriteSize)
      if (!put(block.data() + at, std::min(kWriteSize, n - at))) return copied::write_failed;
    if (n < block.size()) return std::ferror(in) ? copied::read_failed : copied::all;
  }
}

int extract(const cli::arguments& args, const json_report& report) {
  const std::string& path = args.operands[0];
  const std::string& out_path = args.operands[1];
  const auto fail = [&report](const std::string& message) {
    return report.failure("extract", message);
  };
  progress_allow("extract", !report.on && !args.has("quiet"));
  bool not_regular = false;
  const unique_file f = open_regular(path, "rb", not_regular);
  if (not_regular) return fail(escaped(path) + ": cannot be read: not a regular file");
  if (!f) return fail(escaped(path) + ": cannot open it: " + last_error());
  std::string why;
  // OUT is looked at before anything is read, so that an OUT that cannot be written costs no copy.
  output_file out;
  if (out_path != "-") {
    if (platform_same_file(f.get(), out_path.c_str()))
      return fail(escaped(out_path) + ": is " + escaped(path) +
                  " itself; the body needs another name");
    if (!out.open(out_path, args.has("force"), why)) return fail(why);
  }
  std::uint16_t length = 0;
  const pfh::header header = leading_header(f.get(), why, &length);
  if (!header) return fail(escaped(path) + ": " + why);
  if (!args.has("force") && body_starts_with_a_header(f.get(), length))
    return fail(escaped(path) +
                ": another header follows the first, as in a directory file (give --force to "
                "extract what follows the first header anyway)");
  if (std::fseek(f.get(), static_cast<long>(pfh_body_offset(header.get())), SEEK_SET) != 0)
    return fail(escaped(path) + ": cannot read it: " + last_error());
  const std::string read_failed = escaped(path) + ": cannot read it: ";
  // {"type":"extract","file":F,"output":OUT,"body_offset":N,"body_length":N,"fields":{...}}
  std::uint64_t body_length = 0;
  const auto done = [&] {
    if (report.on) {
      std::string line = "{\"type\":\"extract\",\"file\":" + json_string(path) +
                         ",\"output\":" + json_string(out_path) +
                         ",\"body_offset\":" + std::to_string(pfh_body_offset(header.get())) +
                         ",\"body_length\":" + std::to_string(body_length) + ",";
      append_json_fields(line, {header.get(), length});
      report.put(line + "}\n");
    }
    return cli::kSuccess;
  };

  if (out_path == "-") {
    // Appending FILE to itself would read what it wrote, and never end.
    if (platform_same_streams(f.get(), stdout))
      return fail("standard output: is " + escaped(path) + " itself; the body needs another file");
    if (!platform_binary_mode(stdout)) return fail("standard output: cannot write bytes to it");
    const copied c = with_progress(f.get(), [&] {
      return copy_rest(f.get(), [&body_length](const std::uint8_t* bytes, std::size_t n) {
        body_length += n;
        return print(std::string_view(reinterpret_cast<const char*>(bytes), n));
      });
    });
    // A failed write to standard output is named when the command ends.
    if (c == copied::read_failed) return fail(read_failed + last_error());
    return c == copied::all ? done() : cli::kFailure;
  }
  std::FILE* const stream = out.stream();
  const copied c = with_progress(f.get(), [&] {
    return copy_rest(f.get(), [stream, &body_length](const std::uint8_t* bytes, std::size_t n) {
      body_length += n;
      return std::fwrite(bytes, 1, n, stream) == n;
    });
  });
  if (c == copied::read_failed) return fail(read_failed + last_error());
  if (c == copied::write_failed)
    return fail(escaped(out_path) + ": writing failed: " + last_error());
  if (!out.publish(why)) return fail(why);
  return done();
}

int run_extract(const cli::arguments& args) {
  std::string format_error;
  const auto json = cli::json_format(args, format_error);
  if (!json) {
    report_error("extract", format_error + "\nTry 'pfh extract --help'.");
    return cli::kUsage;
  }
  // With the body on standard output, the report goes to standard error.
  const json_report report{*json, args.operands[0], args.operands[1] == "-"};
  return unless_out_of_memory(
      [&] { return extract(args, report); },
      [&] { return report.failure("extract", escaped(args.operands[0]) + ": " + kNoMemory); });
}

const cli::option_spec kOptions[] = {
    {"force", nullptr, "replace OUT if it exists; extract from a directory file"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object"},
    kQuietOption,
};

}  // namespace

const cli::command_spec kExtractCommand{
    "extract",
    "FILE OUT",
    "write the body of a PFH file, the bytes after its leading header, to OUT",
    "Writes the bytes of FILE from the body offset of its leading header to the end into\n"
    "OUT, or to standard output when OUT is '-'; FILE is not changed. 'pfh new' with the\n"
    "same options makes the same file again from them, but for the last-modified time (and\n"
    "so the header checksum). A file whose first header is followed by another, as in a\n"
    "directory file, has no body of its own and is refused unless --force is given. FILE\n"
    "must be a regular file. An existing OUT is refused unless --force is given; it is then\n"
    "replaced only once the new file is complete, and only when it is a regular file or a link\n"
    "to one or to nowhere (the link itself is replaced).\n"
    "--format json prints one JSON object once the body is written, on standard error\n"
    "when the body goes to standard output:\n"
    "  {\"type\":\"extract\",\"file\":FILE,\"output\":OUT,\"body_offset\":N,\"body_length\":N,\n"
    "   \"fields\":{...}}  fields: FILE's header's, as 'pfh list --format json' gives them\n"
    "or {\"type\":\"error\",\"file\":FILE,\"error\":\"reason\"} when it cannot be; names as\n"
    "given, {\"bytes\":\"BASE64\"} for one that is not valid UTF-8.\n",
    kOptions,
    2,
    2,
    run_extract,
};
