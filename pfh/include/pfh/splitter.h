/* What header_splitter does with a file of headers back to back, apart from any file: which
 * headers it copies and how many pieces it fills, so that a program writing such a file, or
 * predicting the pieces, follows the splitter's own rules. */
#ifndef PFH_SPLITTER_H
#define PFH_SPLITTER_H

#include <stddef.h>

#include "pfh/export.h"
#include "pfh/format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The splitter copies a header of at most PFH_SPLITTER_LONGEST bytes wherever it lies, and a
 * longer one only when its input ends within PFH_MAX_HEADER_SIZE bytes of the header's start. */
#define PFH_SPLITTER_LONGEST 32512
/* A piece is closed once it has received more than this many bytes. */
#define PFH_SPLITTER_PIECE_LIMIT 25000
/* The highest piece number a name can hold: KW__9999.PFH. */
#define PFH_SPLITTER_LAST_PIECE 9999

/* The headers of a file fed from its last back; start with all zero. */
typedef struct pfh_splitter_reach {
  size_t kept_after; /* the bytes of the headers kept so far */
} pfh_splitter_reach;

/* Whether the header of `length` bytes, lying before those given so far, is one the splitter
 * copies when every header kept after it is written too: a long one only when it and those total
 * at most PFH_MAX_HEADER_SIZE bytes. A kept header is counted. 1 or 0; 0 for a null `reach`. */
PFH_EXPORT int pfh_splitter_keeps(pfh_splitter_reach* reach, size_t length);

/* The pieces, header by header in file order: the first is open from the start, each one closed
 * is followed by the next while names last, and the one open at the end counts too, empty or
 * not. Made by pfh_piece_tally_start. */
typedef struct pfh_piece_tally {
  size_t piece_limit;  /* a piece is closed once it has received more than this */
  unsigned last_piece; /* the highest piece number */
  size_t in_piece;     /* the bytes the open piece has received */
  unsigned closed;     /* the pieces closed so far, which is also the open one's number */
} pfh_piece_tally;

/* A tally with no header yet; the splitter's own limits are PFH_SPLITTER_PIECE_LIMIT and
 * PFH_SPLITTER_LAST_PIECE. */
PFH_EXPORT pfh_piece_tally pfh_piece_tally_start(size_t piece_limit, unsigned last_piece);

/* Adds a header of `length` bytes to the open piece: 1 when that closed it, else 0. Once the
 * last name is used (pfh_piece_tally_full), nothing is added and -1 is returned: the splitter
 * stops there with an error. -1 for a null `tally` too. */
PFH_EXPORT int pfh_piece_tally_add(pfh_piece_tally* tally, size_t length);

/* Whether the last name is used: a further header has no piece to go to. 1 or 0. */
PFH_EXPORT int pfh_piece_tally_full(const pfh_piece_tally* tally);

/* The pieces made when the input ends here. */
PFH_EXPORT unsigned pfh_piece_tally_pieces(const pfh_piece_tally* tally);

#ifdef __cplusplus
}
#endif

#endif /* PFH_SPLITTER_H */
