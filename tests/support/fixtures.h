// Small builders for header bytes, scratch folders and streams, shared by the tests, the sample
// generator and the benchmarks.
#ifndef PFH_TESTS_FIXTURES_H
#define PFH_TESTS_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pfh/pfh.h>
#include "unique_file.h"  // the commands' stream closer, shared with the tests

namespace fixtures {

using ::file_closer;
using ::unique_file;

using bytes = std::vector<std::uint8_t>;

bytes le16(std::uint16_t value);
bytes le32(std::uint32_t value);
bytes text(std::string_view s);
bytes concat(std::initializer_list<bytes> parts);
bytes repeat(std::uint8_t value, std::size_t count);

// One item: id (little-endian), length byte, data. The length byte is the data's size unless
// `length_byte` overrides it (for damaged items).
bytes item(std::uint16_t id, const bytes& data);
bytes item_with_length(std::uint16_t id, std::uint8_t length_byte, const bytes& data);

// The magic, the items and the terminator.
bytes header(std::initializer_list<bytes> items);
bytes header_from(const std::vector<bytes>& items);

// Small headers the tests share: the smallest there is, the magic and the terminator; one of two
// items; one whose first item, of id 0, has data, which the readers step over to the terminator.
inline const bytes kMinimal{0xAA, 0x55, 0, 0, 0};
inline const bytes kSmall = header({item(0x01, le32(7)), item(0x02, text("NAME    "))});
inline const bytes kId0WithData = header({item(0x0000, {1, 2, 3}), item(0x01, le32(1))});

// A valid header of exactly `length` bytes (5, or 8 and more), filled with items of an id the
// library does not know whose data never holds a terminator.
bytes header_of_length(std::size_t length, std::uint8_t fill = 0x41);

// An unterminated block of `size` bytes: the magic, then items of an id the library does not know
// whose data never holds a terminator, the last one cut off by the block's end.
bytes unterminated(std::size_t size);

// The header of `items`, brought to exactly `length` bytes by such filler items after them.
bytes padded_header(std::vector<bytes> items, std::size_t length, std::uint8_t fill = 0x41);

// A realistic directory entry of a few hundred bytes, varied by `index`.
bytes sample_entry(std::uint32_t index);

// `count` sample entries back to back, as in a directory file.
bytes sample_directory(std::uint32_t count);

// A directory file assembled at random from valid headers of many lengths, junk (with stray magic
// bytes), damaged headers, unterminated blocks near the 32768 bound and trailing fragments.
bytes random_directory(std::mt19937& rng);

// A descriptor with every field set: names, texts and the optional values below, over the
// numbers of a cleared descriptor.
inline constexpr std::uint32_t kExpiry = 0x01020304;
inline constexpr std::uint8_t kPriority = 3;
inline constexpr std::uint8_t kCompression = 0x7E;
inline constexpr char kMessageType = 'B';
pfh_descriptor every_field_descriptor();

// A text of 300 characters, longer than any item can hold.
inline const std::string kLong300 = [] {
  std::string s;
  for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}();

// `text` with every character other than a letter or a digit as '_', as test names must be.
std::string identifier(std::string_view text);

// Names the cases of a parameterised test after their `name` field.
struct case_name {
  template <class Info>
  std::string operator()(const Info& info) const {
    return identifier(info.param.name);
  }
};

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);

// Makes the existing file `path` `size` bytes long without writing the new bytes, so that the
// file system keeps a hole. False when the file system cannot hold a file that large. On Windows
// the runtime's own resize refuses a size beyond the drive's free space, as if the bytes were
// written; the file is marked sparse first instead.
bool make_sparse(const std::filesystem::path& path, std::uint64_t size);

// The names of the entries of `folder`.
std::set<std::string> names_in(const std::filesystem::path& folder);

// An empty read-write binary stream on a file that goes when the stream is closed; never null.
// Use it instead of std::tmpfile, which under Wine can give two processes the same file.
unique_file temporary_stream();

// An anonymous read-write binary stream holding `content`, positioned at offset 0.
unique_file stream_of(const bytes& content);

// A fresh, empty folder that is removed with everything in it when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures

#endif  // PFH_TESTS_FIXTURES_H
