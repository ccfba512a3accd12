// pfh: list, verify, repair, create and clean PFH headers and extract bodies from the console.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <pfh/pfh.h>
#include "cli.h"
#include "commands.h"
#include "platform.h"
#include "progress.h"

namespace {

const cli::command_spec* const kCommands[] = {&kListCommand, &kVerifyCommand, &kFixCommand,
                                              &kNewCommand,  &kCleanCommand,  &kExtractCommand,
                                              &kIndexCommand};

std::string overview() {
  std::string out =
      "Usage: pfh COMMAND [OPTIONS] [FILE...]\n"
      "\n"
      "Lists, verifies, repairs, creates and cleans PFH file headers, makes directory files and\n"
      "extracts bodies.\n"
      "\n"
      "Commands:\n";
  for (const cli::command_spec* c : kCommands) {
    std::string left = "  " + std::string(c->name);
    left.resize(10, ' ');
    out += left + c->summary + "\n";
  }
  out +=
      "\n"
      "Options:\n"
      "  --help    show this help and exit\n"
      "  --version show the version and exit\n"
      "\n"
      "'pfh COMMAND --help' shows the options of a command.\n"
      "Exit status: 0 on success, 1 when an operation failed, 2 for a usage error.\n";
  return out;
}

// Runs the command that the arguments name; `name` is set to it once it is known.
int run(int argc, char** argv, const char*& name) {
  if (argc < 2) {
    std::fputs(overview().c_str(), stderr);
    return cli::kUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    print(overview());
    return cli::kSuccess;
  }
  if (first == "--version") {
    print("pfh " + std::string(pfh_version_string()) + "\n");
    return cli::kSuccess;
  }
  for (const cli::command_spec* c : kCommands) {
    if (first != c->name) continue;
    name = c->name;
    std::string error;
    const auto args = cli::parse(*c, std::span<char* const>(argv + 2, argv + argc), error);
    if (!args) {
      report_error(c->name, error + "\nTry 'pfh " + c->name + " --help'.");
      return cli::kUsage;
    }
    if (args->has("help")) {
      print(cli::help(*c));
      return cli::kSuccess;
    }
    if (args->has("progress")) progress_ask();
    return run_command(*c, *args);
  }
  std::fprintf(stderr, "pfh: unknown command '%s'\nTry 'pfh --help'.\n", escaped(first).c_str());
  return cli::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  platform_init();
  platform_open_missing_standard_streams();
  const char* name = nullptr;
  int status = cli::kFailure;
  try {
    status = run(argc, argv, name);
  } catch (const std::bad_alloc&) {
    // Only before a command has a file to name: each names its own.
    std::fprintf(stderr, "pfh%s%s: %s\n", name != nullptr ? " " : "", name != nullptr ? name : "",
                 kNoMemory);
  }
  // Whatever the command printed is its result: output that did not arrive is a failure.
  const std::string why = finish_output();
  if (why.empty()) return status;
  // A reader that closed the pipe took what it wanted: the command ends quietly, as SIGPIPE ends
  // it where that is not ignored.
  if (output_error() == EPIPE) return status == cli::kSuccess ? cli::kFailure : status;
  std::fprintf(stderr, "pfh%s%s: standard output: %s\n", name != nullptr ? " " : "",
               name != nullptr ? name : "", why.c_str());
  return status == cli::kSuccess ? cli::kFailure : status;
}
