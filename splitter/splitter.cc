#include "splitter.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "pfh/pfh.h"

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Large stream buffers: a piece costs one write, and the input a read per megabyte, rather than
// several system calls per header.
constexpr std::size_t kInputBufferSize = std::size_t{1} << 20;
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
// nowhere): it counts as existing, so that creating the piece never truncates a file of the user's.
bool piece_exists(const char* name) {
  if (exists(name)) return true;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  return ec ? ec != std::errc::no_such_file_or_directory
            : status.type() != std::filesystem::file_type::not_found;
}

// Closes the piece and tells whether every byte handed to it reached the file.
bool close_piece(unique_file& piece) {
  return std::fclose(piece.release()) == 0;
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
    std::fputs("PFHDIR.PFH does not exist\n", out);
    return kExitNoDirectory;
  }

  // Declared before the streams, so that the streams are closed before their buffers go.
  const std::unique_ptr<char[]> input_buffer(new (std::nothrow) char[kInputBufferSize]);
  const std::unique_ptr<char[]> piece_buffer(new (std::nothrow) char[kPieceBufferSize]);

  unique_file piece(std::fopen(piece_name, "wb"));
  if (!piece) {
    std::fprintf(out, "Unable to open archive file %s\n", piece_name);
    return kExitFailed;
  }
  give_buffer(piece.get(), piece_buffer, kPieceBufferSize);

  unique_file input(std::fopen(kDirectoryName, "rb"));
  if (!input) {
    std::fputs("Unable to open PFHDIR.PFH\n", out);
    return kExitFailed;
  }
  give_buffer(input.get(), input_buffer, kInputBufferSize);

  long total = 0;
  int number = 0;
  do {
    const long before = std::ftell(input.get());
    std::uint16_t length = 0;
    pfh_header header = pfh_read_next(input.get(), length);
    if (!header) {
      // Skipped bytes and the end of the input need nothing; a read error or a reader that could
      // not make progress would otherwise repeat the same attempt forever.
      if (std::ferror(input.get())) {
        std::fputs("Unable to read PFHDIR.PFH\n", out);
        return kExitFailed;
      }
      if (!std::feof(input.get()) && std::ftell(input.get()) == before) {
        std::fputs("Not enough memory to read PFHDIR.PFH\n", out);
        return kExitFailed;
      }
      continue;
    }

    if (std::fwrite(header.get(), 1, length, piece.get()) != length) {
      std::fprintf(out, "Unable to write archive file %s\n", piece_name);
      return kExitFailed;
    }
    header.reset();
    total += length;
    if (total <= limits.piece_limit) continue;

    if (!close_piece(piece)) {
      std::fprintf(out, "Unable to write archive file %s\n", piece_name);
      return kExitFailed;
    }
    std::fprintf(out, "%ld bytes written to file %s\n", total, piece_name);
    total = 0;
    ++number;
    if (number > limits.last_piece) {
      std::fputs("Too many archive files\n", out);
      return kExitFailed;
    }
    set_piece_name(number, piece_name);
    piece.reset(std::fopen(piece_name, "wb"));
    if (!piece) {
      std::fprintf(out, "Unable to open archive file %s\n", piece_name);
      return kExitFailed;
    }
    give_buffer(piece.get(), piece_buffer, kPieceBufferSize);
  } while (!std::feof(input.get()));

  input.reset();
  if (!close_piece(piece)) {
    std::fprintf(out, "Unable to write archive file %s\n", piece_name);
    return kExitFailed;
  }
  std::fprintf(out, "%ld bytes written to file %s\n", total, piece_name);
  return kExitDone;
}
