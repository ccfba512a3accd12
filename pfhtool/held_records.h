// Records of a listing held back in file order while what they are depends on bytes still to
// come, in bounded memory whatever their count: past a small amount they go to an unnamed
// temporary file.
#ifndef PFHTOOL_HELD_RECORDS_H
#define PFHTOOL_HELD_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pfh/pfh.h>
#include "unique_file.h"

class held_records {
 public:
  // Keeps a header or a skipped run, the header's bytes copied. Empty on success, else why not.
  std::string hold(const pfh_record& r);

  // Hands the held records to `take` in the order they were held, then holds none. False when
  // `take` returned false, or when they could not be read back, with `why` set to the reason.
  bool release(const std::function<bool(const pfh_record&)>& take, std::string& why);

 private:
  std::string spill();

  std::vector<std::uint8_t> memory_;  // the latest records, after those in spilled_
  unique_file spilled_;
};

#endif  // PFHTOOL_HELD_RECORDS_H
