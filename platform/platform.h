// What the commands need from the operating system beyond the standard library. Nothing else in
// them knows which platform they run on.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Starting the process.

// Writes that run into a file size limit fail with an error that the command reports (and cleans
// up after), instead of ending the process.
void platform_init();

// A standard stream that the process was started without is opened on the null device, so that
// the next file opened does not take its number and receive what is printed. Ends the process
// with status 2 when that cannot be done.
void platform_open_missing_standard_streams();

// Whether the open stream is a terminal (standard error, where a line may be redrawn in place;
// standard input, which is then no data).
bool platform_is_terminal(std::FILE* f);

// One keystroke from standard input. At a terminal the key is taken without echo and without
// waiting for Enter, and the terminal's settings are restored afterwards, also when a signal ends
// the program while it waits. A key that sends several bytes (an arrow key, a function key, a
// letter in UTF-8) is answered by its first; the rest, and whatever else arrives within about
// 50 ms, is discarded so that it does not reach the next program that reads the terminal. When
// standard input is not a terminal its first byte is the key and nothing more is read. Returns
// the byte (0 to 255), or -1 when standard input ended before any byte.
int platform_read_key();

// Makes `f` (standard input or output) pass bytes as they are, without the line-end and
// end-of-file translation that some systems apply to text streams. False when that cannot be done.
bool platform_binary_mode(std::FILE* f);

// What a name or an open stream is.

// Whether a directory entry of this name exists, whatever it is (a file that cannot be read, a
// link to nowhere): true also when that cannot be told. Allocates nothing.
bool platform_name_taken(const char* name);

// What a name or an open stream reads from, for the commands that also read pipes.
enum class file_kind { regular, pipe, other, unknown };

// The kind of what `path` names once links are followed, told without opening it (opening a pipe
// that has no writer would wait forever); unknown when it cannot be looked at.
file_kind platform_path_kind(const char* path);

// The kind of the open stream, and for a regular file its size in `*size` (when not null). Asked
// of the file itself, as its name may have come to mean another file since it was looked at.
file_kind platform_stream_kind(std::FILE* f, std::uint64_t* size = nullptr);

// What a name offers as input, told without opening it: a FIFO would wait for a writer, a device
// may never end.
enum class platform_input {
  missing,        // nothing has the name, not even a link to nowhere
  readable_file,  // a regular file once links are followed, which this process may read
  unusable,       // anything else, or what cannot be told
};
platform_input platform_look_at_input(const char* name);

// What an output's name stands for, told without opening anything there.
enum class output_name {
  free,         // nothing has the name
  replaceable,  // a regular file, or a symbolic link to one or to nothing
  other,        // a folder, a device, a pipe, a socket, or a link to one of them
  unknown,      // cannot be told; errno says why
};
output_name platform_output_name(const char* path);

// Whether `path` names the very file that `f` is open on, however it is reached (another name, a
// hard or symbolic link): the same device and file number. False when `path` names nothing.
bool platform_same_file(std::FILE* f, const char* path);

// A regular file open without a stream (see platform_open_file): reading its start costs one
// call, and nothing is buffered twice.
struct platform_file {
  int descriptor = -1;     // -1 when none is open
  std::uint64_t size = 0;  // as the open file told it when it was opened
};

// Whether the file that `f` is open on, opened by the name `opened_name`, is what replacing the
// directory entry `path` would replace: `path` itself, a symbolic link not followed, is that file,
// and `opened_name` leads to `path` rather than to another hard link of it, which keeps the bytes;
// or `path` is a symbolic link and `opened_name` is that very link.
bool platform_same_entry(const platform_file& f, const char* opened_name, const char* path);

// Whether two open streams are on the very same file.
bool platform_same_streams(std::FILE* a, std::FILE* b);

// Reading and cutting.

// The file of this name open in binary mode for reading, or with `for_writing` for reading and
// writing, when it is a regular file once opened: what was opened is asked, as the name may have
// come to mean another file since it was looked at. Never waits: a FIFO put in its place is opened
// without waiting for a writer, found to be none and closed. Null with `*not_regular` set for what
// is no regular file, else null with errno set when opening failed.
std::FILE* platform_open_regular(const char* name, bool for_writing, bool* not_regular);

