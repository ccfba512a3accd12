// header_splitter: copies the headers of PFHDIR.PFH into pieces of a little over 25000 bytes.
#include <cstdio>

#include "platform.h"
#include "splitter.h"

int main() {
  platform_init();
  std::fputs("PFHDIR.PFH File Splitter\n", stdout);
  std::fputs("Splits PFHDIR.PFH into a number of smaller files\n", stdout);
  std::fputs("OK to Continue? ", stdout);
  std::fflush(stdout);

  const int key = platform_read_key();
  if (key < 0) {  // standard input ended: no answer, so no consent
    std::fputs("\n", stdout);
    return kExitDeclined;
  }
  std::fputc(key, stdout);
  std::fputc('\n', stdout);
  if (key != 'Y' && key != 'y') return kExitDeclined;

  return split_directory(stdout);
}
