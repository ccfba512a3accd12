// What the command needs from the operating system beyond the standard library. Nothing else in
// the command knows which platform it runs on.
#ifndef SPLITTER_PLATFORM_H
#define SPLITTER_PLATFORM_H

#include <cstdint>
#include <cstdio>

// Prepares the process: writes that run into a file size limit fail with an error that the
// command reports, instead of ending the process.
void platform_init();

// One keystroke from standard input. At a terminal the key is taken without echo and without
// waiting for Enter, and the terminal's settings are restored afterwards, also when a signal ends
// the program while it waits. A key that sends several bytes (an arrow key, a function key, a
// letter in UTF-8) is answered by its first; the rest, and whatever else arrives within about
// 50 ms, is discarded so that it does not reach the next program that reads the terminal. When
// standard input is not a terminal its first byte is the key and nothing more is read. Returns
// the byte (0 to 255), or -1 when standard input ended before any byte.
int platform_read_key();

// Whether a directory entry of this name exists, whatever it is (a file that cannot be read, a
// link to nowhere): true also when that cannot be told. Allocates nothing.
bool platform_name_taken(const char* name);

// What a name offers as input, told without opening it: a FIFO would wait for a writer, a device
// may never end.
enum class platform_input {
  missing,        // nothing has the name, not even a link to nowhere
  readable_file,  // a regular file once links are followed, which this process may read
  unusable,       // anything else, or what cannot be told
};
platform_input platform_look_at_input(const char* name);

// The file of this name open for reading in binary mode; null when it cannot be opened or is no
// regular file by then. Never waits for a FIFO's writer.
std::FILE* platform_open_input(const char* name);

// Cuts the file open as the unbuffered stream `file` back to its first `length` bytes; false when
// it cannot.
bool platform_truncate(std::FILE* file, std::uint64_t length);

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
