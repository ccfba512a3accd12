// The subcommands of pfh and the small helpers they share.
#ifndef PFHTOOL_COMMANDS_H
#define PFHTOOL_COMMANDS_H

#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"

extern const cli::command_spec kListCommand;
extern const cli::command_spec kFixCommand;
extern const cli::command_spec kVerifyCommand;
extern const cli::command_spec kNewCommand;

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// "pfh COMMAND: message" on standard error.
void report_error(const char* command, const std::string& message);

// The reason of the last failed library call, as the C library words it.
std::string last_error();

#endif  // PFHTOOL_COMMANDS_H
