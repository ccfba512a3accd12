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

// A piece costs one write and the input a read per 256 KiB, rather than several system calls per
// header; a larger input buffer gains nothing once it no longer stays in the processor's cache.
constexpr std::size_t kInputBufferSize = std::size_t{256} << 10;
constexpr std::size_t kPieceBufferSize = std::size_t{64} << 10;

// The buffer must outlive the stream; without one the stream keeps its default buffering.
void give_buffer(std::FILE* stream, const std::unique_ptr<char[]>& buffer, std::size_t size) {
  if (buffer) std::setvbuf(stream, buffer.get(), _IOFBF, size);
}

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

// Reads on once the last piece name is used: null when no further header follows (the input ends,
// or only bytes that form no header remain), otherwise the message to end with. `before` is the
// input's position, as the copy follows it.
const char* past_last_piece(std::FILE* input, long before) {
  while (!std::feof(input)) {
    std::uint16_t length = 0;
    if (pfh_read_next(input, length)) return "Too many archive files\n";
    if (std::ferror(input)) return "Unable to read PFHDIR.PFH\n";
    const long now = std::ftell(input);
    if (!std::feof(input) && now == before) return "Not enough memory to read PFHDIR.PFH\n";
    before = now;
  }
  return nullptr;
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

  // Declared before the streams, so that the streams are closed before their buffers go.
  const std::unique_ptr<char[]> input_buffer(new (std::nothrow) char[kInputBufferSize]);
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
  give_buffer(input.get(), input_buffer, kInputBufferSize);

  long total = 0;
  int number = 0;
  // The input's position before each call: told once, then followed through the lengths of the
  // headers, so that a call costs no extra ftell.
  long before = std::ftell(input.get());
  if (before < 0) {  // a pipe, say: the reader cannot work on it
    std::fputs("Unable to read PFHDIR.PFH\n", out);
    return kExitFailed;
  }
  do {
    std::uint16_t length = 0;
    pfh::header header = pfh::read_next(input.get(), length);
    if (!header) {
      // Skipped bytes and the end of the input need nothing; a read error or a reader that could
      // not make progress would otherwise repeat the same attempt forever.
      if (std::ferror(input.get())) {
        std::fputs("Unable to read PFHDIR.PFH\n", out);
        return kExitFailed;
      }
      const long now = std::ftell(input.get());
      if (!std::feof(input.get()) && now == before) {
        std::fputs("Not enough memory to read PFHDIR.PFH\n", out);
        return kExitFailed;
      }
      before = now;
      continue;
    }
    before += length;

    if (!piece.put(header.get(), length, total + length > limits.piece_limit)) {
      std::fprintf(out, "Unable to write archive file %s\n", piece_name);
      return kExitFailed;
    }
    header.reset();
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
      if (const char* failure = past_last_piece(input.get(), before)) {
        std::fputs(failure, out);
        return kExitFailed;
      }
      return kExitDone;
    }
    set_piece_name(number, piece_name);
    // A later name is replaced, never written through: it may be a link to the input or to a file
    // elsewhere, or another name of the input.
    if (!piece.open(platform_replace(piece_name), piece_buffer.get())) {
      std::fprintf(out, "Unable to open archive file %s\n", piece_name);
      return kExitFailed;
    }
  } while (!std::feof(input.get()));

  input.reset();
  if (!piece.close()) {
    std::fprintf(out, "Unable to write archive file %s\n", piece_name);
    return kExitFailed;
  }
  std::fprintf(out, "%ld bytes written to file %s\n", total, piece_name);
  return kExitDone;
}
