#include "header_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "events.h"
#include "platform.h"

namespace {

// Whether the reader of a leading header has just returned none for want of memory: it then
// leaves the stream at its start with no indicator set, which a file that holds no header never
// does (its bytes are read, or its end is met).
bool leading_read_ran_out_of_memory(std::FILE* f) {
  return !std::ferror(f) && !std::feof(f) && std::ftell(f) == 0;
}

const char kNoHeader[] = "no PFH header at the start";

}  // namespace

std::string last_error() {
  return std::strerror(errno);
}

unique_file open_regular(const std::string& path, const char* mode, bool& not_regular) {
  const file_kind kind = platform_path_kind(path.c_str());
  not_regular = kind == file_kind::pipe || kind == file_kind::other;
  if (not_regular) return nullptr;
  return unique_file(
      platform_open_regular(path.c_str(), std::string_view(mode) == "r+b", &not_regular));
}

pfh::header leading_header(std::FILE* f, std::string& why, std::uint16_t* length,
                           pfh_status* status) {
  std::rewind(f);
  pfh::header header = pfh::read_leading(f, length);
  pfh_status refused = PFH_OK;
  if (!header) {
    if (leading_read_ran_out_of_memory(f)) throw std::bad_alloc();
    refused = std::ferror(f) ? PFH_ERR_READ : PFH_ERR_NOT_A_HEADER;
    why = refused == PFH_ERR_READ ? "cannot read it: " + last_error() : kNoHeader;
  } else if (pfh_body_offset(header.get()) > PFH_MAX_BODY_OFFSET) {
    refused = PFH_ERR_TOO_LONG;
    why = kHeaderTooLong;
    header.reset();
  }
  if (status != nullptr) *status = refused;
  return header;
}

std::FILE* open_file::stream() {
  if (!stream_) stream_.reset(platform_file_stream(file, false));
  return stream_.get();
}

file_start start_reader::read(open_file& f) {
#if !defined(PFH_PLAIN_FILE_START)
  // The bytes read, whether they are all the file held when it was opened, and how many are
  // wanted: a header and the one that may follow it lie within twice the longest header.
  std::size_t n = 0;
  bool whole = false;
  for (std::size_t want = kStartRead;; want = 2 * PFH_MAX_HEADER_SIZE) {
    if (bytes_.size() < want) bytes_.resize(want);
    while (n < want && !whole) {
      const std::ptrdiff_t r = platform_file_read(f.file, bytes_.data() + n, want - n);
      if (r < 0) return {{}, "cannot read it: " + last_error(), false};
      n += static_cast<std::size_t>(r);
      // A short read of a regular file is its end, where the size tells: no read to see 0. A
      // size of 0 may be no size at all (files the system makes up as they are read).
      whole = r == 0 || (f.file.size > 0 && n >= f.file.size && n < want);
    }
    std::size_t length = 0;
    const pfh_status status = pfh_measure_header(bytes_.data(), n, &length);
    if (status == PFH_ERR_NOT_A_HEADER || (status == PFH_ERR_INCOMPLETE && whole))
      return {{}, kNoHeader, false};
    if (status == PFH_ERR_INCOMPLETE && want == kStartRead) continue;
    // A terminator past the longest header is the leading reader's to judge; within it, so is the
    // body offset, which leading_header refuses only past PFH_MAX_BODY_OFFSET.
    if (status != PFH_OK) break;
    const std::span<const std::uint8_t> header(bytes_.data(), length);
    if (pfh_describes_file(header.data(), header.size(), f.file.size)) return {header, {}, false};
    const std::span<const std::uint8_t> after(bytes_.data() + length, n - length);
    std::size_t next = 0;
    if (!whole && want == kStartRead &&
        pfh_measure_header(after.data(), after.size(), &next) == PFH_ERR_INCOMPLETE)
      continue;
    return {header, {}, is_directory_file(header, f.file.size, after)};
  }
#endif
  std::FILE* const s = f.stream();
  if (s == nullptr) return {{}, "cannot read it: " + last_error(), false};
  std::string why;
  std::uint16_t length = 0;
  held_ = leading_header(s, why, &length);
  if (!held_) return {{}, why, false};
  const std::span<const std::uint8_t> header(held_.get(), length);
  return {header, {}, is_directory_file(s, header)};
}

