#include "pfh/splitter.h"

int pfh_splitter_keeps(pfh_splitter_reach* reach, size_t length) {
  if (reach == nullptr) return 0;
  // Compared by differences, so that no sum can wrap.
  if (length > PFH_SPLITTER_LONGEST &&
      (length > PFH_MAX_HEADER_SIZE || reach->kept_after > PFH_MAX_HEADER_SIZE - length))
    return 0;
  reach->kept_after += length;
  return 1;
}

pfh_piece_tally pfh_piece_tally_start(size_t piece_limit, unsigned last_piece) {
  return {piece_limit, last_piece, 0, 0};
}

int pfh_piece_tally_full(const pfh_piece_tally* tally) {
  return tally != nullptr && tally->closed > tally->last_piece ? 1 : 0;
}

int pfh_piece_tally_add(pfh_piece_tally* tally, size_t length) {
  if (tally == nullptr || pfh_piece_tally_full(tally)) return -1;
  // The open piece never holds more than the limit, so the difference does not wrap.
  if (length <= tally->piece_limit - tally->in_piece) {
    tally->in_piece += length;
    return 0;
  }
  tally->in_piece = 0;
  ++tally->closed;
  return 1;
}

unsigned pfh_piece_tally_pieces(const pfh_piece_tally* tally) {
  if (tally == nullptr) return 0;
  return pfh_piece_tally_full(tally) ? tally->closed : tally->closed + 1;
}
