// One reading of a directory file for two readers, the listing's and header_splitter's, and the
// splitter's count told beside the listing: pfh list's, pfh verify's and Python's verify's.
#ifndef PFH_CORE_SHARED_INPUT_H
#define PFH_CORE_SHARED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <pfh/pfh.hpp>
#include "check.h"

// Is shown every block of the input as it is read, in order.
using input_tap = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

// The input read once for two readers: each takes the bytes from its own position, and only the
// bytes between the two are held. A regular file (`regular`, of `size` bytes from where it stands
// when opened) is read from there, in whole blocks; a pipe as its bytes arrive, `before_wait` being
// called before each read, which may wait (a command hands on what it printed).
class shared_input {
 public:
  enum reader_id { listing_reader, splitter_reader };

  shared_input(std::FILE* in, bool regular, std::uint64_t size = UINT64_MAX,
               input_tap tap = nullptr, std::function<void()> before_wait = nullptr);

  // Where the input ends, once it did; UINT64_MAX while it goes on.
  std::uint64_t end() const { return ended_ ? base_ + bytes_.size() : UINT64_MAX; }
  // How far the input was read.
  std::uint64_t read_up_to() const { return base_ + bytes_.size(); }

  static std::size_t read_listing(void* self, std::uint8_t* buffer, std::size_t size) {
    return static_cast<shared_input*>(self)->give(listing_reader, buffer, size);
  }
  static std::size_t read_splitter(void* self, std::uint8_t* buffer, std::size_t size) {
    return static_cast<shared_input*>(self)->give(splitter_reader, buffer, size);
  }

  // The splitter's reader is not there: the listing's alone decides what is held.
  void without_splitter() { alone_ = true; }

  // The splitter's reader has not read yet and is to start at `offset`: the bytes before it may
  // go.
  void splitter_starts_at(std::uint64_t offset) { taken_[splitter_reader] = offset; }

  // Until the splitter's reader starts, a regular file is read straight into the listing's
  // reader, and nothing is held.
  void straight_to_listing() { straight_ = regular_ && !tap_; }

  // The splitter's reader starts at `offset`, up to which the listing has shown the same headers:
  // a file read straight into the listing's reader is read again from there, for both readers.
  void splitter_reads_from(std::uint64_t offset);

  // Called before each read that the listing's reader needs, so that the splitter's reader takes
  // its bytes meanwhile: a long run of bytes that form no header gives the listing no record, and
  // would otherwise be held whole.
  void before_listing_reads(std::function<void()> f) { before_listing_reads_ = std::move(f); }

  // Called after each read that gave bytes, so that what they settle is shown before the next
  // read, which may wait.
  void after_each_read(std::function<void()> f) { after_each_read_ = std::move(f); }

 private:
  std::size_t give(reader_id who, std::uint8_t* buffer, std::size_t size);
  std::size_t read_straight(std::uint8_t* buffer, std::size_t size);
  void read_more();
  void let_go();

  std::FILE* in_;
  bool regular_;
  std::uint64_t start_ = 0;  // where a regular file stood when handed over (standard input)
  std::uint64_t size_;
  input_tap tap_;
  std::function<void()> before_wait_;
  std::vector<std::uint8_t> bytes_;  // the input from base_ on
  std::uint64_t base_ = 0;
  std::uint64_t taken_[2] = {0, 0};
  bool ended_ = false;
  bool alone_ = false;
  bool straight_ = false;
  int error_ = 0;
  std::function<void()> before_listing_reads_;
  std::function<void()> after_each_read_;
};

// How header_splitter would copy the same bytes, told while they are listed. Its reader looks at
// most 32768 bytes ahead of a header's start, so it is asked for a record only once that many bytes
// after its position were read (or the input ended), and never waits for the input; a header it
// finds is compared once the listing has gone past its start.
//
// As long as the listing finds a header where the splitter's reading stands, of at most
// PFH_SPLITTER_LONGEST bytes, that is the splitter's next header too (it reads one from where it
// stands, as far as that length), and its reading moves on to the same place as the listing's: its
// reader starts only where the two part, at the first bytes that form no header or a longer one,
// and goes on from there. Built with PFH_PLAIN_SPLITTER_COUNT, it reads every byte from the start.
class splitter_count {
 public:
  explicit splitter_count(shared_input& input);

  // A header of the listing, in file order.
  void listed(std::uint64_t offset, std::size_t length);

  // Is told, for each listed header in file order, the piece the splitter copies it into, or
  // nullopt when it copies none; false from it ends the reading.
  void on_placed(splitter_tally::placed_fn f) { tally_.on_placed(std::move(f)); }

  // At the end of the listing: the listed headers the splitter never reached are not copied.
  bool settle() { return tally_.settle(); }

  // Takes the splitter's records that can be told now, the listing having gone up to `listed_to`
  // (UINT64_MAX at its end). False when the input could not be read.
  bool catch_up(std::uint64_t listed_to);

  const splitter_view& view() const { return tally_.view(); }

 private:
  struct place {
    std::uint64_t offset;
    std::size_t length;
  };
  // The splitter's reader looks this far ahead of its position.
  static constexpr std::uint64_t kSplitterLookahead = 32768;
  // More than the listing's reader holds beyond its last record, and a read.
  static constexpr std::uint64_t kHeldInStep = 3 * kBlockSize;

  shared_input& input_;
  const pfh::directory reader_;
  std::optional<place> pending_;
  std::uint64_t next_ = 0;     // where the splitter's next record starts
  std::uint64_t base_ = 0;     // where its reader started
  bool in_step_;               // its reader has not started: its headers are the listing's so far
  std::deque<place> stepped_;  // those of them not yet told
  std::uint64_t stepped_to_ = 0;  // where the last of them ends
  bool finished_ = false;
  std::uint64_t listed_to_ = 0;  // how far the listing had gone when last told
  splitter_tally tally_;
};

#endif  // PFH_CORE_SHARED_INPUT_H
