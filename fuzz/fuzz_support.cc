#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pfh/pfh.hpp>
#include "item_model.h"

namespace fuzz {

void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

int memory_file(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("pfh-fuzz", 0);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

// A file in memory rather than fmemopen: glibc's memory streams hide their buffered bytes, so the
// sequential reader would never take its path for headers that lie whole in the stream's buffer.
memory_stream::memory_stream(const std::uint8_t* data, std::size_t size) {
  file_.reset(fdopen(memory_file(data, size), "rb"));
  FUZZ_CHECK(file_ != nullptr);
}

namespace {

constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// Lookups walk the header from its start, so looking up every item of a header of thousands of
// small items would cost quadratic time: the first items and the last few are looked up.
constexpr std::size_t kLookedUp = 32;

using model::walked_item;

std::vector<walked_item> walk(const std::uint8_t* h, std::size_t length) {
  std::vector<walked_item> items = model::walk_items(h, length);
  const std::size_t end = items.empty() ? 2 : items.back().at + 3 + items.back().length;
  FUZZ_CHECK(end + 3 == length);  // the walk ends on the terminator, the header's last 3 bytes
  return items;
}

// Offset of the length byte that a lookup of `id` must find: ids only are compared, the first
// id-0 item ends the search.
std::size_t expected_lookup(const std::vector<walked_item>& items, std::size_t length,
                            pfh_item_id id) {
  for (const walked_item& i : items) {
    if (i.id == id) return i.at + 2;
    if (i.id == 0) return kAbsent;
  }
  return id == 0 ? length - 1 : kAbsent;
}

std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t* from, std::size_t n) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n == 0 ? 1 : n]);
  if (n > 0) std::memcpy(out.get(), from, n);
  return out;
}

void check_lookup(const std::uint8_t* h, std::size_t length, const std::vector<walked_item>& items,
                  pfh_item_id id) {
  const std::size_t found = expected_lookup(items, length, id);
  const std::uint8_t* got = pfh_find_item(id, h + 2);
  FUZZ_CHECK(found == kAbsent ? got == nullptr : got == h + found);
}

// What a get must leave alone: a filled buffer one byte longer than any item's data.
constexpr std::size_t kProbeSize = 256;
const std::array<std::uint8_t, kProbeSize>& untouched() {
  static const std::array<std::uint8_t, kProbeSize> filled = [] {
    std::array<std::uint8_t, kProbeSize> a;
    a.fill(0xA5);
    return a;
  }();
  return filled;
}

// `scratch` is a copy of the header of exactly its length (so that a write past the header is
// caught); it is restored before returning.
void check_get_and_set(const std::uint8_t* h, std::size_t length,
                       const std::vector<walked_item>& items, std::uint8_t* scratch, pfh_item_id id,
                       std::uint8_t want) {
  const std::size_t found = expected_lookup(items, length, id);
  const std::int16_t expected = found == kAbsent  ? PFH_ERR_NO_ITEM
                                : h[found] < want ? PFH_ERR_ITEM_TOO_SHORT
                                                  : PFH_OK;

  // A byte past the requested length of either buffer must stay as it was.
  std::uint8_t destination[kProbeSize];
  std::memcpy(destination, untouched().data(), sizeof destination);
  FUZZ_CHECK(pfh_get_item(id, h, want, destination) == expected);
  const std::size_t copied = expected == PFH_OK ? want : 0;
  if (copied > 0) FUZZ_CHECK(std::memcmp(destination, h + found + 1, copied) == 0);
  FUZZ_CHECK(std::memcmp(destination + copied, untouched().data(), sizeof destination - copied) ==
             0);

  std::uint8_t source[kProbeSize];
  for (std::size_t i = 0; i < want; ++i)
    source[i] = static_cast<std::uint8_t>(expected == PFH_OK ? ~h[found + 1 + i] : i);
  FUZZ_CHECK(pfh_set_item(id, scratch, want, source) == expected);
  if (expected != PFH_OK) {
    FUZZ_CHECK(std::memcmp(scratch, h, length) == 0);
    return;
  }
  const std::size_t value = found + 1;
  FUZZ_CHECK(std::memcmp(scratch, h, value) == 0);
  FUZZ_CHECK(std::memcmp(scratch + value, source, want) == 0);
  FUZZ_CHECK(std::memcmp(scratch + value + want, h + value + want, length - value - want) == 0);
  std::memcpy(scratch + value, h + value, want);
}

