// pfh_baseline_splitter: the yardstick for header_splitter's wall time. It writes the same pieces
// and the same count lines from PFHDIR.PFH in the current folder, as fast as this machine allows:
// the input comes in with large reads into one buffer, header ends are found there by the
// sequential reader's scan rule, and each piece is created and written with a single write
// straight from that buffer. No dialogue and no stdio on the data path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr long kPieceLimit = 25000;
constexpr int kLastPiece = 9999;
constexpr std::size_t kFirstRead = 256;
constexpr std::size_t kStep = 256;
constexpr std::size_t kReadLimit = 32768;
// Large enough for far fewer reads than headers, small enough to stay in the processor's cache.
constexpr std::size_t kCapacity = std::size_t{256} << 10;

// What the sequential reader does with the bytes at its position: return a header of `length`
// bytes, or consume `length` bytes and return none.
struct decision {
  bool header;
  std::size_t length;
};

// `avail` is every byte left in the input, or at least kReadLimit of them: no decision looks
// further. The reader reads 256, 512, ... bytes until the terminator's last byte is within the
// block; the scan does not depend on the block's size, so one scan over the largest block tells
// which block would have held it.
decision decide(const std::uint8_t* b, std::size_t avail) {
  const std::size_t first = std::min(avail, kFirstRead);
  if (first < 5 || b[0] != 0xAA || b[1] != 0x55) return {false, first};
  const std::size_t bound = std::min(avail, kReadLimit);
  std::size_t q = 2;
  while (q + 2 < bound) {
    if (b[q] == 0 && b[q + 1] == 0 && b[q + 2] == 0) {
      const std::size_t block = std::min(((q + 2) / kStep + 1) * kStep, avail);
      if (block >= kReadLimit) return {false, kReadLimit};
      return {true, q + 3};
    }
    q += 3 + b[q + 2];
  }
  return {false, bound};  // the input ends inside the block, or the block reached the bound
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int open_piece(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

}  // namespace

int main() {
  const int input = open("PFHDIR.PFH", O_RDONLY);
  if (input < 0) {
    std::fputs("Unable to open PFHDIR.PFH\n", stdout);
    return 5;
  }
  char name[] = "KW__0000.PFH";
  int piece = open_piece(name);
  if (piece < 0) {
    std::printf("Unable to open archive file %s\n", name);
    return 5;
  }

  const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kCapacity]);
  std::size_t p = 0;   // the reader's position
  std::size_t hi = 0;  // end of the bytes read
  bool at_end = false;
  // The current piece is the bytes [lo, piece_end) of the buffer while its headers lie back to
  // back there (piece_end == p); once skipped bytes follow them it is gathered in `gathered`.
  std::size_t lo = 0;
  std::size_t piece_end = 0;
  bool contiguous = true;
  std::vector<std::uint8_t> gathered;
  long total = 0;
  int number = 0;

  auto finish_piece = [&]() {
    const bool ok = contiguous ? write_all(piece, buf.get() + lo, piece_end - lo)
                               : write_all(piece, gathered.data(), gathered.size());
    return close(piece) == 0 && ok;
  };

  for (;;) {
    if (!at_end && hi - p < kReadLimit) {
      // Keep the unread bytes and, while it lies in the buffer, the unwritten piece.
      const std::size_t keep = contiguous ? lo : p;
      std::memmove(buf.get(), buf.get() + keep, hi - keep);
      hi -= keep;
      p -= keep;
      if (contiguous) {
        lo -= keep;
        piece_end -= keep;
      }
      while (!at_end && hi < kCapacity) {
        const ssize_t r = read(input, buf.get() + hi, kCapacity - hi);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          std::fputs("Unable to read PFHDIR.PFH\n", stdout);
          return 5;
        }
        if (r == 0) at_end = true;
        hi += static_cast<std::size_t>(r);
      }
    }
    if (p == hi) break;

    const decision d = decide(buf.get() + p, hi - p);
    if (!d.header) {
      // The skipped bytes need not stay in the buffer, so the piece moves out of it.
      if (total > 0 && contiguous) {
        gathered.assign(buf.get() + lo, buf.get() + piece_end);
        contiguous = false;
      }
      p += d.length;
      continue;
    }
    if (total == 0) lo = piece_end = p;  // a piece starts with its first header
    if (contiguous) {
      piece_end = p + d.length;
    } else {
      gathered.insert(gathered.end(), buf.get() + p, buf.get() + p + d.length);
    }
    total += static_cast<long>(d.length);
    p += d.length;
    if (total <= kPieceLimit) continue;

    if (!finish_piece()) {
      std::printf("Unable to write archive file %s\n", name);
      return 5;
    }
    std::printf("%ld bytes written to file %s\n", total, name);
    total = 0;
    contiguous = true;
    lo = piece_end = p;
    gathered.clear();
    if (++number > kLastPiece) {
      std::fputs("Too many archive files\n", stdout);
      return 5;
    }
    for (int i = 7, rest = number; i >= 4; --i, rest /= 10)
      name[i] = static_cast<char>('0' + rest % 10);
    piece = open_piece(name);
    if (piece < 0) {
      std::printf("Unable to open archive file %s\n", name);
      return 5;
    }
  }

  close(input);
  if (!finish_piece()) {
    std::printf("Unable to write archive file %s\n", name);
    return 5;
  }
  std::printf("%ld bytes written to file %s\n", total, name);
  return 0;
}
