// Writes a sample directory file of generated headers, for trying the commands out.
// Usage: pfh_make_sample FILE [COUNT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const char kUsage[] =
    "Usage: pfh_make_sample FILE [COUNT]\n"
    "Writes COUNT (default 300) generated directory entries back to back into FILE, as in a\n"
    "PFHDIR.PFH. '--' before FILE lets its name start with '-'.\n";

// Returns 2 for main to pass on, which sets a wrong call apart from the 1 of a failed write.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "pfh_make_sample: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // After "--" each word is an operand: "-- -x 5" writes 5 entries into a file named "-x".
    if (options_done || word.empty() || word[0] != '-') {
      operands.push_back(word);
    } else if (word == "--") {
      options_done = true;
    } else if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      // Output may still be buffered, so only the flush shows whether the text could be written.
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else {
      // Taken as a file name, a mistyped option would leave a file of that name behind.
      return usage_error("unknown option '" + word + "'");
    }
  }
  if (operands.empty() || operands.size() > 2) return usage_error("expected FILE [COUNT]");
  unsigned long count = 300;
  if (operands.size() == 2) {
    const std::string& n = operands[1];
    char* end = nullptr;
    count = std::strtoul(n.c_str(), &end, 10);
    // strtoul alone would also take " 12" or "+5"; the search for other characters than digits
    // refuses them. A COUNT of 0 passes and gives an empty file.
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        count > 0xFFFFFFFFul)
      return usage_error("COUNT must be a number, not '" + n + "'");
  }
  // The entries are built in memory before write_file() opens FILE, so running out of memory there
  // leaves an existing file as it was.
  try {
    fixtures::write_file(operands[0],
                         fixtures::sample_directory(static_cast<std::uint32_t>(count)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pfh_make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