void check_typed_getter(const std::uint8_t* h, std::size_t length,
                        const std::vector<walked_item>& items, pfh_item_id id,
                        std::int16_t (*getter)(const std::uint8_t*, std::uint32_t*),
                        std::int16_t absent) {
  const std::size_t found = expected_lookup(items, length, id);
  std::uint32_t out = 0xDEADBEEF;
  const std::int16_t status = getter(h, &out);
  if (found == kAbsent) {
    FUZZ_CHECK(status == absent && out == 0xDEADBEEF);
    return;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < h[found] && i < 4; ++i)
    value |= std::uint32_t{h[found + 1 + i]} << (8 * i);
  FUZZ_CHECK(status == 0 && out == value);
}

void check_bounded_lookup(const std::uint8_t* cut, std::size_t length, std::size_t size,
                          const std::vector<walked_item>& items, pfh_item_id id) {
  std::size_t at = 0;
  const pfh_status expected = model::bounded_lookup(items, length, size, id, at);
  pfh_item got{};
  FUZZ_CHECK(pfh_find_item_in(cut, size, id, &got) == expected);
  if (expected == PFH_OK) {
    FUZZ_CHECK(got.id == id && got.length == cut[at + 2] && got.data == cut + at + 3);
  }
}

// The lookup of several ids in one walk, each as the bounded lookup finds it: the ids below 64 of
// every other item, and some that the header's bytes pick, which it may lack.
void check_lookup_of_many(const std::uint8_t* cut, std::size_t length, std::size_t size,
                          const std::vector<walked_item>& items) {
  std::uint64_t wanted = size > 0 ? std::uint64_t{cut[size - 1]} << 24 | cut[size / 2] : 1;
  for (std::size_t n = 0; n < items.size(); n += 2)
    if (items[n].id < 64) wanted |= std::uint64_t{1} << items[n].id;
  pfh_item found[64];
  const std::uint64_t has = pfh_find_items(cut, size, wanted, found);
  for (pfh_item_id id = 0; id < 64; ++id) {
    std::size_t at = 0;
    const bool one = model::bounded_lookup(items, length, size, id, at) == PFH_OK;
    const bool asked = (wanted >> id & 1) != 0;
    FUZZ_CHECK(((has >> id & 1) != 0) == (asked && one));
    if (asked && one)
      FUZZ_CHECK(found[id].id == id && found[id].length == cut[at + 2] &&
                 found[id].data == cut + at + 3);
  }
}

// The item's data as a number: its little-endian value up to four bytes, refused beyond.
void check_number(const pfh_item& item) {
  std::uint32_t out = 0xDEADBEEF;
  const pfh_status s = pfh_item_number(&item, &out);
  if (item.length > 4) {
    FUZZ_CHECK(s == PFH_ERR_ITEM_TOO_LONG && out == 0xDEADBEEF);
    return;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < item.length; ++i) value |= std::uint32_t{item.data[i]} << (8 * i);
  FUZZ_CHECK(s == PFH_OK && out == value);
}