bool too_large_to_describe(std::FILE* f) {
  std::uint64_t size = 0;
  return platform_stream_kind(f, &size) == file_kind::regular && size > kLargestDescribed;
}

bool starts_with_a_header(std::span<const std::uint8_t> bytes) {
  std::size_t length = 0;
  return pfh_measure_header(bytes.data(), bytes.size(), &length) == PFH_OK;
}

bool is_directory_file(std::span<const std::uint8_t> header, std::uint64_t size,
                       std::span<const std::uint8_t> after) {
  return pfh_is_directory_file(header.data(), header.size(), size, after.data(), after.size());
}

bool is_directory_file(std::FILE* f, std::span<const std::uint8_t> header) {
  std::uint64_t size = 0;
  platform_stream_kind(f, &size);
  if (pfh_describes_file(header.data(), header.size(), size)) return false;
  std::vector<std::uint8_t> after(PFH_MAX_HEADER_SIZE);
  if (std::fseek(f, static_cast<long>(header.size()), SEEK_SET) != 0) return false;
  after.resize(std::fread(after.data(), 1, after.size(), f));
  return is_directory_file(header, size, after);
}

bool write_not_allowed() {
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

std::string status_reason(pfh_status status) {
  std::string out = pfh_status_text(status);
  if (status == PFH_ERR_READ || status == PFH_ERR_WRITE) out += ": " + last_error();
  return out;
}

bool measure_file(std::FILE* f, const std::uint8_t* header, pfh_file_values& out) {
  // On a page of its own: the system copies a read faster into memory that starts on a line of
  // the processor's cache (a block of 1 MiB from the allocator starts 16 bytes into a page).
  constexpr std::size_t kPage = 4096;
  std::vector<std::uint8_t> memory(kBlockSize + kPage);
  const auto misaligned = reinterpret_cast<std::uintptr_t>(memory.data()) % kPage;
  std::uint8_t* const work = memory.data() + (misaligned == 0 ? 0 : kPage - misaligned);
  return pfh_measure_file(f, header, work, kBlockSize, &out) == 0;
}

header_values compared(std::span<const std::uint8_t> header, const pfh_file_values& measured) {
  pfh_checked_item items[PFH_CHECK_ITEM_COUNT];
  header_values out{};
  // A header that the leading reader measured holds its items within its length.
  if (pfh_check_values(header.data(), header.size(), &measured, items) != PFH_OK) return out;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {items[i].id, items[i].status == PFH_OK, items[i].stored, items[i].actual};
  return out;
}

bool agrees(const header_values& values) {
  for (const header_value& v : values)
    if (!v.present || v.stored != v.actual) return false;
  return true;
}

byte_sink stream_sink(std::FILE* out) {
  return [out](const std::uint8_t* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, out) == size;
  };
}

copied copy_rest(std::FILE* in, const byte_sink& out, std::uint64_t* count) {
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in);
    if (count != nullptr) *count += n;
    for (std::size_t at = 0; at < n; at += kWriteSize)
      if (!out(block.data() + at, std::min(kWriteSize, n - at))) return copied::write_failed;
    if (n < block.size()) return std::ferror(in) ? copied::read_failed : copied::all;
  }
}

stream_directory::stream_directory(std::FILE* f, pfh_resume resume, core_events& events)
    : f_(f), events_(events), reader_(pfh::open_directory(read, this, resume)) {
  if (!reader_) throw std::bad_alloc();
}

std::size_t stream_directory::read(void* context, std::uint8_t* buffer, std::size_t size) {
  stream_directory& d = *static_cast<stream_directory*>(context);
  for (;;) {
    // A failure kept from the read before, which gave the bytes it had read first.
    if (std::ferror(d.f_)) {
      errno = d.error_;
      return PFH_READ_FAILED;
    }
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, size, d.f_);
    if (!std::ferror(d.f_)) return n;
    d.error_ = errno != 0 ? errno : EIO;
    if (d.error_ == EINTR && !d.events_.stopped()) {
      std::clearerr(d.f_);
      if (n == 0) continue;
    }
    if (n > 0) return n;
    errno = d.error_;
    return PFH_READ_FAILED;
  }
}
