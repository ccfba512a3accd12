// What pfh needs from the operating system beyond the standard library. Nothing else in the
// command knows which platform it runs on.
#ifndef PFHTOOL_PLATFORM_H
#define PFHTOOL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Prepares the process: a write that runs into a file size limit fails with an error that the
// command reports and cleans up after, instead of ending the process.
void platform_init();

// Whether `path` names something that is known not to be a regular file (a pipe, a device, a
// folder), told without opening it: opening a pipe that has no writer would wait forever. False
// when it cannot be looked at; opening it then gives the reason.
bool platform_known_not_regular(const char* path);

// Whether `path` names the very file that `f` is open on, however it is reached (another name, a
// hard or symbolic link): the same device and file number. False when `path` names nothing.
bool platform_same_file(std::FILE* f, const char* path);

// Whether two open streams are on the very same file.
bool platform_same_streams(std::FILE* a, std::FILE* b);

// Makes `f` (standard input or output) pass bytes as they are, without the line-end and
// end-of-file translation that some systems apply to text streams. False when that cannot be done.
bool platform_binary_mode(std::FILE* f);

// What an output's name stands for, told without opening anything there.
enum class output_name {
  free,         // nothing has the name
  replaceable,  // a regular file, or a symbolic link to one or to nothing
  other,        // a folder, a device, a pipe, a socket, or a link to one of them
  unknown,      // cannot be told; errno says why
};
output_name platform_output_name(const char* path);

// A new, empty file named after `pattern`, whose last six characters, XXXXXX, are replaced by
// those that made the name free; open for reading and writing in binary mode, readable and
// writable by its owner only. Null with errno set when no such file can be made. On Windows the
// file may be removed while it is open.
std::FILE* platform_create_temporary(char* pattern);

// Gives the file open as `f` the access rights, and where the process may the owner and group,
// of the regular file that `replaced` names once links are followed; when `replaced` is null or
// names no regular file, the rights a new file gets under the umask. False with errno set when
// the rights cannot be given.
bool platform_take_attributes(std::FILE* f, const char* replaced);

// Gives the closed file `temporary` the name `path`. With `replace`, whatever file or link has
// that name is replaced; otherwise nothing is, and errno is EEXIST when the name is taken.
bool platform_publish(const char* temporary, const char* path, bool replace);

// Whether the open stream is a regular file. Asked of the file itself, as the name may have come
// to mean another file since it was looked at.
bool platform_is_regular(std::FILE* f);

// Whether the open stream is a terminal.
bool platform_is_terminal(std::FILE* f);

// What a name or an open stream reads from, for the commands that also read pipes.
enum class file_kind { regular, pipe, other, unknown };

// The kind of what `path` names, told without opening it; unknown when it cannot be looked at.
file_kind platform_path_kind(const char* path);

// The kind of the open stream, and for a regular file its size in `*size` (when not null).
file_kind platform_stream_kind(std::FILE* f, std::uint64_t* size = nullptr);

// Reads from the stream's file what has arrived, up to `size` bytes, waiting only while nothing
// has: a pipe's bytes are handed on as they come. The count, 0 at the end, or -1 with errno set.
// For a stream nothing has been read from through the C library, whose buffer it passes by.
std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size);

#endif  // PFHTOOL_PLATFORM_H
