/*
 * Runs subcommands and carries their messages, results and data to the right stream. Two variables
 * are shared: the quiet flag, which run_command() sets before the command starts, and the errno of
 * standard output's first failure. Once that errno is set, print(), print_block() and
 * flush_output() refuse further work, and finish_output() turns it into the reason given at the
 * end. Data for standard output goes through print() so that its failures are recorded there,
 * while other streams are written directly. Inputs are opened here too, with their kind and
 * remaining size worked out.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "commands.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

// errno of the first failed write to standard output; 0 while none failed.
int g_output_error = 0;

// --quiet was given: notes and warnings are not shown.
bool g_quiet = false;

}  // namespace

void report_error(const char* command, const std::string& message) {
  progress_put_line(command, message);
}

void report_note(const char* command, const std::string& message) {
  if (!g_quiet) progress_put_line(command, message);
}

void json_report::put(const std::string& line) const {
  if (on) print_report(line, to_stderr);
}

// The plain message goes out with or without JSON. The fixed return value lets a command end with
// `return report.failure(...)`.
int json_report::failure(const char* command, const std::string& message) const {
  report_error(command, message);
  put(json_error(file, message));
  return cli::kFailure;
}

int run_command(const cli::command_spec& command, const cli::arguments& args) {
  g_quiet = args.has("quiet");
  // A command with `run` gets neither its --format nor a lack of memory handled here.
  if (command.work == nullptr) return command.run(args);
  std::string format_error;
  const auto json = cli::json_format(args, format_error);
  // This tests whether a value is present, not the value: 'text' gives an optional holding false,
  // which passes.
  if (!json) {
    report_error(command.name,
                 format_error + "\nTry 'pfh " + std::string(command.name) + " --help'.");
    return cli::kUsage;
  }
  // The report may hold a view into the operands, as report_naming() makes it, so `args` must
  // outlive it.
  const json_report report = command.reports.report != nullptr ? command.reports.report(args, *json)
                                                               : json_report{*json, {}, false};
  // Without a name to report, std::bad_alloc passes on to the caller.
  if (command.reports.out_of_memory == nullptr) return command.work(args, report);
  return unless_out_of_memory(
      [&] { return command.work(args, report); },
      [&] {
        // By now the stack of `work` has been unwound, so the memory its locals held is free for
        // building this message.
        return report.failure(command.name, command.reports.out_of_memory(args) + ": " + kNoMemory);
      });
}

std::string input_name(const std::string& operand) {
  return operand == "-" ? "standard input" : operand;
}

int report_no_memory(const char* command, const std::string& shown) {
  report_error(command, shown + ": " + kNoMemory);
  return cli::kFailure;
}

// The first failure is final: later calls return false without writing, so its errno is not
// replaced. Empty text counts as written.
bool print(std::string_view text) {
  if (g_output_error != 0) return false;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
  g_output_error = platform_write_error(stdout);
  return false;
}

// This write bypasses stdout's buffer, so the flush must come first or earlier text would appear
// after the block.
bool print_block(std::string_view text) {
  if (!flush_output()) return false;
  if (platform_write_past_buffer(stdout, text.data(), text.size())) return true;
  g_output_error = platform_write_error(stdout);
  return false;
}

bool flush_output() {
  if (g_output_error != 0) return false;
  if (std::fflush(stdout) == 0) return true;
  g_output_error = platform_write_error(stdout);
  return false;
}

std::string finish_output() {
  // A failed write may already have dropped what was buffered, so its reason is the one kept.
  if (std::fflush(stdout) != 0 && g_output_error == 0)
    g_output_error = platform_write_error(stdout);
  // The stream can carry an error that no call here recorded, even when the last flush succeeds.
  // The cause is then unknown, so EIO stands in for it.
  if (g_output_error == 0 && std::ferror(stdout)) g_output_error = EIO;
  return g_output_error == 0 ? std::string() : std::strerror(g_output_error);
}

int output_error() {
  return g_output_error;
}

// A failure on standard error is only returned; it does not touch standard output's recorded
// errno.
bool print_report(const std::string& text, bool data_on_standard_output) {
  if (!data_on_standard_output) return print(text);
  return std::fputs(text.c_str(), stderr) >= 0;
}

// For a stream other than stdout, true means only that stdio took the bytes; a later flush or
// close can still fail.
bool write_data(std::FILE* out, const void* bytes, std::size_t size) {
  if (out == stdout) return print(std::string_view(static_cast<const char*>(bytes), size));
  return std::fwrite(bytes, 1, size, out) == size;
}

// The sink keeps the bare pointer, so `out` must stay open while the sink is in use.
byte_sink data_sink(std::FILE* out) {
  return
      [out](const std::uint8_t* bytes, std::size_t size) { return write_data(out, bytes, size); };
}

copied copy_rest(std::FILE* in, std::FILE* out, std::uint64_t* count) {
  return copy_rest(in, data_sink(out), count);
}

std::uint64_t bytes_from_here(std::FILE* f, std::uint64_t size) {
  const std::int64_t at = platform_file_position(f);
  // With 100 bytes and the stream at 30, this gives 70. At 120, past the end, min() makes it 0
  // instead of letting the unsigned subtraction wrap. An unknown (negative) position counts as the
  // start.
  return at > 0 ? size - std::min(size, static_cast<std::uint64_t>(at)) : size;
}

std::string open_streamed(const std::string& path, const char* verbed, streamed_input& in) {
  const std::string refused = std::string("cannot be ") + verbed + ": not a regular file or a pipe";
  if (path == "-") {
    if (!platform_binary_mode(stdin)) return "cannot read it as bytes";
    // Standard input is borrowed: `owned` stays empty for it.
    in.stream = stdin;
  } else {
    // Looked at before opening, so that a device is never opened.
    if (platform_path_kind(path.c_str()) == file_kind::other) return refused;
    in.owned.reset(platform_open_read(path.c_str()));
    if (!in.owned) return "cannot open it: " + last_error();
    in.stream = in.owned.get();
  }
  // The open stream is checked as well, since standard input has no path to look at and a path may
  // name something else by the time it is opened.
  switch (platform_stream_kind(in.stream, &in.size)) {
    case file_kind::regular: {
      in.regular = true;
      const std::uint64_t whole = in.size;
      // For a 100-byte file already read up to 30, size becomes 70 and start 30, so whole_file()
      // is false.
      in.size = bytes_from_here(in.stream, whole);
      in.start = whole - in.size;
      return "";
    }
    case file_kind::other:
      return refused;
    case file_kind::pipe:
    case file_kind::unknown:
      // Such input has no length known beforehand, and an unknown kind is accepted on the same
      // terms as a pipe.
      in.size = 0;
      return "";
  }
  return "";
}
