#include "splitter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <pfh/pfh.hpp>
#include "platform.h"
#include "unique_file.h"

namespace {

// A piece costs one write, rather than several system calls per header; the input is read in the
// directory reader's large blocks.
constexpr std::size_t kPieceBufferSize = std::size_t{64} << 10;

// The length of the whole headers at the start of `block` (headers back to back) that lie within
// its first `size` bytes.
std::size_t whole_headers_within(const std::uint8_t* block, std::size_t size) {
  std::size_t kept = 0;
  std::size_t length = 0;
  while (pfh_measure_header(block + kept, size - kept, &length) == PFH_OK) kept += length;
  return kept;
}

// The open piece. Its bytes wait in `buffer` and reach the stream, left unbuffered, in one write
// when the piece is closed; bytes that do not fit in the buffer, and a piece of a single header,
// go to the stream at once. Without a buffer every header is a write of its own. Each write hands
// over whole headers only, so that a piece that cannot be written whole can be cut back to the
// whole headers it holds: no piece on disk ends inside a header.
class piece_file {
 public:
  explicit piece_file(std::uint8_t* piece_buffer) : buffer_(piece_buffer) {}
  piece_file(const piece_file&) = delete;
  piece_file& operator=(const piece_file&) = delete;
  // A piece left open by a failure keeps the headers it received.
  ~piece_file() {
    if (stream_) close();
  }

  // Takes a stream newly opened for writing the file `name`; false when there is none.
  bool open(std::FILE* created, const char* name) {
    stream_.reset(created);
    if (!stream_) return false;
    std::snprintf(name_, sizeof name_, "%s", name);
    used_ = 0;
    written_ = 0;
    std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
    return true;
  }
  // Hands over one whole header; `last`: the piece is closed right after it. False when the piece
  // could not be written whole: it is then cut back and closed.
  bool put(const std::uint8_t* data, std::size_t n, bool last) {
    if (buffer_ != nullptr && n <= kPieceBufferSize - used_ && !(last && used_ == 0)) {
      std::memcpy(buffer_ + used_, data, n);
      used_ += n;
      return true;
    }
    return flush() && write(data, n);
  }
  // Tells whether every byte handed to the piece reached the file.
  bool close() {
    if (!flush()) return false;
    return std::fclose(stream_.release()) == 0;
  }

 private:
  bool flush() {
    const std::size_t n = used_;
    used_ = 0;
    return n == 0 || write(buffer_, n);
  }
  bool write(const std::uint8_t* block, std::size_t n) {
    const std::size_t done = std::fwrite(block, 1, n, stream_.get());
    if (done == n) {
      written_ += n;
      return true;
    }
    cut_back(written_ + whole_headers_within(block, done));
    return false;
  }
  // Closes the piece holding its first `length` bytes, or removes it when that is none or the
  // file cannot be cut.
  void cut_back(std::uint64_t length) {
    const bool cut = length > 0 && platform_truncate(stream_.get(), length);
    std::fclose(stream_.release());
    if (!cut) std::remove(name_);
  }

