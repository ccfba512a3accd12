// What pfh list finds in a directory file, for the subcommands that check one too.
#ifndef PFHTOOL_LIST_H
#define PFHTOOL_LIST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "commands.h"

// How header_splitter would copy the same bytes: which of the listed headers it copies as they
// are, and how many blocks it would copy as headers that start inside them.
struct splitter_view {
  bool known = false;
  std::string why_unknown;
  std::size_t copied = 0;
  std::size_t others = 0;
  unsigned pieces = 0;  // the pieces it would make
};

// The count of a directory file, made in the one pass that lists it.
struct directory_count {
  bool one_file = false;  // its leading header describes it: one header and its body
  std::size_t headers = 0;
  std::size_t long_headers = 0;  // longer than the splitter copies wherever they lie
  std::uint64_t skipped_bytes = 0;
  splitter_view splitter;

  // Every byte belongs to a header, and header_splitter copies each as it is.
  bool all_copied() const {
    return skipped_bytes == 0 && splitter.known && splitter.copied == headers &&
           splitter.others == 0;
  }
};

// Is shown every block of the input as it is read, in order.
using input_tap = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

// Reads `in` once as pfh list does, counting what it would list. Empty on success, else why not.
std::string count_directory(const streamed_input& in, directory_count& out,
                            const input_tap& tap = nullptr);

// `path` as the operand of the 'pfh clean' that a summary suggests: quoted for the shell, and
// after "--" where it would be read as an option.
std::string clean_operand(const std::string& path);

// The summary that ends pfh list's listing of a directory file: "152 headers, 8 bytes skipped",
// and what header_splitter would make of them, a line each; `clean_in` is the file as the
// suggestion to clean it names it.
std::string directory_summary(const directory_count& count, const std::string& clean_in);

#endif  // PFHTOOL_LIST_H
