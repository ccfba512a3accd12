// What the command needs from the operating system beyond the standard library. Nothing else in
// the command knows which platform it runs on.
#ifndef SPLITTER_PLATFORM_H
#define SPLITTER_PLATFORM_H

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

#endif  // SPLITTER_PLATFORM_H
