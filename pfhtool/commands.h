// The subcommands of pfh and the small helpers they share.
#ifndef PFHTOOL_COMMANDS_H
#define PFHTOOL_COMMANDS_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli.h"
#include "header_file.h"
#include "text.h"

extern const cli::command_spec kListCommand;
extern const cli::command_spec kFixCommand;
extern const cli::command_spec kVerifyCommand;
extern const cli::command_spec kNewCommand;
extern const cli::command_spec kCleanCommand;
extern const cli::command_spec kExtractCommand;

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// "pfh COMMAND: message" on standard error.
void report_error(const char* command, const std::string& message);

// The reason of the last failed library call, as the C library words it.
std::string last_error();

// Writes `text` to standard output. False once any write there has failed, so that a long
// result can stop early; the first failure's reason is kept for finish_output().
bool print(std::string_view text);

// Flushes standard output: empty when all that was printed got there, else the reason.
std::string finish_output();

// Opens `path` with `mode` only when it is a regular file: the commands seek in their files and
// take the position of the end as the size. Null with `not_regular` set for anything else (which
// is then left unopened where that can be told beforehand), or null with errno set when opening
// failed.
unique_file open_regular(const std::string& path, const char* mode, bool& not_regular);

#endif  // PFHTOOL_COMMANDS_H
