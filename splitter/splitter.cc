#include "splitter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <pfh/pfh.hpp>
#include "platform.h"

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// A piece costs one write, rather than several system calls per header; the input is read in the
// directory reader's large blocks.
constexpr std::size_t kPieceBufferSize = std::size_t{64} << 10;

bool exists(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// A first piece that cannot be opened for reading may still be there (unreadable, or a link to
// nowhere): it counts as existing. The piece is created exclusively all the same, since another
// program may create the name after this test.
bool piece_exists(const char* name) {
  return exists(name) || platform_name_taken(name);
}

// The open piece. Its bytes wait in `buffer` and reach the stream, left unbuffered, in one write
// when the piece is closed; bytes that do not fit in the buffer, and a piece of a single header,
// go to the stream at once. Without a buffer every header is handed to the stream as it comes.
struct piece_file {
  unique_file stream;
  char* buffer = nullptr;
  std::size_t used = 0;

  // Takes a stream newly opened for writing; false when there is none.
  bool open(std::FILE* created, char* piece_buffer) {
    stream.reset(created);
    if (!stream) return false;
    buffer = piece_buffer;
    used = 0;
    if (buffer != nullptr) std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    return true;
  }
  bool flush() {
    const std::size_t n = used;
    used = 0;
    return n == 0 || std::fwrite(buffer, 1, n, stream.get()) == n;
  }
  // `last`: the piece is closed right after these bytes.
  bool put(const std::uint8_t* data, std::size_t n, bool last) {
    if (buffer != nullptr && n <= kPieceBufferSize - used && !(last && used == 0)) {
      std::memcpy(buffer + used, data, n);
      used += n;
      return true;
    }
    return flush() && std::fwrite(data, 1, n, stream.get()) == n;
  }
  // Tells whether every byte handed to the piece reached the file.
  bool close() {
    const bool flushed = flush();
    return std::fclose(stream.release()) == 0 && flushed;
  }
  // A piece left open by a failure keeps what it received, as a buffered stream would.
  ~piece_file() {
    if (stream) close();
  }
};

// The input's next header record, or the message to end with: the end of the input, or one of
// the failures. Runs of bytes that form no header are dropped, as the copy drops them.
const char* next_header(pfh_directory* input, pfh_record& record) {
  for (;;) {
    switch (pfh_directory_next(input, &record)) {
      case PFH_RECORD_HEADER:
        return nullptr;
      case PFH_RECORD_SKIPPED:
        continue;
      case PFH_RECORD_END:
        return "";
      case PFH_RECORD_ERROR:
        return "Unable to read PFHDIR.PFH\n";
    }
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

  // Nothing is created before both existence tests have passed.
  if (piece_exists(piece_name)) {
    std::fprintf(out, "Archive file %s already exists\n", piece_name);
    return kExitFailed;
  }
  if (!exists(kDirectoryName)) {
    // Only a name that is really absent is missing; one that cannot be read (no read permission,
    // a link to nowhere) is a failure to open it.
    if (platform_name_taken(kDirectoryName)) {
      std::fputs("Unable to open PFHDIR.PFH\n", out);
      return kExitFailed;
    }
    std::fputs("PFHDIR.PFH does not exist\n", out);
    return kExitNoDirectory;
  }

  // Declared before the stream, so that the stream is closed before its buffer goes.
  const std::unique_ptr<char[]> piece_buffer(new (std::nothrow) char[kPieceBufferSize]);

  piece_file piece;
  if (!piece.open(platform_create_new(piece_name), piece_buffer.get())) {
    // Another program may have created it since the test above.
    if (errno == EEXIST) {
      std::fprintf(out, "Archive file %s already exists\n", piece_name);
    } else {
      std::fprintf(out, "Unable to open archive file %s\n", piece_name);
    }
    return kExitFailed;
  }

  unique_file input(std::fopen(kDirectoryName, "rb"));
  if (!input) {
    std::fputs("Unable to open PFHDIR.PFH\n", out);
    return kExitFailed;
  }
  // The reader reads the input in large blocks into a buffer of its own and hands out exactly
  // the headers the sequential reader would, which it resumes after junk as that one does.
  const pfh::directory reader = pfh::open_directory(input.get(), PFH_RESUME_AS_SPLITTER);
  if (!reader) {
    std::fputs("Not enough memory to read PFHDIR.PFH\n", out);
    return kExitFailed;
  }

  long total = 0;
  int number = 0;
  pfh_record record;
  for (;;) {
    if (const char* stop = next_header(reader.get(), record)) {
      if (*stop == '\0') break;
      std::fputs(stop, out);
      return kExitFailed;
    }
    const auto length = static_cast<long>(record.length);
    if (!piece.put(record.header, record.length, total + length > limits.piece_limit)) {
      std::fprintf(out, "Unable to write archive file %s\n", piece_name);
      return kExitFailed;
    }
    total += length;
    if (total <= limits.piece_limit) continue;

    if (!piece.close()) {
      std::fprintf(out, "Unable to write archive file %s\n", piece_name);
      return kExitFailed;
    }
    std::fprintf(out, "%ld bytes written to file %s\n", total, piece_name);
    total = 0;
    ++number;
    if (number > limits.last_piece) {
      // No name is left, which matters only if another header needs a piece.
      const char* stop = next_header(reader.get(), record);
      if (stop == nullptr) stop = "Too many archive files\n";
      if (*stop == '\0') return kExitDone;
      std::fputs(stop, out);
      return kExitFailed;
    }
    set_piece_name(number, piece_name);
    // A later name is replaced, never written through: it may be a link to the input or to a file
    // elsewhere, or another name of the input. The input's last name is never removed.
    if (!piece.open(platform_replace(piece_name, input.get()), piece_buffer.get())) {
      std::fprintf(out, "Unable to open archive file %s\n", piece_name);
      return kExitFailed;
    }
  }

  input.reset();
  if (!piece.close()) {
    std::fprintf(out, "Unable to write archive file %s\n", piece_name);
    return kExitFailed;
  }
  std::fprintf(out, "%ld bytes written to file %s\n", total, piece_name);
  return kExitDone;
}
