/*
 * Builds the bytes, files, streams and folders that tests work on. The byte builders stack:
 * little-endian numbers and text become items, items become a header between two magic bytes and
 * three closing zeros, and headers laid end to end become a directory. Sample builders depend on
 * their arguments alone, while the random one draws its choices from the caller's generator.
 * Temporary names come from atomic counters, the only changing state kept between calls.
 */
#include "fixtures.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
#endif

namespace fixtures {

bytes le16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bytes text(std::string_view s) {
  return bytes(s.begin(), s.end());
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes repeat(std::uint8_t value, std::size_t count) {
  // Parentheses matter here: braces would make a vector of the two elements count and value.
  return bytes(count, value);
}

// The length byte is written as given, never compared with the data, so a damaged item can be
// built too.
bytes item_with_length(std::uint16_t id, std::uint8_t length_byte, const bytes& data) {
  bytes out = le16(id);
  out.push_back(length_byte);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes item(std::uint16_t id, const bytes& data) {
  // The length has one byte: 256 would be stored as 0, leaving the data to be read as further
  // items.
  if (data.size() > 255) throw std::invalid_argument("item data longer than 255 bytes");
  return item_with_length(id, static_cast<std::uint8_t>(data.size()), data);
}

// Items go in unchecked and in the order given. Without any, the result is the 5-byte minimum, AA
// 55 00 00 00, that padded_header counts from.
bytes header_from(const std::vector<bytes>& items) {
  bytes out{0xAA, 0x55};
  for (const bytes& i : items) out.insert(out.end(), i.begin(), i.end());
  out.insert(out.end(), {0, 0, 0});
  return out;
}

bytes header(std::initializer_list<bytes> items) {
  return header_from(std::vector<bytes>(items));
}

bytes padded_header(std::vector<bytes> items, std::size_t length, std::uint8_t fill) {
  std::size_t have = 5;
  for (const bytes& i : items) have += i.size();
  // An item needs at least 3 bytes, for its id and length, so a gap of 1 or 2 cannot be filled.
  // The first test guards the unsigned subtractions, which would wrap.
  if (length < have || length - have == 1 || length - have == 2)
    throw std::invalid_argument("no header has that length");
  std::size_t rest = length - have;  // bytes to fill with items of 3 to 258 bytes each
  while (rest > 0) {
    std::size_t take = rest <= 258 ? rest : 258;
    // Leaving 1 or 2 bytes would strand the next pass, so this item shrinks to leave exactly 3.
    // With rest at 259, taking 258 would leave 1; it takes 256 instead, and an item without data
    // fills the last 3.
    if (rest - take != 0 && rest - take < 3) take = rest - 3;
    items.push_back(item(0x7F7F, repeat(fill, take - 3)));
    rest -= take;
  }
  return header_from(items);
}

bytes header_of_length(std::size_t length, std::uint8_t fill) {
  return padded_header({}, length, fill);
}

bytes unterminated(std::size_t size) {
  bytes out{0xAA, 0x55};
  while (out.size() + 3 <= size) {
    const std::size_t data = std::min<std::size_t>(255, size - out.size() - 3);
    const bytes i = item(0x7F7F, repeat(0x41, data));
    out.insert(out.end(), i.begin(), i.end());
  }
  // One or two bytes may remain, too few for an item: for size 261, the magic and one full item
  // reach 260, and one loose 0x41 follows. A size below 2 cuts the magic itself.
  out.resize(size, 0x41);
  return out;
}

bytes sample_entry(std::uint32_t index) {
  static const char* const kTitles[] = {
      "Weekly net bulletin", "Keplerian elements for amateur satellites",
      "Propagation forecast and solar flux report", "Club meeting minutes",
      "Firmware update for the terminal node controller"};
  static const char* const kExtensions[] = {"TXT", "ZIP", "BIN", "DOC", "PFH"};
  // Dropping the leading digit keeps the zero padding: 42 gives 10000042, then F0000042. Large
  // random indexes can give longer names, or shorter ones where the sum wraps.
  const std::string name = "F" + std::to_string(10000000 + index).substr(1);
  const std::string title = std::string(kTitles[index % 5]) + " #" + std::to_string(index);
  const std::uint32_t when = 946684800u + index * 3607u;
  std::vector<bytes> items = {
      item(0x01, le32(0x1000 + index)),
      item(0x02, text(name)),
      item(0x03, text(kExtensions[index % 5])),
      item(0x04, le32(1000 + index * 37 % 50000)),
      item(0x05, le32(when)),
      item(0x06, le32(when + 60)),
      item(0x07, {0}),
      item(0x08, {static_cast<std::uint8_t>(index % 16)}),
      item(0x09, le16(static_cast<std::uint16_t>(index * 7919u))),
      item(0x0A, le16(static_cast<std::uint16_t>(index * 104729u))),
      item(0x0B, le16(0)),
      item(0x10, text("G4ABC-" + std::to_string(index % 16))),
      item(0x11, text("      ")),
      item(0x12, le32(when + 120)),
      item(0x13, {0}),
      item(0x14, text("ALL")),
      item(0x15, text("      ")),
      item(0x16, le32(0)),
      item(0x17, le32(when + 30 * 86400)),
      item(0x18, {static_cast<std::uint8_t>(index % 4)}),
      item(0x21, text("BID" + std::to_string(index))),
      item(0x22, text(title)),
      item(0x23, text("amateur radio satellite packet bulletin")),
      item(0x24, text("Plain text body, seven bit, lines of at most 80 characters")),
  };
  return header_from(items);
}

bytes sample_directory(std::uint32_t count) {
  bytes out;
  // Entries lie back to back in index order, so a smaller directory is a prefix of a larger one.
  for (std::uint32_t i = 0; i < count; ++i) {
    const bytes e = sample_entry(i);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Directory files assembled at random from valid headers of many lengths, junk (with stray
// magic bytes), damaged headers, unterminated blocks near the 32768 bound and trailing fragments.
bytes random_directory(std::mt19937& rng) {
  bytes out;
  // A seed repeats its file only within one standard library, since the algorithms of the
  // distributions are left to the implementation. Adding or moving a draw changes everything after
  // it.
  const int parts = std::uniform_int_distribution<int>(0, 14)(rng);
  for (int i = 0; i < parts; ++i) {
    bytes piece;
    switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
      case 0:
        piece = repeat(static_cast<std::uint8_t>(rng()),
                       std::uniform_int_distribution<int>(1, 600)(rng));
        break;
      case 1: {
        const std::size_t lengths[] = {256, 257, 32510, 32512, 32513, 32700, 32767};
        piece = header_of_length(lengths[rng() % 7]);
        break;
      }
      case 2:
        // The sizes reach past 32768, so blocks fall on both sides of the bound.
        piece = unterminated(std::uniform_int_distribution<int>(5, 34000)(rng));
        break;
      case 3: {  // a valid header with one byte changed
        piece = sample_entry(static_cast<std::uint32_t>(rng()));
        // The new byte can equal the old one, so this piece is sometimes still intact.
        piece[rng() % piece.size()] = static_cast<std::uint8_t>(rng());
        break;
      }
      case 4: {
        std::size_t l = std::uniform_int_distribution<int>(5, 3000)(rng);
        // No header has 6 or 7 bytes, and padded_header would throw.
        if (l == 6 || l == 7) l = 5;
        piece = header_of_length(l);
        break;
      }
      case 5: {  // junk made of the magic's bytes, zeros and anything
        piece.resize(std::uniform_int_distribution<int>(1, 40)(rng));
        const std::uint8_t kinds[] = {0xAA, 0x55, 0x00};
        for (std::uint8_t& b : piece) b = rng() % 4 < 3 ? kinds[rng() % 3] : rng();
        break;
      }
      case 6:
        piece = header({item(0x0000, {1, 2, 3}), item(0x01, le32(1))});  // an id-0 item with data
        break;
      default:
        piece = sample_entry(static_cast<std::uint32_t>(rng()));
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
  if (rng() % 4 == 0) {  // a trailing fragment of a header
    const bytes tail = sample_entry(1);
    // The remainder stays below the size, so the fragment is never a whole entry, and may be
    // empty.
    out.insert(out.end(), tail.begin(), tail.begin() + rng() % tail.size());
  }
  return out;
}

pfh_descriptor every_field_descriptor() {
  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  d.file_name = "ABCDEFGH";
  d.file_extension = "TXT";
  d.source = "SRC";
  d.destination = "ALL";
  // These fields take addresses, so what they point to must outlive the returned descriptor;
  // locals would dangle.
  d.expiry_time = &kExpiry;
  d.priority = &kPriority;
  d.compression_type = &kCompression;
  d.mbl_message_type = &kMessageType;
  d.bid = "bid";
  d.title = "title";
  d.keywords = "kw";
  d.body_description = "desc";
  d.compression_info = "ci";
  d.user_filename = "user.txt";
  return d;
}

// The length is kept, but different texts can meet: a-b and a_b both give a_b. The cast is needed
// because isalnum is undefined for negative char values.
std::string identifier(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return out;
}

void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  // This also catches a failed open, since the stream then stays in its failed state through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The file must already exist; otherwise the result is false. A size below the present one
// truncates it.
bool make_sparse(const std::filesystem::path& path, std::uint64_t size) {
#if defined(_WIN32)
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  // A file system without sparse files still grows the file, if it has the room.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool grown = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  // CloseHandle comes first in the condition so that the handle is closed even when growing
  // failed.
  return CloseHandle(h) && grown;
#else
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  return !ec;
#endif
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists files and subfolders by last path component, without descending. A folder that cannot be
// opened throws.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.insert(e.path().filename().string());
  return out;
}

unique_file temporary_stream() {
#if defined(_WIN32)
  // The runtime's tmpfile writes to the root of the drive, and Wine's picks a name that another
  // process may pick too; a file created exclusively in the temporary folder serves instead.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path name =
        dir / ("pfh-" + std::to_string(_getpid()) + "-" + std::to_string(counter++) + ".tmp");
    // _O_EXCL makes a taken name fail instead of being shared, and _O_TEMPORARY deletes the file
    // once its last descriptor closes.
    const int fd = _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                          _S_IREAD | _S_IWRITE);
    // Only a taken name is worth another try; other errors end the loop and reach the throw below.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    if (std::FILE* f = _fdopen(fd, "w+b")) return unique_file(f);
    // Without a stream to own it, the descriptor is still this function's to close.
    _close(fd);
    break;
  }
  throw std::runtime_error("cannot create a temporary file");
#else
  unique_file f(std::tmpfile());
  if (!f) throw std::runtime_error("tmpfile failed");
  return f;
#endif
}

unique_file stream_of(const bytes& content) {
  unique_file f = temporary_stream();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f.get()) != content.size())
    throw std::runtime_error("tmpfile write failed");
  // Readers start at the first byte, and C requires a flush or repositioning between writing and
  // reading the same stream.
  std::rewind(f.get());
  return f;
}

scratch_dir::scratch_dir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("pfh-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // False means the name was already there, so the next counter value is tried; other errors
    // throw. A folder is thus never shared with an earlier run.
    if (std::filesystem::create_directory(path_)) return;
  }
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace fixtures
