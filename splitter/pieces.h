// How the copy of PFHDIR.PFH fills the pieces, apart from any file: what the splitter does and
// what another program predicts of it follow the same count, the library's.
#ifndef SPLITTER_PIECES_H
#define SPLITTER_PIECES_H

#include <cstddef>

#include <pfh/splitter.h>

struct split_limits {
  // A piece is closed once it has received more than this many bytes.
  long piece_limit = PFH_SPLITTER_PIECE_LIMIT;
  // The highest piece number a name can hold (KW__9999.PFH).
  int last_piece = PFH_SPLITTER_LAST_PIECE;
};

// pfh_piece_tally with the splitter's types.
class piece_tally {
 public:
  explicit piece_tally(const split_limits& limits = {})
      : tally_(pfh_piece_tally_start(static_cast<std::size_t>(limits.piece_limit),
                                     static_cast<unsigned>(limits.last_piece))) {}

  // Whether the open piece is closed right after a header of `length` bytes.
  bool closes_with(long length) const {
    return static_cast<std::size_t>(length) > tally_.piece_limit - tally_.in_piece;
  }

  // Adds a header of `length` bytes to the open piece; true when that closed it.
  bool add(long length) {
    return pfh_piece_tally_add(&tally_, static_cast<std::size_t>(length)) == 1;
  }

  // The bytes the open piece has received.
  long in_piece() const { return static_cast<long>(tally_.in_piece); }
  // The pieces closed so far, which is also the number of the open one.
  int closed() const { return static_cast<int>(tally_.closed); }
  // Whether the last name is used: a further header has no piece to go to.
  bool names_used_up() const { return pfh_piece_tally_full(&tally_) != 0; }
  // The pieces made when the input ends here.
  int pieces() const { return static_cast<int>(pfh_piece_tally_pieces(&tally_)); }

 private:
  pfh_piece_tally tally_;
};

#endif  // SPLITTER_PIECES_H
