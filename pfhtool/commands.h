// The subcommands of pfh and the small helpers they share.
#ifndef PFHTOOL_COMMANDS_H
#define PFHTOOL_COMMANDS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "cli.h"
#include "header_file.h"
#include "text.h"
#include "unique_file.h"

extern const cli::command_spec kListCommand;
extern const cli::command_spec kFixCommand;
extern const cli::command_spec kVerifyCommand;
extern const cli::command_spec kNewCommand;
extern const cli::command_spec kCleanCommand;
extern const cli::command_spec kExtractCommand;
extern const cli::command_spec kIndexCommand;

// "pfh COMMAND: message" on standard error.
void report_error(const char* command, const std::string& message);

// The same for a note or a warning, which --quiet silences; errors are always shown.
void report_note(const char* command, const std::string& message);

// How a subcommand that handles one file reports it with --format json: one object, on standard
// output, or on standard error when the subcommand's data goes to standard output.
struct json_report {
  bool on = false;
  std::string_view file;  // the file the objects name, as given
  bool to_stderr = false;

  // Writes the object's line where it goes; nothing without --format json.
  void put(const std::string& line) const;
  // "pfh COMMAND: message" on standard error, and with --format json the file's error object:
  // {"type":"error","file":F,"error":message}. Gives cli::kFailure.
  int failure(const char* command, const std::string& message) const;
};

// Runs the subcommand on its parsed arguments, its --format and a lack of memory handled as its
// row of the table says.
int run_command(const cli::command_spec& command, const cli::arguments& args);

// The report of a subcommand whose objects name the operand `File` (from the end when
// negative), on standard error when the operand `Data` (likewise), where the data goes, is '-'.
template <int File, int Data>
json_report report_naming(const cli::arguments& args, bool json) {
  const auto at = [&args](int i) -> const std::string& {
    return args.operands[i >= 0 ? static_cast<std::size_t>(i) : args.operands.size() + i];
  };
  return {json, at(File), at(Data) == "-"};
}

// The reason given for a file that could not be handled for want of memory.
inline constexpr char kNoMemory[] = "not enough memory";

// Gives `work()`; when memory runs out within it (std::bad_alloc, which the commands also throw
// where the library tells of a lack of memory), gives `failed()` instead, which reports kNoMemory
// as the command reports its other failures of that file.
template <class Work, class Failed>
auto unless_out_of_memory(Work&& work, Failed&& failed) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return failed();
  }
}

// How messages name an input operand: "standard input" for "-", else the operand (unescaped).
std::string input_name(const std::string& operand);

// "pfh COMMAND: FILE: not enough memory" on standard error, `shown` being FILE as the command's
// messages show it. Gives cli::kFailure.
int report_no_memory(const char* command, const std::string& shown);

// `fill`, for write_output(), with a lack of memory as one of its failures, so that what it wrote
// is removed: `why` then becomes "FILE: not enough memory", with `shown` as FILE. That message is
// made before anything is written, as no memory may be left to make it later.
template <class Fill>
auto failing_without_memory(const std::string& shown, Fill&& fill) {
  return [fill = std::forward<Fill>(fill), message = shown + ": " + kNoMemory](
             std::FILE* out, std::string& why) mutable {
    try {
      return fill(out, why);
    } catch (const std::bad_alloc&) {
      why.swap(message);
      return false;
    }
  };
}

// Writes `text` to standard output. False once any write there has failed, so that a long
// result can stop early; the first failure's reason is kept for finish_output().
bool print(std::string_view text);
// print for a large block: what stdout holds goes first, then the block in one write of its own,
// not copied into stdout's buffer.
bool print_block(std::string_view text);

// Hands what was printed on at once, as before a read that may wait. False once any write to
// standard output has failed, as print().
bool flush_output();

// Flushes standard output: empty when all that was printed got there, else the reason.
std::string finish_output();

// The errno of standard output's first failure; 0 while none failed.
int output_error();

// A command's report of what it did: on standard output, or on standard error when its data
// went there. False when it could not be written.
bool print_report(const std::string& text, bool data_on_standard_output);

// Writes the bytes of a command's data to `out`; to standard output through print(), whose
// failure main() names. False when the write failed.
bool write_data(std::FILE* out, const void* bytes, std::size_t size);

// write_data() to `out`, as the core's readers hand their bytes on.
byte_sink data_sink(std::FILE* out);

// Copies the rest of `in` to `out` through write_data(), as the core's copy_rest.
copied copy_rest(std::FILE* in, std::FILE* out, std::uint64_t* count = nullptr);

// An operand that is read once, from its start to its end: a regular file, a pipe or a FIFO.
struct streamed_input {
  std::FILE* stream = nullptr;
  unique_file owned;
  bool regular = false;
  // Of a regular file: where the input starts in it, and its bytes from there to the end.
  std::uint64_t start = 0;
  std::uint64_t size = 0;

  // Whether the input is a whole file, read from its start: checks that count from a file's start
  // take the rest of one read partly before as a pipe of those bytes would give it.
  bool whole_file() const { return regular && start == 0; }
};

// The bytes of a regular file of `size` bytes from where `f` stands to its end: standard input
// may stand further on in its file, where something read part of it before.
std::uint64_t bytes_from_here(std::FILE* f, std::uint64_t size);

// Opens `path` ('-' for standard input) as a streamed_input: empty on success, else why not. A
// device or a folder, which would be read forever or not at all, "cannot be VERBED: not a regular
// file or a pipe", and is left unopened where that can be told beforehand. The input is the bytes
// from where the stream stands.
std::string open_streamed(const std::string& path, const char* verbed, streamed_input& in);

#endif  // PFHTOOL_COMMANDS_H
