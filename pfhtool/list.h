// What pfh list finds in a directory file, for the subcommands that check one too.
#ifndef PFHTOOL_LIST_H
#define PFHTOOL_LIST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "check.h"
#include "commands.h"
#include "shared_input.h"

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
