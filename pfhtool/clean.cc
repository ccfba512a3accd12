// pfh clean: a directory file with only its headers, so that header_splitter copies every one.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "clean.h"
#include "commands.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

// run_command() calls this as the row's `work`, so a std::bad_alloc leaving it becomes an ordinary
// failure of the command. The input is opened and compared with OUT before anything is written,
// and the result is printed last, once the headers are out.
int clean(const cli::arguments& args, const json_report& report) {
  const std::string& in_path = args.operands[0];
  const std::string& out_path = args.operands[1];
  const auto fail = [&report](const std::string& message) {
    return report.failure("clean", message);
  };
  progress_allow("clean", !report.on && !args.has("quiet"));
  const std::string in_name = input_name(in_path);
  streamed_input input;
  // An empty string means success. "cleaned" completes the refusal, as in "cannot be cleaned: not
  // a regular file or a pipe".
  if (const std::string why = open_streamed(in_path, "cleaned", input); !why.empty())
    return fail(escaped(in_name) + ": " + why);
  // Borrowed from `input`, which must stay alive as long as `reader` reads from it.
  std::FILE* const in = input.stream;
  const bool to_stdout = out_path == "-";
  // Replacing OUT would not write IN, but the user surely meant another file; and a standard
  // output that appends to IN would be read again, without end.
  if (to_stdout) {
    if (platform_same_streams(in, stdout))
      return fail("standard output: is " + escaped(in_name) +
                  " itself; the cleaned copy needs another file");
    // The headers are raw bytes, which a stream in text mode could alter on platforms that
    // translate line ends.
    if (!platform_binary_mode(stdout)) return fail("standard output: cannot write bytes to it");
  } else if (platform_same_file(in, out_path.c_str())) {
    // This comes before write_output() is told of --force, so --force cannot override it.
    return fail(escaped(out_path) + ": is the input itself; the cleaned copy needs another name");
  }
  // A null reader is turned into std::bad_alloc, which run_command() reports with IN's name from
  // this command's row. OUT has not been touched by then.
  const pfh::directory reader = pfh::open_directory(in, PFH_RESUME_SEARCHING);
  if (!reader) throw std::bad_alloc();

  const std::string out_name = to_stdout ? "standard output" : out_path;
  std::string summary;
  // Shared by both kinds of output. It returns false on failure with the reason in `fill_why`,
  // which stays empty when the failed write was to standard output. `summary` lives outside it so
  // that the result can be printed after write_output() has finished.
  const auto fill = [&](std::FILE* out, std::string& fill_why) {
    clean_tally t;
    const byte_sink sink = data_sink(out);
    // False with an empty `fill_why` means that the sink failed; a reason already set is kept as
    // it is.
    if (!with_progress(in,
                       [&] { return clean_headers(reader.get(), sink, in_name, t, fill_why); })) {
      // A failed write to standard output is named when the command ends.
      if (fill_why.empty() && out != stdout)
        fill_why = escaped(out_name) + ": writing failed: " + last_error();
      return false;
    }
    // Made before OUT is published, so that a lack of memory leaves no OUT behind.
    summary = escaped(out_name) + ": " + counted(t.written, "header") + " written, " +
              counted(t.dropped, "byte") + " dropped";
    // Only the text result leaves this out at zero; the JSON object gives the count even then.
    if (t.long_dropped > 0)
      summary += " (among them " + counted(t.long_dropped, "header") +
                 " of more than 32512 bytes: header_splitter copies such a header only when it and "
                 "the headers after it total at most 32767 bytes)";
    summary += "\n";
    // The JSON line takes the place of the text and holds the operands as given, so "-" stays "-"
    // where the text says "standard output".
    if (report.on)
      summary = "{\"type\":\"clean\",\"file\":" + json_string(out_path) +
                ",\"input\":" + json_string(in_path) + ",\"headers\":" + std::to_string(t.written) +
                ",\"dropped_bytes\":" + std::to_string(t.dropped) +
                ",\"long_headers_dropped\":" + std::to_string(t.long_dropped) + "}\n";
    return true;
  };
  std::string why;
  if (to_stdout) {
    // No temporary file stands between here and the reader, so headers sent before a failure stay
    // sent. If standard output fills up, print() keeps the errno, `why` stays empty and the
    // command returns 1 without a message of its own.
    if (!fill(stdout, why)) return why.empty() ? cli::kFailure : fail(why);
  } else if (!write_output(out_path, args.has("force"),
                           failing_without_memory(escaped(in_name), fill), why)) {
    return fail(why);
  }
  // With OUT as "-" this goes to standard error, so that the result never mixes with the headers.
  print_report(summary, to_stdout);
  return cli::kSuccess;
}

const cli::option_spec kOptions[] = {
    {"force", nullptr, "replace OUT if it exists"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object"},
    kQuietOption,
    kProgressOption,
};

}  // namespace

// `run` is null, so run_command() takes the `work` path. Both arguments of report_naming are 1:
// the JSON objects name OUT, and OUT being "-" sends them to standard error. The lambda names IN
// instead, for the message about memory. Both operand limits are 2, which is what clean() relies
// on when it indexes them.
const cli::command_spec kCleanCommand{
    "clean",
    "IN OUT",
    "copy the headers of a damaged directory file IN to OUT, dropping everything else",
    "Reads IN ('-' for standard input) as a directory file, finding each header wherever it\n"
    "starts (after junk too, where header_splitter would lose it), and writes the headers to\n"
    "OUT back to back, byte for byte and in order, so that header_splitter copies every one.\n"
    "The bytes that form no header are dropped, and so is a header longer than 32512 bytes\n"
    "unless it and the headers kept after it total at most 32767 bytes: header_splitter\n"
    "copies such a header only where its input ends that soon after it. The result says how\n"
    "many headers were written and how many bytes dropped; on standard error when OUT is '-',\n"
    "standard output, which gets the headers as they are found. IN is a regular file or a\n"
    "pipe; a device or a folder is refused before OUT is made. IN is never written: an OUT\n"
    "that names the same file, under any name or link, is refused, and so is a standard\n"
    "output that is IN. An existing OUT is refused unless --force is given; it is then\n"
    "replaced only once the new file is complete, and only when it is a regular file or a\n"
    "link to one or to nowhere (the link itself is replaced).\n"
    "--format json prints one JSON object instead of the result, where the result goes:\n"
    "  {\"type\":\"clean\",\"file\":OUT,\"input\":IN,\"headers\":N,\"dropped_bytes\":N,\n"
    "   \"long_headers_dropped\":N}  headers written, bytes dropped, and among those the\n"
    "      headers of more than 32512 bytes\n"
    "or {\"type\":\"error\",\"file\":OUT,\"error\":\"reason\"} when OUT cannot be written; names\n"
    "as given, {\"bytes\":\"BASE64\"} for one that is not valid UTF-8.\n",
    kOptions,
    2,
    2,
    nullptr,
    clean,
    {report_naming<1, 1>,
     [](const cli::arguments& args) { return escaped(input_name(args.operands[0])); }},
};
