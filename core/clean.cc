#include "clean.h"

#include <algorithm>
#include <deque>
#include <span>
#include <vector>

#include "text.h"

namespace {

// Writes the headers found, keeping a long one only when it and every header kept after it
// total at most PFH_MAX_HEADER_SIZE bytes. That is decided from the end, so from the first long
// header that may still be kept on, the headers are held back. A long one is given up as soon as
// the short ones after it (always kept) pass the bound, or a long one no longer than it follows,
// which would then fit wherever it would. Those left are of growing lengths, so at most 255 long
// headers and 254 bytes of short ones are held.
class header_writer {
 public:
  header_writer(const byte_sink& out, clean_tally& t) : out_(out), t_(t) {}

  bool add(std::span<const std::uint8_t> h, std::string& why) {
    const bool is_long = h.size() > PFH_SPLITTER_LONGEST;
    if (held_.empty() && !is_long) return put(h, why);
    held_.push_back({std::vector<std::uint8_t>(h.begin(), h.end()), is_long, false});
    std::size_t shorts_after = 0;
    std::size_t shortest_long_after = SIZE_MAX;
    for (auto i = held_.rbegin(); i != held_.rend(); ++i) {
      const std::size_t length = i->bytes.size();
      if (!i->is_long) {
        shorts_after += length;
        continue;
      }
      i->dropped = length + shorts_after > PFH_MAX_HEADER_SIZE || shortest_long_after <= length;
      shortest_long_after = std::min(shortest_long_after, length);
    }
    return write_settled(false, why);
  }

  // The end: what is still held is decided from the last header back.
  bool finish(std::string& why) {
    pfh::splitter_reach reach;
    for (auto i = held_.rbegin(); i != held_.rend(); ++i)
      i->dropped = !reach.keeps(i->bytes.size());
    return write_settled(true, why);
  }

 private:
  struct held {
    std::vector<std::uint8_t> bytes;
    bool is_long;
    bool dropped;
  };

  // Drops the long headers given up, and writes the headers before the first one still open.
  bool write_settled(bool all, std::string& why) {
    std::erase_if(held_, [&](const held& h) {
      if (h.dropped) {
        t_.dropped += h.bytes.size();
        ++t_.long_dropped;
      }
      return h.dropped;
    });
    while (!held_.empty() && (all || !held_.front().is_long)) {
      if (!put(held_.front().bytes, why)) return false;
      held_.pop_front();
    }
    return true;
  }

  bool put(std::span<const std::uint8_t> h, std::string& why) {
    why.clear();
    if (!out_(h.data(), h.size())) return false;
    ++t_.written;
    return true;
  }

  const byte_sink& out_;
  clean_tally& t_;
  std::deque<held> held_;
};

}  // namespace

bool clean_headers(pfh_directory* reader, const byte_sink& out, const std::string& in_name,
                   clean_tally& t, std::string& why) {
  header_writer writer(out, t);
  for (;;) {
    pfh_record r;
    switch (pfh_directory_next(reader, &r)) {
      case PFH_RECORD_HEADER:
        if (!writer.add(pfh::bytes(r), why)) return false;
        break;
      case PFH_RECORD_SKIPPED:
        t.dropped += r.length;
        break;
      case PFH_RECORD_END:
        return writer.finish(why);
      case PFH_RECORD_ERROR:
        why = escaped(in_name) + ": cannot read it: " + last_error();
        return false;
    }
  }
}
