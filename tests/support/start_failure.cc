// A program for the tests of run_program: counts its starts in the file "starts" of its working
// folder and at its Nth start does what its Nth argument says (the last one repeats): "silent"
// ends as a process that never started, with no output; "talk" says something first; "fail"
// ends with status 1 and no output; "run" prints "ran N" and ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int starts = 0;
  if (std::FILE* f = std::fopen("starts", "r")) {
    if (std::fscanf(f, "%d", &starts) != 1) starts = 0;
    std::fclose(f);
  }
  ++starts;
  if (std::FILE* f = std::fopen("starts", "w")) {
    std::fprintf(f, "%d\n", starts);
    std::fclose(f);
  }
  const char* step = argv[starts < argc ? starts : argc - 1];
  // The status of a process whose DLLs were not found.
  const int never_started = static_cast<int>(0xC0000135u);
  if (std::strcmp(step, "silent") == 0) std::exit(never_started);
  if (std::strcmp(step, "talk") == 0) {
    std::printf("started\n");
    std::fflush(stdout);
    std::exit(never_started);
  }
  if (std::strcmp(step, "fail") == 0) return 1;
  std::printf("ran %d\n", starts);
  return 0;
}
