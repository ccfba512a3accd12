// A stream that closes itself when dropped. Where the close's result matters, the stream is
// released and closed by hand.
#ifndef PLATFORM_UNIQUE_FILE_H
#define PLATFORM_UNIQUE_FILE_H

#include <cstdio>
#include <memory>

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

#endif  // PLATFORM_UNIQUE_FILE_H
