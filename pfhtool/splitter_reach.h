// Which headers header_splitter copies from a file of headers back to back: the rule that the
// commands writing such files follow, so that every header they write is copied.
#ifndef PFHTOOL_SPLITTER_REACH_H
#define PFHTOOL_SPLITTER_REACH_H

#include <cstddef>

#include <pfh/pfh.h>

// header_splitter copies a header of at most 32512 bytes wherever it lies, and a longer one only
// when its input ends within 32767 bytes of the header's start.
inline constexpr std::size_t kSplitterLongest = 32512;
inline constexpr std::size_t kSplitterReach = PFH_MAX_HEADER_SIZE;

// Fed the headers of a file from its last back, tells which ones to keep: a long one only when it
// and every header kept after it total at most kSplitterReach bytes.
class splitter_reach {
 public:
  // Whether a header of `length` bytes, before those given so far, is kept.
  bool keeps(std::size_t length) {
    if (length > kSplitterLongest && length + kept_after_ > kSplitterReach) return false;
    kept_after_ += length;
    return true;
  }

 private:
  std::size_t kept_after_ = 0;
};

#endif  // PFHTOOL_SPLITTER_REACH_H
