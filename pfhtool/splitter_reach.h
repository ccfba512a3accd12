// Which headers header_splitter copies from a file of headers back to back: the rule that the
// commands writing such files follow, so that every header they write is copied.
#ifndef PFHTOOL_SPLITTER_REACH_H
#define PFHTOOL_SPLITTER_REACH_H

#include <cstddef>

#include <pfh/pfh.h>

inline constexpr std::size_t kSplitterLongest = PFH_SPLITTER_LONGEST;
inline constexpr std::size_t kSplitterReach = PFH_MAX_HEADER_SIZE;

// Fed the headers of a file from its last back, tells which ones to keep (pfh_splitter_keeps).
class splitter_reach {
 public:
  // Whether a header of `length` bytes, before those given so far, is kept.
  bool keeps(std::size_t length) { return pfh_splitter_keeps(&reach_, length) != 0; }

 private:
  pfh_splitter_reach reach_{};
};

#endif  // PFHTOOL_SPLITTER_REACH_H
