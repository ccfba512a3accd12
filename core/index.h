// pfh index's rules: which files give which headers, what is left out and why, their order, and
// what header_splitter will make of them. Nothing is printed: what happens goes to core_events.
#ifndef PFH_CORE_INDEX_H
#define PFH_CORE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "events.h"
#include "order.h"

struct index_options {
  bool recursive = false;  // a folder's subfolders too
  sort_key sort = sort_key::file_order;
  bool reverse = false;
  bool unique = false;    // of one file number only the latest upload
  bool verified = false;  // each body read, and a file that disagrees with its header refused
  std::string out;        // the output's name, left out where found among the inputs
  std::FILE* out_file = nullptr;  // the output's temporary file, never an input
  bool out_exists = false;        // only then may an input be OUT: a look at it for each file
};

// The headers to write, in their order, and what the summary says of them.
struct index_plan {
  std::vector<std::span<const std::uint8_t>> headers;
  std::size_t files = 0;   // the files the headers come from
  std::size_t warned = 0;  // the files warned about
  std::uint64_t bytes = 0;
  int pieces = 0;         // that header_splitter makes of them, its last piece included
  bool too_many = false;  // header_splitter would stop with an error, every name used
};

class index_run {
 public:
  index_run(const index_options& options, core_events& events);
  ~index_run();
  index_run(const index_run&) = delete;
  index_run& operator=(const index_run&) = delete;

  // Takes a FILE or FOLDER operand; "-" reads a directory file from standard input.
  void take(const std::string& operand);
  // The files not indexed so far.
  std::size_t failures() const;
  // Settles repeated numbers, orders the headers and leaves out those header_splitter would not
  // copy. The headers' bytes live as long as the run.
  index_plan finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

#endif  // PFH_CORE_INDEX_H