// The bounded calls on the first `size` bytes of the header, copied into a buffer of exactly that
// size so that a read past them is caught: the measurement, the cursor's walk and the lookups of
// the first item's id, the last item's id, id 0 and an id that may be absent.
void check_cut(const std::uint8_t* h, std::size_t length, const std::vector<walked_item>& items,
               std::size_t size) {
  const auto cut = exact_copy(h, size);

  // The scan stops on the first item (the terminator included) whose length byte lies past the
  // bytes it may look at; the terminator is found only when all of the header is there.
  const std::size_t n = size < PFH_MAX_HEADER_SIZE ? size : PFH_MAX_HEADER_SIZE;
  std::size_t stop = length - 3;
  for (const walked_item& i : items) {
    if (i.at + 2 >= n) {
      stop = i.at;
      break;
    }
  }
  std::size_t measured = 0;
  const pfh_status s = pfh_measure_header(cut.get(), size, &measured);
  if (stop + 2 < n) {
    FUZZ_CHECK(s == PFH_OK && measured == length);
  } else {
    FUZZ_CHECK(s == (stop + 3 > PFH_MAX_HEADER_SIZE ? PFH_ERR_TOO_LONG : PFH_ERR_INCOMPLETE));
  }

  pfh_item_cursor cursor;
  pfh_item_cursor_init(&cursor, cut.get(), size);
  pfh_item got{};
  std::size_t walked = 0;
  for (; walked < items.size() && items[walked].at + 3 + items[walked].length <= size; ++walked) {
    const walked_item& i = items[walked];
    FUZZ_CHECK(pfh_next_item(&cursor, &got) == PFH_OK);
    FUZZ_CHECK(got.id == i.id && got.length == i.length && got.data == cut.get() + i.at + 3);
    if (size == length) check_number(got);
  }
  const pfh_status last = pfh_next_item(&cursor, &got);
  if (walked == items.size() && size == length) {
    FUZZ_CHECK(last == PFH_END);
  } else {
    FUZZ_CHECK(last == PFH_ERR_BAD_ITEM);
    const std::size_t offset = cursor.offset;
    FUZZ_CHECK(pfh_next_item(&cursor, &got) == PFH_ERR_BAD_ITEM && cursor.offset == offset);
  }

  check_bounded_lookup(cut.get(), length, size, items, 0);
  check_bounded_lookup(cut.get(), length, size, items, 0x4242);
  check_lookup_of_many(cut.get(), length, size, items);
  if (!items.empty()) {
    check_bounded_lookup(cut.get(), length, size, items, items.front().id);
    check_bounded_lookup(cut.get(), length, size, items, items.back().id);
  }
}

// The whole header and cuts of it: every cut of a short header, and of a long one those around
// the first and last items' heads and data ends and the header's own end.
void check_bounded(const std::uint8_t* h, std::size_t length,
                   const std::vector<walked_item>& items) {
  check_cut(h, length, items, length);
  if (length <= 100) {
    for (std::size_t size = 0; size < length; ++size) check_cut(h, length, items, size);
    return;
  }
  std::vector<std::size_t> sizes = {0, 1, 2, length - 3, length - 2, length - 1};
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n >= 6 && n + 3 < items.size()) continue;
    const walked_item& i = items[n];
    for (std::size_t k = 0; k < 4; ++k) sizes.push_back(i.at + k);
    sizes.push_back(i.at + 3 + i.length - 1);
  }
  for (const std::size_t size : sizes)
    if (size < length) check_cut(h, length, items, size);
}

// The bounded value text, into buffers of exactly the sizes given, so that a write past them is
// caught: whatever the size, the whole text's length, and as much of the text as fits.
void check_bounded_text(const walked_item& item, const std::uint8_t* data, const char* whole) {
  const std::size_t n = std::strlen(whole);
  const std::uint8_t* d = item.length == 0 ? nullptr : data;
  FUZZ_CHECK(pfh_format_item_n(item.id, item.length, d, nullptr, 0) == n);
  for (const std::size_t size :
       {std::size_t{1}, n / 2 + 1, n, n + 1, std::size_t{PFH_FORMAT_BUFFER_SIZE}}) {
    if (size == 0) continue;
    const std::unique_ptr<char[]> out(new char[size]);
    FUZZ_CHECK(pfh_format_item_n(item.id, item.length, d, out.get(), size) == n);
    const std::size_t kept = n < size - 1 ? n : size - 1;
    FUZZ_CHECK(std::memcmp(out.get(), whole, kept) == 0 && out[kept] == '\0');
  }
}