  unique_file stream_;
  char name_[15] = "";
  std::uint8_t* const buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes of whole headers that reached the file
};

enum class next_kind { header, end, read_failed };

// The input's next header record, or why there is none. Runs of bytes that form no header are
// dropped, as the copy drops them.
next_kind next_header(pfh_directory* input, pfh_record& record) {
  for (;;) {
    switch (pfh_directory_next(input, &record)) {
      case PFH_RECORD_HEADER:
        return next_kind::header;
      case PFH_RECORD_SKIPPED:
        continue;
      case PFH_RECORD_END:
        return next_kind::end;
      case PFH_RECORD_ERROR:
        return next_kind::read_failed;
    }
  }
}

int read_failed(std::FILE* out) {
  std::fputs("Unable to read PFHDIR.PFH\n", out);
  return kExitFailed;
}

int write_failed(std::FILE* out, const char* piece_name) {
  std::fprintf(out, "Unable to write archive file %s\n", piece_name);
  return kExitFailed;
}

// The existence tests, which come before anything is created. They look at the names without
// opening them: opening a FIFO waits for a writer. The input must also be a regular file that may
// be read, so that a run that cannot copy it leaves no piece behind. Returns 0 when the copy may
// begin, else the exit status, its message printed.
int check_names(std::FILE* out, const char* first_piece) {
  // Anything of that name counts, a link to nowhere included: writing the piece would go through
  // it.
  if (platform_name_taken(first_piece)) {
    std::fprintf(out, "Archive file %s already exists\n", first_piece);
    return kExitFailed;
  }
  switch (platform_look_at_input(kDirectoryName)) {
    case platform_input::readable_file:
      return 0;
    case platform_input::missing:
      std::fputs("PFHDIR.PFH does not exist\n", out);
      return kExitNoDirectory;
    case platform_input::unusable:
      break;
  }
  std::fputs("Unable to open PFHDIR.PFH\n", out);
  return kExitFailed;
}

// Creates the first piece, which must still be free: another program may have created it since
// it was looked at.
bool create_first_piece(std::FILE* out, piece_file& piece, const char* name) {
  if (piece.open(platform_create_new(name), name)) return true;
  if (errno == EEXIST) {
    std::fprintf(out, "Archive file %s already exists\n", name);
  } else {
    std::fprintf(out, "Unable to open archive file %s\n", name);
  }
  return false;
}

// Closes the piece and reports how many bytes it received.
bool close_piece(std::FILE* out, piece_file& piece, const char* name, long total) {
  if (!piece.close()) {
    write_failed(out, name);
    return false;
  }
  std::fprintf(out, "%ld bytes written to file %s\n", total, name);
  return true;
}

// Once the last name is used, the run has done its work unless another header needs a piece.
int after_last_piece(std::FILE* out, pfh_directory* reader) {
  pfh_record record;
  switch (next_header(reader, record)) {
    case next_kind::end:
      return kExitDone;
    case next_kind::read_failed:
      return read_failed(out);
    case next_kind::header:
      break;
  }
  std::fputs("Too many archive files\n", out);
  return kExitFailed;
}

// A later name is replaced, never written through: it may be a link to the input or to a file
// elsewhere, or another name of the input. The input's last name is never removed.
bool open_later_piece(std::FILE* out, piece_file& piece, const char* name, std::FILE* input) {
  if (piece.open(platform_replace(name, input), name)) return true;
  std::fprintf(out, "Unable to open archive file %s\n", name);
  return false;
}

// Copies every header of `input` into the pieces, starting with the open first piece.
int copy_headers(std::FILE* out, const split_limits& limits, piece_file& piece, char* piece_name,
                 unique_file input) {
  // The reader reads the input in large blocks into a buffer of its own and hands out exactly
  // the headers the sequential reader would, which it resumes after junk as that one does.
  const pfh::directory reader = pfh::open_directory(input.get(), PFH_RESUME_AS_SPLITTER);
  if (!reader) {
    std::fputs("Not enough memory to read PFHDIR.PFH\n", out);
    return kExitFailed;
  }
  piece_tally tally(limits);
  pfh_record record;
  for (;;) {
    switch (next_header(reader.get(), record)) {
      case next_kind::header:
        break;
      case next_kind::end:
        input.reset();
        return close_piece(out, piece, piece_name, tally.in_piece()) ? kExitDone : kExitFailed;
      case next_kind::read_failed:
        return read_failed(out);
    }
    const auto length = static_cast<long>(record.length);
    if (!piece.put(record.header, record.length, tally.closes_with(length))) {
      return write_failed(out, piece_name);
    }
    const long total = tally.in_piece() + length;
    if (!tally.add(length)) continue;

    if (!close_piece(out, piece, piece_name, total)) return kExitFailed;
    if (tally.names_used_up()) return after_last_piece(out, reader.get());
    set_piece_name(tally.closed(), piece_name);
    if (!open_later_piece(out, piece, piece_name, input.get())) return kExitFailed;
  }
}

}  // namespace

void set_piece_number(int number, char* place) {
  if (place == nullptr) return;
  place[0] = static_cast<char>('0' + number / 10);
  place[1] = static_cast<char>('0' + number % 10);
}

void set_piece_name(int number, char* name) {
  set_piece_number(number / 100, name + 4);
  set_piece_number(number % 100, name + 6);
}

int split_directory(std::FILE* out, const split_limits& limits) {
  char piece_name[15] = "KW__0000.PFH";
  if (const int refused = check_names(out, piece_name)) return refused;

  // Declared before the piece, so that the piece is closed before its buffer goes.
  const std::unique_ptr<std::uint8_t[]> piece_buffer(new (std::nothrow)
                                                         std::uint8_t[kPieceBufferSize]);
  piece_file piece(piece_buffer.get());
  if (!create_first_piece(out, piece, piece_name)) return kExitFailed;

  unique_file input(platform_open_input(kDirectoryName));
  if (!input) {
    std::fputs("Unable to open PFHDIR.PFH\n", out);
    return kExitFailed;
  }
  return copy_headers(out, limits, piece, piece_name, std::move(input));
}
