// How the copy of PFHDIR.PFH fills the pieces, apart from any file: what the splitter does and
// what another program predicts of it follow the same count.
#ifndef SPLITTER_PIECES_H
#define SPLITTER_PIECES_H

struct split_limits {
  // A piece is closed once it has received more than this many bytes.
  long piece_limit = 25000;
  // The highest piece number a name can hold (KW__9999.PFH).
  int last_piece = 9999;
};

// The pieces, header by header: the first is open from the start, each one closed is followed
// by the next while names last, and the one open at the end is closed too, empty or not.
class piece_tally {
 public:
  explicit piece_tally(const split_limits& limits = {}) : limits_(limits) {}

  // Whether the open piece is closed right after a header of `length` bytes.
  bool closes_with(long length) const { return in_piece_ + length > limits_.piece_limit; }

  // Adds a header of `length` bytes to the open piece; true when that closed it.
  bool add(long length) {
    in_piece_ += length;
    if (in_piece_ <= limits_.piece_limit) return false;
    in_piece_ = 0;
    ++closed_;
    return true;
  }

  // The bytes the open piece has received.
  long in_piece() const { return in_piece_; }
  // The pieces closed so far, which is also the number of the open one.
  int closed() const { return closed_; }
  // Whether the last name is used: a further header has no piece to go to.
  bool names_used_up() const { return closed_ > limits_.last_piece; }
  // The pieces made when the input ends here.
  int pieces() const { return names_used_up() ? closed_ : closed_ + 1; }

 private:
  split_limits limits_;
  long in_piece_ = 0;
  int closed_ = 0;
};

#endif  // SPLITTER_PIECES_H
