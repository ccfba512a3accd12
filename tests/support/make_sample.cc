// Writes a sample directory file of generated headers, for trying the commands out.
// Usage: pfh_make_sample FILE [COUNT]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: pfh_make_sample FILE [COUNT]\n", stderr);
    return 2;
  }
  const unsigned long count = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 300;
  try {
    fixtures::write_file(argv[1], fixtures::sample_directory(static_cast<std::uint32_t>(count)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pfh_make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
