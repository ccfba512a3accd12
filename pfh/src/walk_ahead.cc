#include "walk_ahead.h"

#include <cstring>

#include "pfh/format.h"
#include "tuning.h"
#include "walk.h"

// The walk over a header's items is one chain of dependent loads, each item's length byte giving
// the next item's place, so one header costs the latency of all its items however wide the
// processor. The walk ahead therefore walks several stretches of the bytes side by side, in
// lanes: the first from the start, each other from the first magic found about kRegionHeaders
// headers after the one before. A lane walks header after header, each from the end of the one
// before, until it reaches the next lane's start. The lengths of all the lanes' headers are one
// run of headers back to back up to the first lane that did not end exactly on the next one's
// start, as a lane that started on a magic within some header's data does not.
//
// The headers of a directory mostly have the same items, so each round steps every lane over as
// many items as the last header had, testing the bounds once before the round rather than at
// every item. A lane whose header does not end on a terminator there is walked again item by
// item, as scan_for_terminator does.

namespace pfh_internal {
namespace {

// A lane but the first starts about this many headers after the one before it.
constexpr std::size_t kRegionHeaders = 32;

// The most bytes one step of the walk moves on: an item's head and 255 bytes of data.
constexpr std::size_t kLongestItem = PFH_ITEM_HEAD_SIZE + 255;

struct lane {
  std::size_t start;  // of the lane's next header
  std::size_t stop;   // the next lane's start
  unsigned count;     // headers found
  bool on;
};

// Walks from `q` the way scan_for_terminator does, within `n` bytes, counting the items stepped
// over: true with `q` on the terminator.
bool walk_counting(const std::uint8_t* h, std::size_t n, std::size_t& q, unsigned& items) {
  unsigned k = 0;
  while (q + 2 < n) {
    if (is_terminator(h, q)) {
      items = k;
      return true;
    }
    q = next_item(h, q);
    ++k;
  }
  return false;
}

// The first magic in [from, to) of `p`, or `to`.
std::size_t find_magic(const std::uint8_t* p, std::size_t from, std::size_t to) {
  while (from + 1 < to) {
    const void* found = std::memchr(p + from, PFH_MAGIC_0, to - 1 - from);
    if (found == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p);
    if (p[from + 1] == PFH_MAGIC_1) return from;
    ++from;
  }
  return to;
}

// Places the lanes: the first at the start, each other on the first magic about `region` bytes
// after the one before, none where none is found. Gives how many there are.
unsigned place_lanes(const std::uint8_t* bytes, std::size_t n, std::size_t region,
                     lane (&lanes)[kWalkLanes]) {
  unsigned active = 1;
  lanes[0].on = true;
  for (; active < kWalkLanes; ++active) {
    std::size_t from = active * region;
    const std::size_t least = lanes[active - 1].start + PFH_MIN_HEADER_SIZE;
    if (from < least) from = least;
    const std::size_t to = from + region < n ? from + region : n;
    if (from >= to) break;
    lanes[active].start = find_magic(bytes, from, to);
    if (lanes[active].start == to) break;
    lanes[active].on = true;
  }
  for (unsigned j = 0; j < active; ++j)
    lanes[j].stop = j + 1 < active ? lanes[j + 1].start : lanes[j].start + region;
  return active;
}

// Where each lane's steps of one round ended.
struct round_ends {
  std::size_t q[kWalkLanes];  // where its steps ended
  // Bit j: lane j took the steps and stepped over no terminator.
  unsigned sure;
};
static_assert(kWalkLanes <= sizeof(unsigned) * 8);

// A round's steps. The lanes that may take `steps` steps and look at the terminator after them
// within the bytes held walk side by side, item after item. A lane that may not walks beside the
// first that may, so that the steps test no lane, and what it finds is dropped.
//
// Each lane's pointer runs behind its item by the heads of the steps taken since it last caught
// up, so that a step is a load and one addition; only an item of length 0, which may be the
// terminator, is looked at, off the steps' straight path.
void step_lanes(const std::uint8_t* bytes, std::size_t n, const lane (&lanes)[kWalkLanes],
                unsigned steps, round_ends& r) {
  const std::size_t reach = PFH_MAGIC_SIZE + steps * kLongestItem + PFH_TERMINATOR_SIZE;
  // The first lane that may step; when none may, none steps, and the bytes' start keeps every
  // pointer within them.
  std::size_t beside = 0;
  r.sure = 0;
  for (unsigned j = 0; j < kWalkLanes; ++j) {
    const bool steps_here = lanes[j].on && n - lanes[j].start >= reach;
    if (steps_here && r.sure == 0) beside = lanes[j].start;
    r.sure |= unsigned{steps_here} << j;
  }
  const std::uint8_t* p[kWalkLanes];
  for (unsigned j = 0; j < kWalkLanes; ++j)
    p[j] = bytes + ((r.sure >> j & 1) != 0 ? lanes[j].start : beside) + PFH_MAGIC_SIZE;
  if (r.sure != 0) {
    constexpr unsigned kGroup = 4;
    unsigned i = 0;
    auto zero = [&](unsigned j, unsigned k) {
      if (is_terminator(p[j], k * PFH_ITEM_HEAD_SIZE)) r.sure &= ~(1u << j);
    };
    for (; i + kGroup <= steps; i += kGroup) {
#pragma GCC unroll 16
      for (unsigned j = 0; j < kWalkLanes; ++j) {
#pragma GCC unroll 4
        for (unsigned k = 0; k < kGroup; ++k) {
          const std::uint8_t len = p[j][k * PFH_ITEM_HEAD_SIZE + 2];
          if (len == 0) [[unlikely]]
            zero(j, k);
          p[j] += len;
        }
        p[j] += kGroup * PFH_ITEM_HEAD_SIZE;
      }
    }
    for (; i < steps; ++i)
      for (unsigned j = 0; j < kWalkLanes; ++j) {
        const std::uint8_t len = p[j][2];
        if (len == 0) [[unlikely]]
          zero(j, 0);
        p[j] += PFH_ITEM_HEAD_SIZE + len;
      }
  }
  for (unsigned j = 0; j < kWalkLanes; ++j) r.q[j] = static_cast<std::size_t>(p[j] - bytes);
}

// The length of the lane's header: where its steps ended, or else walked item by item (which
// updates `items`); 0 when it has no whole header within the bytes held.
std::size_t header_length(const std::uint8_t* bytes, std::size_t n, const lane& l,
                          const round_ends& r, unsigned j, unsigned& items) {
  const std::uint8_t* h = bytes + l.start;
  std::size_t at = r.q[j] - l.start;
  // The steps' end counts only where a header can reach: its length is kept in 16 bits.
  if ((r.sure >> j & 1) == 0 || at + 2 >= PFH_MAX_HEADER_SIZE || !is_terminator(h, at)) {
    // Within the bytes held, and never further than a header can reach.
    const std::size_t rest = n - l.start;
    at = PFH_MAGIC_SIZE;
    if (!walk_counting(h, rest < PFH_MAX_HEADER_SIZE ? rest : PFH_MAX_HEADER_SIZE, at, items))
      return 0;
  }
  return at + PFH_TERMINATOR_SIZE;
}

// Whether the lane is done once its header ends at its start: on the next lane's start or past
// it, with all the headers it can keep, or where no header starts.
bool lane_done(const std::uint8_t* bytes, std::size_t n, const lane& l) {
  return l.start >= l.stop || l.count == kLaneHeaders || n - l.start < PFH_MIN_HEADER_SIZE ||
         !starts_with_magic(bytes + l.start, n - l.start);
}

// The lanes' lengths as one run of headers back to back, up to the first lane that did not end
// exactly on the next one's start. Gives how many there are.
unsigned join_lanes(const lane (&lanes)[kWalkLanes], std::uint16_t (&lengths)[kMostWalkedAhead]) {
  unsigned count = lanes[0].count;
  for (unsigned j = 1;
       j < kWalkLanes && lanes[j - 1].start == lanes[j - 1].stop && lanes[j].count > 0; ++j) {
    std::memmove(lengths + count, lengths + j * kLaneHeaders, lanes[j].count * sizeof lengths[0]);
    count += lanes[j].count;
  }
  return count;
}

}  // namespace

unsigned walk_ahead(const std::uint8_t* bytes, std::size_t n, std::size_t last_length,
                    unsigned& items, std::uint16_t (&lengths)[kMostWalkedAhead]) {
  std::size_t region = kRegionHeaders * (last_length > 0 ? last_length : kReadInitial);
  if (region > n / kWalkLanes) region = n / kWalkLanes;
  lane lanes[kWalkLanes] = {};
  unsigned active = place_lanes(bytes, n, region, lanes);
  while (active > 0) {
    round_ends r;
    step_lanes(bytes, n, lanes, items, r);
    for (unsigned j = 0; j < kWalkLanes; ++j) {
      lane& l = lanes[j];
      if (!l.on) continue;
      const std::size_t length = header_length(bytes, n, l, r, j, items);
      if (length > 0) {
        lengths[j * kLaneHeaders + l.count++] = static_cast<std::uint16_t>(length);
        l.start += length;
      }
      if (length == 0 || lane_done(bytes, n, l)) {
        l.on = false;
        --active;
      }
    }
  }
  return join_lanes(lanes, lengths);
}

}  // namespace pfh_internal
