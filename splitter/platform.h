// What the command needs from the operating system beyond the standard library. Nothing else in
// the command knows which platform it runs on.
#ifndef SPLITTER_PLATFORM_H
#define SPLITTER_PLATFORM_H

#include <cstdio>

// Prepares the process: writes that run into a file size limit fail with an error that the
// command reports, instead of ending the process.
void platform_init();

// One keystroke from standard input. At a terminal the key is taken without echo and without
// waiting for Enter, and the terminal's settings are restored afterwards, also when a signal ends
// the program while it waits. When standard input is not a terminal its first byte is the key.
// Returns the byte (0 to 255), or -1 when standard input ended before any byte.
int platform_read_key();

// Whether a directory entry of this name exists, whatever it is (a file that cannot be read, a
// link to nowhere): true also when that cannot be told. Allocates nothing.
bool platform_name_taken(const char* name);

// A new, empty file of this name, open for writing in binary mode; null when the name is taken by
// anything, a link to nowhere included (errno is EEXIST then), or the file cannot be made. Never
// writes through an existing name.
std::FILE* platform_create_new(const char* name);

// Removes the directory entry of this name, if any (not what a link points to, nor the file's
// other names), and creates a new file in its place as platform_create_new does. Null when the
// name cannot be removed (a directory, say) or the file cannot be made, and when the name is the
// only one left of the file open as `keep` (the input, reached through a link): removing it would
// lose that file's bytes.
std::FILE* platform_replace(const char* name, std::FILE* keep);

#endif  // SPLITTER_PLATFORM_H