// The same for reading, where only whether it worked matters.
std::FILE* platform_open_input(const char* name);

// Opens `name` for reading as a binary stream, whatever it is (a FIFO waits for its writer): the
// opening of an input that may be a pipe. Null with errno set when it cannot be opened.
//
// Every opening here, platform_open_regular's too, lets others rename, replace and delete the
// file while it is open, as POSIX systems always do: a followed file can be replaced by a new one.
std::FILE* platform_open_read(const char* name);

// The errno of the write to `f` that just failed, as POSIX has it (EIO when the runtime set
// none): a write to a pipe whose reader has closed it is EPIPE, where the Windows runtime says
// EINVAL.
int platform_write_error(std::FILE* f);

// Writes the `size` bytes at `data` to `f`'s file straight, past the stream's buffer, which the
// caller has flushed: a large block goes out without being copied there first. False with errno
// set when a write fails, as platform_write_error tells it.
bool platform_write_past_buffer(std::FILE* f, const void* data, std::size_t size);

// platform_open_regular's opening without the stream: true with `*out` holding the file and its
// size, both from the one open; false as platform_open_regular's null. The file stays in a mode
// in which nothing waits; platform_file_read and platform_file_stream see to its reads.
bool platform_open_file(const char* name, bool for_writing, platform_file* out, bool* not_regular);

// Reads from the file's position up to `size` bytes, with one call where the system gives them
// at once: the count, 0 at the end, or -1 with errno set.
std::ptrdiff_t platform_file_read(platform_file& f, void* buffer, std::size_t size);

// A stream in binary mode on the file, for reading or, with `for_writing`, reading and writing;
// the stream owns it from now on (`f` is left closed) and reads and writes as on any file. Null
// with errno set, the file closed, when no stream can be had.
std::FILE* platform_file_stream(platform_file& f, bool for_writing);

// Closes the file, if open; its descriptor becomes -1.
void platform_file_close(platform_file& f);

// Reading a folder, and opening its files by their names in it: the folder's path is not walked
// again for each file.
struct platform_folder;

// What the folder tells of an entry without a look at the entry itself.
enum class entry_hint { unknown, regular, folder, link, other };

// The folder `path` open for reading its entries; null with `why` set, in the system's words,
// when it cannot be.
platform_folder* platform_folder_open(const char* path, std::string& why);
void platform_folder_close(platform_folder* f);

// The next entry's name (never "." or "..") and what the folder tells of it. False at the end, or
// with `why` set when the folder cannot be read on.
bool platform_folder_next(platform_folder* f, std::string& name, entry_hint& hint,
                          std::string& why);

// platform_open_file for the entry `name` of the folder, whose path is `path`.
bool platform_open_file_in(platform_folder* f, const char* name, const char* path,
                           platform_file* out, bool* not_regular);

// Reads from the stream's file what has arrived, up to `size` bytes, waiting only while nothing
// has: a pipe's bytes are handed on as they come. The count, 0 at the end, or -1 with errno set.
// For a stream nothing has been read from through the C library, whose buffer it passes by.
std::ptrdiff_t platform_read_some(std::FILE* f, void* buffer, std::size_t size);

// platform_read_some's one read, which a signal may cut short (-1 with errno EINTR): for a caller
// that looks at its signals between reads.
std::ptrdiff_t platform_read_once(std::FILE* f, void* buffer, std::size_t size);

// How far the system has read or written the file under `f`, whatever the stream holds in its
// buffer; -1 when that cannot be told (a pipe). May be asked from another thread while the stream
// is in use.
std::int64_t platform_file_position(std::FILE* f);

// Cuts the file open as the unbuffered stream `file` back to its first `length` bytes; false when
// it cannot.
bool platform_truncate(std::FILE* file, std::uint64_t length);

// Following files as they grow, for pfh list --follow.

