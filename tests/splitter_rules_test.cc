// The splitter's rules apart from any file: which headers of a file it copies, and how many
// pieces it fills.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <pfh/pfh.h>

namespace {

// The headers kept of a file whose headers have these lengths in order, decided from the end.
std::vector<bool> kept(const std::vector<std::size_t>& lengths) {
  std::vector<bool> out(lengths.size());
  pfh_splitter_reach reach{};
  for (std::size_t i = lengths.size(); i-- > 0;) out[i] = pfh_splitter_keeps(&reach, lengths[i]);
  return out;
}

struct keep_case {
  std::vector<std::size_t> lengths;
  std::vector<bool> kept;
};

TEST(SplitterRules, LongHeadersAreKeptOnlyWithinReachOfTheEnd) {
  const keep_case cases[] = {
      {{32512}, {true}},                       // the longest short one
      {{32513}, {true}},                       // the shortest long one, alone at the end
      {{32767}, {true}},                       // the longest header
      {{32768}, {false}},                      // longer than any header
      {{32513, 254}, {true, true}},            // 32767 with what follows
      {{32513, 255}, {false, true}},           // 32768 with what follows
      {{32512, 32767}, {true, true}},          // a short one before anything
      {{32600, 32600}, {false, true}},         // a long one after another long one kept
      {{32600, 100, 67}, {true, true, true}},  // 32767 with the short ones after it
      {{32600, 100, 68}, {false, true, true}},
      {{32600, 32600, 100}, {false, true, true}},
      {{}, {}},
  };
  for (const keep_case& c : cases) EXPECT_EQ(kept(c.lengths), c.kept) << c.lengths.size();
}

TEST(SplitterRules, KeepsRefusesANullReach) {
  EXPECT_EQ(pfh_splitter_keeps(nullptr, 1), 0);
}

struct tally_case {
  std::size_t limit;
  unsigned last;
  std::vector<std::size_t> lengths;
  unsigned pieces;
  bool too_many;
};

TEST(SplitterRules, PiecesCloseOncePastTheLimitAndTheLastOpenOneCounts) {
  const tally_case cases[] = {
      {25000, 9999, {}, 1, false},       // the first piece, empty
      {25000, 9999, {25000}, 1, false},  // at the limit: still open
      {25000, 9999, {25001}, 2, false},  // past it: closed, an empty one follows
      {25000, 9999, {24999, 1}, 1, false},
      {25000, 9999, {24999, 2}, 2, false},
      {25000, 9999, {25001, 1}, 2, false},
      {9, 2, {5, 5, 5, 5, 5}, 3, false},       // the third piece, open
      {9, 2, {5, 5, 5, 5, 5, 5}, 3, false},    // every name used, nothing after
      {9, 2, {5, 5, 5, 5, 5, 5, 5}, 3, true},  // one header with no piece to go to
      {9, 0, {10}, 1, false},
      {9, 0, {10, 1}, 1, true},
  };
  for (const tally_case& c : cases) {
    pfh_piece_tally t = pfh_piece_tally_start(c.limit, c.last);
    bool too_many = false;
    for (const std::size_t length : c.lengths)
      if (pfh_piece_tally_add(&t, length) < 0) too_many = true;
    EXPECT_EQ(pfh_piece_tally_pieces(&t), c.pieces) << c.limit << " " << c.lengths.size();
    EXPECT_EQ(too_many, c.too_many) << c.limit << " " << c.lengths.size();
  }
}

TEST(SplitterRules, TheSplittersOwnLimits) {
  pfh_piece_tally t = pfh_piece_tally_start(PFH_SPLITTER_PIECE_LIMIT, PFH_SPLITTER_LAST_PIECE);
  for (unsigned i = 0; i < 10000; ++i) ASSERT_EQ(pfh_piece_tally_add(&t, 25001), 1) << i;
  EXPECT_EQ(pfh_piece_tally_pieces(&t), 10000u);
  EXPECT_EQ(pfh_piece_tally_full(&t), 1);
  EXPECT_EQ(pfh_piece_tally_add(&t, 1), -1);
  EXPECT_EQ(pfh_piece_tally_add(nullptr, 1), -1);
}

}  // namespace
