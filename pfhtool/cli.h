// Argument handling for the pfh command: each subcommand is a row of a table that names its
// options, its operands and the function that runs it.
#ifndef PFHTOOL_CLI_H
#define PFHTOOL_CLI_H

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct json_report;

namespace cli {

struct arguments;

// How the subcommands that report with --format are run, so that the format and a lack of
// memory are handled once, by run_command(): the report that names the file and sends the JSON
// where it goes, and the file a lack of memory is told of, as messages show it (none for a
// subcommand that tells it of each file itself).
struct reporting {
  json_report (*report)(const arguments& args, bool json);
  std::string (*out_of_memory)(const arguments& args);
};

struct option_spec {
  const char* name;        // without the leading "--"; a flag of one letter takes one "-"
  const char* value_name;  // shown in the help; nullptr for an option that takes no value
  const char* help;
};

// The options and operands of one invocation, after parsing.
struct arguments {
  std::map<std::string, std::string> values;  // option name to value ("" for a flag)
  std::vector<std::string> operands;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> value(const std::string& name) const;
};

struct command_spec {
  const char* name;
  const char* operands;  // for the usage line, e.g. "FILE..."
  const char* summary;   // one line for the overview
  const char* details;   // the rest of the command's help
  std::span<const option_spec> options;
  std::size_t min_operands;
  std::size_t max_operands;
  // Either `run`, or `work` with the report run_command() makes as `reporting` says.
  int (*run)(const arguments&);
  int (*work)(const arguments&, const json_report&) = nullptr;
  reporting reports = {};
};

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

// Parses `args` (the words after the command's name) against the command's options. "--" ends
// the options; "--name=value" and "--name value" both give a value; -h is --help. Returns the
// arguments, or nullopt with `error` set.
std::optional<arguments> parse(const command_spec& command, std::span<char* const> args,
                               std::string& error);

// The output format that --format names: false for 'text' (the default), true for 'json';
// nullopt with `error` set for any other value.
std::optional<bool> json_format(const arguments& args, std::string& error);

// The command's help text: usage line, details and options.
std::string help(const command_spec& command);

}  // namespace cli

#endif  // PFHTOOL_CLI_H
