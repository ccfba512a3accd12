// pfh: list, verify, repair and create PFH headers from the console.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cli.h"
#include "commands.h"

#ifndef PFH_VERSION
#define PFH_VERSION "unknown"
#endif

namespace {

const cli::command_spec* const kCommands[] = {&kListCommand, &kVerifyCommand, &kFixCommand,
                                              &kNewCommand};

std::string overview() {
  std::string out =
      "Usage: pfh COMMAND [OPTIONS] [FILE...]\n"
      "\n"
      "Lists, verifies, repairs and creates PFH file headers.\n"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(overview().c_str(), stderr);
    return cli::kUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(overview().c_str(), stdout);
    return cli::kSuccess;
  }
  if (first == "--version") {
    std::printf("pfh %s\n", PFH_VERSION);
    return cli::kSuccess;
  }
  for (const cli::command_spec* c : kCommands) {
    if (first != c->name) continue;
    std::string error;
    const auto args = cli::parse(*c, std::span<char* const>(argv + 2, argv + argc), error);
    if (!args) {
      report_error(c->name, error + "\nTry 'pfh " + c->name + " --help'.");
      return cli::kUsage;
    }
    if (args->has("help")) {
      std::fputs(cli::help(*c).c_str(), stdout);
      return cli::kSuccess;
    }
    return c->run(*args);
  }
  std::fprintf(stderr, "pfh: unknown command '%s'\nTry 'pfh --help'.\n", first.c_str());
  return cli::kUsage;
}
