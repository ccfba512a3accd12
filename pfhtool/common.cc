#include <cerrno>
#include <cstring>

#include "commands.h"

void report_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "pfh %s: %s\n", command, message.c_str());
}

std::string last_error() {
  return std::strerror(errno);
}
