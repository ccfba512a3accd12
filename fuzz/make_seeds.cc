// Writes the seed corpora of the fuzz targets, built from the tests' fixtures.
// Usage: pfh_fuzz_seeds DIR   (writes DIR/<target>/<seed>; the committed ones are in fuzz/corpus)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include <pfh/pfh.hpp>

namespace fs = std::filesystem;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_from;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::kMinimal;
using fixtures::le16;
using fixtures::le32;
using fixtures::repeat;
using fixtures::text;

namespace {

// Fills `n` bytes from a fixed formula, so that each run gives the same content. Values wrap at
// 256: body(4) is 11, 48, 85, 122, and index 7 gives 270, stored as 14. The first zero byte comes
// at index 145, so the 8 bytes of a text item hold no zero that would cut its rendering short.
bytes body(std::size_t n) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return out;
}

// Every known id with the data width its value text accepts, one of each kind with a width it
// does not, an empty text, a text of 255 bytes and ids the catalogue does not know.
bytes every_item() {
  std::vector<bytes> items;
  for (const pfh_item_info& row : pfh_catalogue) {
    if (row.id <= 0) continue;  // the terminator and the sentinel
    // HEX8, CHAR and DEC8 take 1 byte or more and share the last branch. A new kind with a fixed
    // width needs a branch of its own, or its items would only show the length error.
    const std::size_t width =
        row.kind == PFH_KIND_HEX32 || row.kind == PFH_KIND_DEC32 || row.kind == PFH_KIND_TIME ? 4
        : row.kind == PFH_KIND_HEX16 || row.kind == PFH_KIND_DEC16                            ? 2
        : row.kind == PFH_KIND_TEXT                                                           ? 8
                                                                                              : 1;
    // The skip above leaves only positive ids, so the cast from signed to unsigned keeps their
    // value.
    items.push_back(item(static_cast<pfh_item_id>(row.id), body(width)));
  }
  // Ids that the loop has already added come a second time from here on, so the header also holds
  // duplicates.
  items.push_back(item(0x04, le16(7)));
  items.push_back(item(0x05, {}));
  items.push_back(item(0x0A, body(3)));
  items.push_back(item(0x22, {}));
  // 255 is the largest value of the length byte; the text and its zero fill PFH_FORMAT_BUFFER_SIZE
  // exactly.
  items.push_back(item(0x23, repeat('k', 255)));
  // Longer than the 85 bytes that the listing of an unknown id shows: 85 groups of 3 characters
  // make 255.
  items.push_back(item(0x7F7F, body(100)));
  // 0xFFFF has the same 16 bits as the sentinel's id of -1, which a lookup must not answer with.
  items.push_back(item(0xFFFF, body(2)));
  return header_from(items);
}

// A header with the five items a repair fills, holding stale values.
std::vector<bytes> repair_items(std::size_t size_width = 4) {
  // The order matters: seeds() erases the two checksum items by position. A `size_width` of 2
  // leaves the file size item too short for a 32-bit number.
  return {item(0x01, le32(0x1234)),
          item(0x02, text("REPORT  ")),
          item(0x04, repeat(0xC7, size_width)),
          item(0x05, le32(111)),
          item(0x06, repeat(0xC7, 4)),
          item(0x09, repeat(0xC7, 2)),
          item(0x0A, repeat(0xC7, 2)),
          item(0x0B, repeat(0xC7, 2)),
          item(0x22, text("Title \xE9\xFF"))};
}

// `target` becomes the folder and `name` the file, so a pair must be unique. The replay test turns
// characters other than letters and digits into underscores, so names of one target must still
// differ after that.
struct seed {
  const char* target;
  const char* name;
  bytes content;
};

