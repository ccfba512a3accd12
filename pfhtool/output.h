// Writing a command's output file so that a failure never costs the user a file: an existing
// file is replaced only once its successor is complete, and nothing half-written stays behind.
#ifndef PFHTOOL_OUTPUT_H
#define PFHTOOL_OUTPUT_H

#include <cstdio>
#include <functional>
#include <string>

// Writes the file `path`. `fill` gets a new, empty stream open for reading and writing, with a
// large buffer, writes the whole content to it and returns false with `why` set (naming the file
// it concerns) when it cannot. An existing file is refused unless `replace` is true; it is then
// replaced by renaming over it a file written beside it, created exclusively, and keeps its
// access rights. On failure `why` is a message naming the file, and whatever was written is gone.
bool write_output(const std::string& path, bool replace,
                  const std::function<bool(std::FILE*, std::string& why)>& fill, std::string& why);

#endif  // PFHTOOL_OUTPUT_H
