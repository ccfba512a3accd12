// The copy of PFHDIR.PFH into numbered piece files, apart from the console dialogue.
#ifndef SPLITTER_SPLITTER_H
#define SPLITTER_SPLITTER_H

#include <cstdio>

#include <pfh/pfh.hpp>

using pfh::piece_tally;
using pfh::split_limits;

inline constexpr const char* kDirectoryName = "PFHDIR.PFH";

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitDeclined = 2;
inline constexpr int kExitFailed = 5;
inline constexpr int kExitNoDirectory = 7;

// Writes the tens digit of `number` at place[0] and the units digit at place[1]; nothing when
// `place` is null.
void set_piece_number(int number, char* place);

// Writes `number` (0 to 9999) into the four digits of a piece name: the two at position 6 as
// set_piece_number does, the two at position 4 for the hundreds.
void set_piece_name(int number, char* name);

// Checks the files in the current directory and copies PFHDIR.PFH into pieces, printing every
// message to `out`. Returns the exit status.
int split_directory(std::FILE* out, const split_limits& limits = {});

#endif  // SPLITTER_SPLITTER_H
