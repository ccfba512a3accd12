// pfh clean's rule: of a damaged directory file, the headers header_splitter will copy, back to
// back, and nothing else.
#ifndef PFH_CORE_CLEAN_H
#define PFH_CORE_CLEAN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <pfh/pfh.hpp>
#include "header_file.h"

struct clean_tally {
  std::size_t written = 0;
  std::uint64_t dropped = 0;
  std::size_t long_dropped = 0;  // headers, counted among the dropped bytes too
};

// Copies the headers that the searching `reader` finds to `out`, byte for byte, keeping a long
// one only when header_splitter would copy it. False when reading failed (`why` then names
// `in_name`, as messages show it) or `out` did (`why` left empty).
bool clean_headers(pfh_directory* reader, const byte_sink& out, const std::string& in_name,
                   clean_tally& t, std::string& why);

#endif  // PFH_CORE_CLEAN_H