std::vector<seed> seeds() {
  const bytes small = header({item(0x01, le32(7)), item(0x02, text("NAME    "))});
  // The item head is 00 00 03: it shares the terminator's id, but its length is not zero.
  const bytes id0 = header({item(0x00, {1, 2, 3}), item(0x01, le32(1))});
  // Magic, then item 0x0001 with its 4 data bytes, and the input stops where the terminator would
  // begin.
  const bytes unterminated{0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2, 3, 4};
  std::vector<bytes> early_end = repair_items();
  early_end.push_back(item(0x00, {1, 2, 3}));
  early_end.push_back(item(0x23, text("keywords behind it")));
  std::vector<bytes> no_checksums = repair_items();
  // Positions 5 and 6 are items 0x09 and 0x0A; the end position 7 is not erased.
  no_checksums.erase(no_checksums.begin() + 5, no_checksums.begin() + 7);

  // Four of 300 make 1200 bytes: the split target takes a limit of 64 + 176 = 240 and, as 1200
  // divides by 5, last piece 3. Each header passes the limit, so pieces 0 to 3 are used up without
  // failure. Five of 410 make 2050 bytes and a limit of 66, and the fifth header finds no name
  // left.
  const bytes h300 = header_of_length(300), h410 = header_of_length(410);
  // Four of these and 100 junk bytes make 2500 bytes, so the limit is 64 + 452 = 516, below 600,
  // and the last piece is again 3. Changing a length or the junk changes both limits.
  const bytes h600 = header_of_length(600);

  bytes mixed;
  // Lengths run from 300 to 707. With reads growing by 256, the first six (up to 485) need 512
  // bytes and the rest (from 522) need 768.
  for (std::size_t i = 0; i < 12; ++i) mixed = concat({mixed, header_of_length(300 + 37 * i)});
  // The last three bytes are a magic and a single byte, too few for an item head.
  mixed = concat({mixed,
                  repeat(0x11, 256),
                  fixtures::sample_entry(9),
                  header_of_length(5000),
                  kMinimal,
                  {0xAA, 0x55, 0x01}});

  // Several lengths sit on either side of a reader's limit. Reads grow in steps of 256 and one of
  // 32768 is rejected, so a header of 32512 bytes (127 steps) is the longest that fits. One of
  // 32513 needs the next step, and the 255 bytes behind it fill that read to exactly 32768.
  return {
      {"read_next", "empty", {}},
      {"read_next", "minimal", kMinimal},
      {"read_next", "sample_entry", fixtures::sample_entry(1)},
      {"read_next", "sample_directory", fixtures::sample_directory(3)},
      {"read_next", "every_item", every_item()},
      {"read_next", "junk_256_then_header", concat({repeat(0x11, 256), small})},
      {"read_next", "header_inside_junk", concat({repeat(0x11, 10), small})},
      {"read_next", "trailing_fragment", concat({kMinimal, {0xAA, 0x55, 0, 0}})},
      {"read_next", "missing_terminator", concat({small, unterminated})},
      {"read_next", "item_data_past_the_end", {0xAA, 0x55, 0x01, 0x00, 0xFF, 1, 2}},
      {"read_next", "id0_item_with_data", id0},
      {"read_next", "header_256", header_of_length(256)},
      {"read_next", "header_1000", concat({header_of_length(1000), kMinimal})},
      {"read_next", "header_32512", concat({header_of_length(32512), kMinimal})},
      {"read_next", "header_32513_and_more",
       concat({header_of_length(32513), repeat(0x22, 255), kMinimal})},

      {"read_leading", "empty", {}},
      {"read_leading", "one_byte", {0xAA}},
      {"read_leading", "no_magic", concat({{0xAA, 0x54}, small})},
      {"read_leading", "minimal", kMinimal},
      {"read_leading", "header_only", small},
      {"read_leading", "header_and_body", concat({fixtures::sample_entry(1), body(600)})},
      {"read_leading", "every_item_and_body", concat({every_item(), body(40)})},
      {"read_leading", "longer_than_first_block", concat({header_of_length(1200), body(300)})},
      {"read_leading", "longer_than_32768", concat({header_of_length(40000), body(10)})},
      {"read_leading", "ends_inside_the_header", {0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2}},
      {"read_leading", "id0_item_with_data", concat({id0, body(20)})},

      {"fix_header", "header_and_body", concat({header_from(repair_items()), body(1500)})},
      {"fix_header", "header_only", header_from(repair_items())},
      {"fix_header", "sample_entry_and_body", concat({fixtures::sample_entry(3), body(2017)})},
      {"fix_header", "file_size_too_short", concat({header_from(repair_items(2)), body(50)})},
      {"fix_header", "no_checksum_items", concat({header_from(no_checksums), body(50)})},
      {"fix_header", "id0_item_ends_it_early", concat({header_from(early_end), body(70)})},
      {"fix_header", "no_magic", concat({{0xAA, 0x54}, small})},
      {"fix_header", "unterminated", unterminated},
      {"fix_header", "empty", {}},
      {"fix_header", "header_32767",
       concat({fixtures::padded_header(repair_items(), 32767), body(20)})},
      {"fix_header", "header_32768",
       concat({fixtures::padded_header(repair_items(), 32768), body(20)})},

      {"directory", "empty", {}},
      {"directory", "minimal_headers", concat({kMinimal, kMinimal, kMinimal})},
      {"directory", "mixed", mixed},
      {"directory", "junk_8_then_sample_directory",
       concat({repeat(0x11, 8), fixtures::sample_directory(152)})},
      {"directory", "stray_magic_in_junk",
       concat({{0xAA, 0x55, 0x01},
               small,
               {0x55, 0xAA, 0xAA, 0x55, 0x00, 0x00},
               kMinimal,
               {0xAA, 0x55, 0x7F, 0x7F, 0x10},
               small,
               {0xAA, 0x55}})},
      {"directory", "id0_item_with_data", concat({id0, small, id0})},
      {"directory", "header_32767_at_the_end", concat({small, header_of_length(32767)})},
      {"directory", "header_32513_and_more",
       concat({header_of_length(32513), repeat(0x22, 255), kMinimal})},
      {"directory", "header_32768_then_header", concat({header_of_length(32768), small})},
      {"directory", "no_terminator_in_32768_then_header",
       concat({fixtures::unterminated(33280), small})},
      {"directory", "trailing_fragment", concat({small, {0xAA, 0x55, 0x01, 0x00, 0x04, 1, 2}})},
      // Longer than the reader's smallest buffer, so that headers lie across its end.
      {"directory", "longer_than_the_buffer",
       concat({fixtures::sample_directory(200), repeat(0x11, 300), header_of_length(32000),
               fixtures::sample_directory(20)})},

      {"split_directory", "empty", {}},
      {"split_directory", "sample_directory", fixtures::sample_directory(8)},
      {"split_directory", "mixed", mixed},
      {"split_directory", "junk_only", repeat(0x11, 700)},
      {"split_directory", "minimal_headers", concat({kMinimal, kMinimal, kMinimal, kMinimal})},
      // Sizes chosen so that the target's limits give one header a piece and four names.
      {"split_directory", "every_name_used", concat({h300, h300, h300, h300})},
      {"split_directory", "every_name_used_then_junk",
       concat({h600, h600, h600, h600, repeat(0x11, 100)})},
      {"split_directory", "more_pieces_than_names", concat({h410, h410, h410, h410, h410})},
  };
}

}  // namespace

// Returns 0 when all seeds are written, 1 on an exception and 2 on wrong usage. Files already in
// DIR under other names are not removed, so a renamed seed leaves its old file behind, and the
// replay test runs each file it finds.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pfh_fuzz_seeds DIR\n", stderr);
    return 2;
  }
  try {
    for (const seed& s : seeds()) {
      const fs::path dir = fs::path(argv[1]) / s.target;
      // Also creates DIR itself when needed, and does nothing for a folder that an earlier seed of
      // the same target made.
      fs::create_directories(dir);
      fixtures::write_file(dir / s.name, s.content);
    }
  } catch (const std::exception& e) {
    // Seeds written before the failure stay on disk.
    std::fprintf(stderr, "pfh_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