const pfh_item_info* catalogue_row(pfh_item_id id) {
  for (std::size_t i = 0; i + 1 < PFH_CATALOGUE_ROWS; ++i)
    if (static_cast<pfh_item_id>(pfh_catalogue[i].id) == id) return &pfh_catalogue[i];
  return nullptr;
}

// `out` holds exactly PFH_FORMAT_BUFFER_SIZE characters, so that writing past the text is caught.
void check_rendering(const std::uint8_t* h, const walked_item& item, char* out, bool bounded) {
  // The data in a buffer of its own exact size, so that reading past it is caught; none at all
  // for an empty item, which may be given without data.
  const auto data = exact_copy(h + item.at + 3, item.length);
  std::memset(out, 0x7F, PFH_FORMAT_BUFFER_SIZE);
  pfh_format_item(item.id, item.length, item.length == 0 ? nullptr : data.get(), out);
  FUZZ_CHECK(std::memchr(out, 0, PFH_FORMAT_BUFFER_SIZE) != nullptr);
  if (bounded) check_bounded_text(item, data.get(), out);

  const pfh_item_info* row = catalogue_row(item.id);
  const char* name = pfh_item_name(item.id);
  if (row == nullptr) {
    FUZZ_CHECK(name == nullptr);
    std::string listing;
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < item.length && i < 85; ++i) {
      listing += kDigits[data[i] >> 4];
      listing += kDigits[data[i] & 0x0F];
      listing += ' ';
    }
    FUZZ_CHECK(listing == out);
  } else {
    FUZZ_CHECK(name != nullptr && std::strcmp(name, row->label) == 0);
    if (row->kind == PFH_KIND_TEXT) {
      std::size_t n = 0;
      while (n < item.length && data[n] != 0) ++n;
      FUZZ_CHECK(std::strlen(out) == n && std::memcmp(out, data.get(), n) == 0);
    }
  }
}

}  // namespace

void exercise_items(const std::uint8_t* h, std::size_t length) {
  FUZZ_CHECK(length >= 5 && h[0] == 0xAA && h[1] == 0x55);
  const std::vector<walked_item> items = walk(h, length);
  const auto scratch = exact_copy(h, length);
  const std::unique_ptr<char[]> out(new char[PFH_FORMAT_BUFFER_SIZE]);

  for (std::size_t n = 0; n < items.size(); ++n) {
    const bool looked_up = n < kLookedUp || n + 4 >= items.size();
    if (looked_up) {
      const walked_item& i = items[n];
      check_lookup(h, length, items, i.id);
      check_get_and_set(h, length, items, scratch.get(), i.id, i.length);
      check_get_and_set(h, length, items, scratch.get(), i.id, 0);
      if (i.length < 255) check_get_and_set(h, length, items, scratch.get(), i.id, i.length + 1);
    }
    check_rendering(h, items[n], out.get(), looked_up);
  }

  // Ids that may be absent: the known ones, the terminator's and the sentinel's.
  for (std::size_t r = 0; r < PFH_CATALOGUE_ROWS; ++r)
    check_lookup(h, length, items, static_cast<pfh_item_id>(pfh_catalogue[r].id));
  check_get_and_set(h, length, items, scratch.get(), PFH_ITEM_FILE_SIZE, 4);
  check_get_and_set(h, length, items, scratch.get(), 0xFFFF, 255);

  check_typed_getter(h, length, items, PFH_ITEM_UPLOAD_TIME, pfh_get_upload_time,
                     PFH_ERR_NO_UPLOAD_TIME);
  check_typed_getter(h, length, items, PFH_ITEM_FILE_NUMBER, pfh_get_file_number,
                     PFH_ERR_NO_FILE_NUMBER);

  check_bounded(h, length, items);
}

}  // namespace fuzz
