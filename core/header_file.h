// What the commands that take one PFH file (a header and its body) share: its leading header,
// telling it from a directory file, and comparing the header with the file.
#ifndef PFH_CORE_HEADER_FILE_H
#define PFH_CORE_HEADER_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "platform.h"
#include "unique_file.h"

// Bodies are read in blocks of this size: large enough that a gigabyte costs few system calls,
// small enough that memory stays small whatever the file.
inline constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Files are written at most this much at a time: larger writes make the kernel hand out large
// page-cache blocks, whose fresh memory can be slow to reach, so that their time varies.
inline constexpr std::size_t kWriteSize = std::size_t{128} << 10;

// The reason of the last failed library call, as the C library words it.
std::string last_error();

// Opens `path` with `mode` ("rb" or "r+b") only when it is a regular file: the commands seek in
// their files and take the position of the end as the size. Never waits, also when a FIFO has
// taken the name since it was looked at. Null with `not_regular` set for anything else (which is
// then left unopened where that can be told beforehand), or null with errno set when opening
// failed. The one opening of verify's, fix's and extract's inputs, for the command and for
// Python; index, which has looked at each name already, opens with platform_open_file.
unique_file open_regular(const std::string& path, const char* mode, bool& not_regular);

// A regular file opened with platform_open_file, and the stream made on it once one is needed;
// closed when dropped.
class open_file {
 public:
  open_file() = default;
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  ~open_file() { platform_file_close(file); }

  // The stream for reading, made on the first call; null with errno set when none can be had.
  std::FILE* stream();

  platform_file file;

 private:
  unique_file stream_;
};

// What the start of a regular file tells: its leading header, as leading_header reads it, and
// whether the file is a directory file, as is_directory_file tells.
struct file_start {
  std::span<const std::uint8_t> header;  // empty when there is none usable: `why` says why
  std::string why;
  bool directory = false;
};

// Reads the starts of files opened without a stream, into memory it keeps from file to file.
class start_reader {
 public:
  // Reads the start of `f`, nothing of which has been read yet: one read where the header and
  // what the test of a directory file needs lie within the first kStartRead bytes or the file
  // ends there, a few more where they lie further on. A header whose end is not within
  // PFH_MAX_HEADER_SIZE bytes is read through f's stream, with leading_header, as is every file
  // when built with PFH_PLAIN_FILE_START. The header lives until the next call. Throws
  // std::bad_alloc when memory runs out.
  file_start read(open_file& f);

  static constexpr std::size_t kStartRead = 1024;

 private:
  std::vector<std::uint8_t> bytes_;
  pfh::header held_;
};

// Where a copy writes its bytes: false when they could not be written (errno tells why).
using byte_sink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// A sink writing to the stream `out`.
byte_sink stream_sink(std::FILE* out);

enum class copied { all, read_failed, write_failed };

// Copies the rest of `in` to `out`, reading blocks of kBlockSize and writing pieces of at most
// kWriteSize; adds the count of bytes read to `*count` when not null.
copied copy_rest(std::FILE* in, const byte_sink& out, std::uint64_t* count = nullptr);

// The reason a leading header is refused that the reader takes but whose body offset cannot be
// stored.
inline constexpr char kHeaderTooLong[] =
    "its header is too long (the body offset would pass 32767)";

// Reads the leading header, or says why there is none usable, with the status of that kind in
// `*status` when not null (PFH_ERR_READ, PFH_ERR_NOT_A_HEADER or PFH_ERR_TOO_LONG). Throws
// std::bad_alloc when the reader runs out of memory.
pfh::header leading_header(std::FILE* f, std::string& why, std::uint16_t* length = nullptr,
                           pfh_status* status = nullptr);

// The largest file a header can describe: its file size item holds 32 bits.
inline constexpr std::uint64_t kLargestDescribed = UINT32_MAX;

// Whether the open file is larger than that, from its size as the file system tells it (64 bits
// wide on every platform), so that it is known before its body is read.
bool too_large_to_describe(std::FILE* f);

// Whether a whole header starts at `bytes`.
bool starts_with_a_header(std::span<const std::uint8_t> bytes);

// Whether a file of `size` bytes whose leading header is `header` is a directory file, its first
// entry describing some other file: the header does not describe the file (pfh_describes_file,
// as pfh list tells them) and another header follows it at once, as entries follow each other.
// A file that its header describes is one file with its body, whatever the body holds; one whose
// header disagrees with it and is followed by no header is one file whose header is stale.
// `after` is what follows the header, at least PFH_MAX_HEADER_SIZE bytes unless the file ends.
bool is_directory_file(std::span<const std::uint8_t> header, std::uint64_t size,
                       std::span<const std::uint8_t> after);

// The same for the open regular file `f`, reading what follows its header.
bool is_directory_file(std::FILE* f, std::span<const std::uint8_t> header);

// Whether the open that just failed was refused for want of the right to write (errno): a file
// that may not be written can still be read and checked.
bool write_not_allowed();

// A failed library call's status in the library's words, with the C library's reason after a
// read or write error.
std::string status_reason(pfh_status status);

// One of the values that a header keeps about its file: as stored (when the item is there and
// wide enough) and as measured.
struct header_value {
  pfh_item_id id;
  bool present;
  std::uint32_t stored;
  std::uint32_t actual;
};

// The file size, body offset, body checksum and header checksum, in that order. The time of the
// last change is not among them: a file that is otherwise unchanged still agrees.
using header_values = std::array<header_value, 4>;

// Measures the file `f` that the leading header `header` belongs to, reading its body once, in
// blocks of kBlockSize. False when the body cannot be read (errno tells why).
bool measure_file(std::FILE* f, const std::uint8_t* header, pfh_file_values& out);

// The values that the header of `header.size()` bytes stores, beside those measured of its file.
header_values compared(std::span<const std::uint8_t> header, const pfh_file_values& measured);

// Whether every value is present and as measured.
bool agrees(const header_values& values);

#endif  // PFH_CORE_HEADER_FILE_H