// From now on SIGINT and SIGTERM (Ctrl+C or Ctrl+Break on Windows) only set what
// platform_stop_asked() tells, and a write to a closed pipe fails with EPIPE instead of ending the
// process, so that the listing ends with its summary.
void platform_stop_on_signals();
bool platform_stop_asked();

// What is waited on while files are followed: their changes, an asked stop and standard output
// closed by its reader.
struct platform_watch;

// A watch of nothing yet; null when none can be had, and then platform_wait polls.
platform_watch* platform_watch_open();
void platform_watch_close(platform_watch* w);

// Adds the file that `path` names (links followed) and the folder that holds the name, so that
// bytes appended, a truncation and a new file renamed onto the name all wake platform_wait.
// Adding a name again after it came to mean another file watches that one too.
void platform_watch_add(platform_watch* w, const char* path);

enum class platform_wake { changed, stop, output_closed, interrupted, woken };

// Waits until something watched may have changed (a short while at most where changes cannot be
// watched, or with a null watch), a stop is asked or standard output's reader is gone.
platform_wake platform_wait(platform_watch* w);

// For a caller with signal handlers of its own (the Python package): waits as platform_wait does
// for a change, and ends `interrupted` when a caught signal interrupts the wait, or `woken` by
// platform_watch_wake; neither the stop asked nor standard output is looked at.
platform_wake platform_wait_for_change(platform_watch* w);

// Ends the wait under way on `w` in another thread, or else the next one, as `woken`.
void platform_watch_wake(platform_watch* w);

// A new file with no name in the folder for temporary files (TMPDIR, else /tmp; on Windows TMP or
// TEMP), open for reading and writing in binary mode, gone when closed; for what a command holds
// that would not fit in memory. Null with errno set when none can be made.
std::FILE* platform_unnamed_temporary();

// The folder that platform_unnamed_temporary() makes its files in, as messages name it.
std::string platform_temporary_folder();

// Asks the system to back the `size` bytes at `p`, just allocated and about to be filled, with
// memory at once, in one call, rather than a page at a time as each is first written. Only a
// hint: where the system has no such call, or refuses it, the pages come as they are written.
void platform_prefault(void* p, std::size_t size);

// The open stream moved to `offset` from the file's start, past 2 GiB too. False when it cannot.
bool platform_seek(std::FILE* f, std::uint64_t offset);

// Making files.

// A new, empty file of this name, open for writing in binary mode, with the access rights a new
// file gets under the umask; null when the name is taken by anything, a link to nowhere included
// (errno is EEXIST then), or the file cannot be made. Never writes through an existing name.
std::FILE* platform_create_new(const char* name);

// Removes the directory entry of this name, if any (not what a link points to, nor the file's
// other names), and creates a new file in its place as platform_create_new does. Null when the
// name cannot be removed (a directory, say) or the file cannot be made, and when the name is the
// only one left of the file open as `keep` (the input, reached through a link): removing it would
// lose that file's bytes.
std::FILE* platform_replace(const char* name, std::FILE* keep);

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

// Removing a file that is being written when the user or the system ends the process, so that an
// interrupt leaves nothing half-written behind.

// From now until platform_release_temporary(), a signal that ends a process without a fault of its
// own (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
// SIGPROF; Ctrl+C or Ctrl+Break on Windows) removes the file `path` and then ends the process as
// that signal would have without it, so that a calling shell sees how the program ended. A signal
// that the process was started ignoring stays ignored. `path` is copied; one file is guarded at a
// time. False, with errno ENAMETOOLONG, when `path` is longer than the guard can hold; nothing is
// guarded then.
bool platform_guard_temporary(const char* path);

// The guarded file is gone or has its final name: a signal now ends the process as usual.
void platform_release_temporary();

// Holds back the signals above until platform_allow_signals(), so that creating a file and
// guarding it, or publishing it and releasing it, happen with no signal in between; a thread
// started meanwhile never takes them. Not nested.
void platform_hold_signals();
void platform_allow_signals();

#endif  // PLATFORM_PLATFORM_H
