/*
 * Reads the leading header of a file and compares the numbers it stores with those measured from
 * the file. leading_header rewinds the stream and gives a header or a reason;
 * measure_header_values pairs stored with measured numbers, and agrees judges the pairs. The calls
 * share the stream's position and error state, and errno, so a reason has to be made before the
 * next call disturbs them.
 */
#include "header_file.h"

#include <cerrno>
#include <new>
#include <span>
#include <vector>

#include "commands.h"
#include "platform.h"

pfh::header leading_header(std::FILE* f, std::string& why, std::uint16_t* length) {
  std::rewind(f);
  pfh::header header = pfh::read_leading(f, length);
  if (!header) {
    // Thrown rather than put in `why`, so that a lack of memory is not told as a file without a
    // header.
    if (leading_read_ran_out_of_memory(f)) throw std::bad_alloc();
    why = std::ferror(f) ? "cannot read it: " + last_error() : "no PFH header at the start";
  } else if (pfh_body_offset(header.get()) > PFH_MAX_BODY_OFFSET) {
    why = "its header is too long (the body offset would pass 32767)";
    header.reset();
  }
  return header;
}

bool leading_read_ran_out_of_memory(std::FILE* f) {
  // No error, no end of file and a position still at 0: the read gave up before it took a byte.
  return !std::ferror(f) && !std::feof(f) && std::ftell(f) == 0;
}

bool too_large_to_describe(std::FILE* f) {
  std::uint64_t size = 0;
  return platform_stream_kind(f, &size) == file_kind::regular && size > kLargestDescribed;
}

bool body_starts_with_a_header(std::FILE* f, std::uint16_t length) {
  std::uint8_t magic[PFH_MAGIC_SIZE];
  return std::fseek(f, length, SEEK_SET) == 0 && std::fread(magic, 1, sizeof magic, f) == 2 &&
         magic[0] == PFH_MAGIC_0 && magic[1] == PFH_MAGIC_1;
}

std::uint32_t stored_number(std::span<const std::uint8_t> header, pfh_item_id id,
                            std::uint8_t width) {
  const auto item = pfh::find_item(header, id);
  // A missing or too narrow item gives 0, which a stored 0 gives too; measure_header_values
  // therefore keeps `present` apart.
  if (!item || item->length < width) return 0;
  return pfh::number({id, width, item->data}).value_or(0);
}

bool store_number(std::uint8_t* header, pfh_item_id id, std::uint8_t width, std::uint32_t value) {
  // Lowest byte first: 0x1234 becomes 34 12 00 00, so the first `width` bytes hold the low part of
  // the value.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return pfh_set_item(id, header, width, bytes) == PFH_OK;
}

bool write_not_allowed() {
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

std::string status_reason(pfh_status status) {
  std::string out = pfh_status_text(status);
  if (status == PFH_ERR_READ || status == PFH_ERR_WRITE) out += ": " + last_error();
  return out;
}

bool measure_header_values(std::FILE* f, const std::uint8_t* header, std::uint16_t length,
                           header_values& out) {
  std::vector<std::uint8_t> work(kBlockSize);
  pfh_file_values actual{};
  if (pfh_measure_file(f, header, work.data(), work.size(), &actual) != 0) return false;
  const std::span<const std::uint8_t> bytes(header, length);
  const auto value = [&bytes](pfh_item_id id, std::uint8_t width, std::uint32_t measured) {
    const auto item = pfh::find_item(bytes, id);
    return header_value{id, item && item->length >= width, stored_number(bytes, id, width),
                        measured};
  };
  out = {value(PFH_ITEM_FILE_SIZE, 4, actual.file_size),
         value(PFH_ITEM_BODY_OFFSET, 2, actual.body_offset),
         value(PFH_ITEM_BODY_CHECKSUM, 2, actual.body_checksum),
         value(PFH_ITEM_HEADER_CHECKSUM, 2, pfh_header_checksum(header, actual.body_offset))};
  return true;
}

bool agrees(const header_values& values) {
  for (const header_value& v : values)
    if (!v.present || v.stored != v.actual) return false;
  return true;
}
