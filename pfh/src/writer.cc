#include "pfh/writer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "le.h"
#include "pfh/format.h"

// The header is assembled in memory and handed to the stream in one write, so that a failure
// anywhere in it, not only at its last byte, is seen and reported.

namespace {

constexpr std::size_t kAx25Width = 6;

// Magic, mandatory items and terminator.
constexpr std::size_t kFixedSize = 80;
// The extended group with empty source and destination.
constexpr std::size_t kExtendedSize = 46;
// Two one-byte items and six texts.
constexpr std::size_t kOptionalMaxSize =
    2 * (PFH_ITEM_HEAD_SIZE + 1) + 6 * (PFH_ITEM_HEAD_SIZE + PFH_MAX_ITEM_DATA);
constexpr std::size_t kMaxHeaderSize =
    kFixedSize + kExtendedSize + 2 * PFH_MAX_ITEM_DATA + kOptionalMaxSize;
static_assert(kMaxHeaderSize == PFH_MAX_WRITTEN_HEADER_SIZE);

// A header being assembled; large enough for the longest header the writer can produce.
struct header_buffer {
  std::uint8_t bytes[kMaxHeaderSize];
  std::size_t size;
};

void put8(header_buffer& h, std::uint8_t v) {
  h.bytes[h.size++] = v;
}

void put16(header_buffer& h, std::uint16_t v) {
  pfh_internal::put_le(h.bytes + h.size, v, 2);
  h.size += 2;
}

void put32(header_buffer& h, std::uint32_t v) {
  pfh_internal::put_le(h.bytes + h.size, v, 4);
  h.size += 4;
}

void put_head(header_buffer& h, pfh_item_id id, std::size_t length) {
  put16(h, id);
  put8(h, static_cast<std::uint8_t>(length));
}

void put_item8(header_buffer& h, pfh_item_id id, std::uint8_t v) {
  put_head(h, id, 1);
  put8(h, v);
}

void put_item16(header_buffer& h, pfh_item_id id, std::uint16_t v) {
  put_head(h, id, 2);
  put16(h, v);
}

void put_item32(header_buffer& h, pfh_item_id id, std::uint32_t v) {
  put_head(h, id, 4);
  put32(h, v);
}

// Exactly `width` characters: the text's first ones, then spaces.
void put_fixed_text(header_buffer& h, pfh_item_id id, const char* s, std::size_t width) {
  put_head(h, id, width);
  std::size_t i = 0;
  if (s != nullptr)
    for (; i < width && s[i] != '\0'; ++i) put8(h, static_cast<std::uint8_t>(s[i]));
  for (; i < width; ++i) put8(h, ' ');
}

// At most 255 characters, without the terminating zero; absent gives length 0. A longer text is
// not read beyond its 255th character.
void put_text(header_buffer& h, pfh_item_id id, const char* s) {
  std::size_t length = 0;
  if (s != nullptr)
    while (length < PFH_MAX_ITEM_DATA && s[length] != '\0') ++length;
  put_head(h, id, length);
  for (std::size_t i = 0; i < length; ++i) put8(h, static_cast<std::uint8_t>(s[i]));
}

bool has_extended_or_optional(const pfh_descriptor& d) {
  return d.source != nullptr || d.destination != nullptr || d.expiry_time != nullptr ||
         d.priority != nullptr || d.compression_type != nullptr || d.mbl_message_type != nullptr ||
         d.bid != nullptr || d.title != nullptr || d.keywords != nullptr ||
         d.body_description != nullptr || d.compression_info != nullptr ||
         d.user_filename != nullptr;
}

void assemble(const pfh_descriptor& d, header_buffer& h) {
  h.size = 0;
  put8(h, PFH_MAGIC_0);
  put8(h, PFH_MAGIC_1);
  put_item32(h, PFH_ITEM_FILE_NUMBER, d.file_number);
  put_fixed_text(h, PFH_ITEM_FILE_NAME, d.file_name, PFH_FILE_NAME_WIDTH);
  put_fixed_text(h, PFH_ITEM_FILE_EXTENSION, d.file_extension, PFH_FILE_EXTENSION_WIDTH);
  put_item32(h, PFH_ITEM_FILE_SIZE, d.file_size);
  put_item32(h, PFH_ITEM_CREATE_TIME, d.create_time);
  put_item32(h, PFH_ITEM_LAST_MODIFIED, d.last_modified_time);
  put_item32(h, PFH_ITEM_UPLOAD_TIME, d.upload_time);
  put_item8(h, PFH_ITEM_SEU_FLAG, 0);
  put_item8(h, PFH_ITEM_FILE_TYPE, d.file_type);
  put_item16(h, PFH_ITEM_BODY_CHECKSUM, d.body_checksum);
  put_item16(h, PFH_ITEM_HEADER_CHECKSUM, d.header_checksum);
  put_item16(h, PFH_ITEM_BODY_OFFSET, d.body_offset);

  if (has_extended_or_optional(d)) {
    put_text(h, PFH_ITEM_SOURCE, d.source);
    put_fixed_text(h, PFH_ITEM_AX25_UPLOADER, nullptr, kAx25Width);
    put_item8(h, PFH_ITEM_DOWNLOAD_COUNT, 0);
    put_text(h, PFH_ITEM_DESTINATION, d.destination);
    put_fixed_text(h, PFH_ITEM_AX25_DOWNLOADER, nullptr, kAx25Width);
    put_item32(h, PFH_ITEM_DOWNLOAD_TIME, 0);
    put_item32(h, PFH_ITEM_EXPIRY_TIME, d.expiry_time != nullptr ? *d.expiry_time : 0);
    put_item8(h, PFH_ITEM_PRIORITY, d.priority != nullptr ? *d.priority : 0);

    if (d.compression_type != nullptr) put_item8(h, PFH_ITEM_COMPRESSION_TYPE, *d.compression_type);
    if (d.mbl_message_type != nullptr)
      put_item8(h, PFH_ITEM_MBL_MESSAGE_TYPE, static_cast<std::uint8_t>(*d.mbl_message_type));
    if (d.bid != nullptr) put_text(h, PFH_ITEM_BID, d.bid);
    if (d.body_description != nullptr) put_text(h, PFH_ITEM_BODY_DESCRIPTION, d.body_description);
    if (d.compression_info != nullptr) put_text(h, PFH_ITEM_COMPRESSION_INFO, d.compression_info);
    if (d.user_filename != nullptr) put_text(h, PFH_ITEM_USER_FILENAME, d.user_filename);
    if (d.title != nullptr) put_text(h, PFH_ITEM_TITLE, d.title);
    if (d.keywords != nullptr) put_text(h, PFH_ITEM_KEYWORDS, d.keywords);
  }

  put_head(h, PFH_ITEM_END, 0);
}

}  // namespace

void pfh_clear_descriptor(pfh_descriptor* descriptor) {
  *descriptor = pfh_descriptor{};
}

pfh_status pfh_build_header(const pfh_descriptor* descriptor, std::uint8_t* buffer,
                            std::size_t size, std::size_t* length_out) {
  if (descriptor == nullptr || length_out == nullptr) return PFH_ERR_ARGUMENT;
  header_buffer h;
  assemble(*descriptor, h);
  *length_out = h.size;
  if (size < h.size) return PFH_ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, h.bytes, h.size);
  return PFH_OK;
}

int pfh_write_header(const pfh_descriptor* descriptor, std::FILE* stream) {
  if (stream == nullptr || descriptor == nullptr) return -1;
  header_buffer h;
  assemble(*descriptor, h);

  // Some streams report a failed write through the error indicator alone, with a full count. An
  // indicator set before the call tells nothing about this write, so then the count decides.
  const bool in_error_before = std::ferror(stream) != 0;
  const std::size_t written = std::fwrite(h.bytes, 1, h.size, stream);
  return written == h.size && (in_error_before || std::ferror(stream) == 0) ? 0 : -1;
}
