#include "pfh/repair.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "le.h"
#include "pfh/header.h"
#include "pfh/reader.h"
#include "stream_size.h"
#include "tuning.h"
#include "walk.h"

using namespace pfh_internal;

const pfh_repair_item pfh_repair_items[PFH_REPAIR_ITEM_COUNT] = {
    {PFH_ITEM_FILE_SIZE, 4},     {PFH_ITEM_LAST_MODIFIED, 4},   {PFH_ITEM_BODY_OFFSET, 2},
    {PFH_ITEM_BODY_CHECKSUM, 2}, {PFH_ITEM_HEADER_CHECKSUM, 2},
};

namespace {

struct header_deleter {
  void operator()(std::uint8_t* p) const { pfh_free_header(p); }
};

// The repair, telling its cause; pfh_fix_header_at and pfh_repair_file report it each their way.
pfh_status repair(std::FILE* stream, std::uint32_t now, pfh_repair_report& report) {
  report = {};
  if (stream == nullptr) return PFH_ERR_ARGUMENT;
  stream_seek(stream, 0, SEEK_SET);
  // Taken before the header is read, so that a lack of memory leaves the file unread.
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kRepairBufferSize]);
  if (!work) return PFH_ERR_NO_MEMORY;
  std::uint16_t length = 0;
  std::unique_ptr<std::uint8_t[], header_deleter> header(pfh_read_leading(stream, &length));
  if (!header) return std::ferror(stream) ? PFH_ERR_READ : PFH_ERR_NOT_A_HEADER;

  // A stream without a size (a pipe) would give a false one, and its body loop might never end.
  if (stream_size(stream) < 0) return PFH_ERR_NOT_SEEKABLE;
  if (pfh_body_offset(header.get()) > PFH_MAX_BODY_OFFSET) return PFH_ERR_TOO_LONG;
  pfh_file_values values{};
  const std::int16_t measured =
      pfh_measure_file(stream, header.get(), work.get(), kBodyChunk, &values);
  work.reset();
  if (measured == PFH_ERR_FILE_TOO_LARGE) return PFH_ERR_FILE_TOO_LARGE;
  if (measured != 0) return PFH_ERR_READ;

  const pfh_status stored = pfh_store_values(header.get(), length, &values, now, &report);
  if (stored != PFH_OK) return stored;

  // A write-back that did not go through is a failure, not a repair.
  if (stream_seek(stream, 0, SEEK_SET) != 0) return PFH_ERR_WRITE;
  if (std::fwrite(header.get(), 1, values.body_offset, stream) != values.body_offset ||
      std::ferror(stream))
    return PFH_ERR_WRITE;
  return PFH_OK;
}

}  // namespace

std::uint16_t pfh_checksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t total = 0;
  std::size_t i = 0;
#ifndef PFH_PLAIN_CHECKSUM
  // 32 bytes a step: byte j and byte 16 + j of each step go into 16-bit lane j, which 128 steps
  // cannot overflow (128 * 2 * 255 < 65536), and the lanes are then added up. Written so that
  // the compiler keeps the lanes in vector registers at -O2 and -O3 alike.
  constexpr std::size_t kLanes = 16;
  constexpr std::size_t kStep = 2 * kLanes;
  constexpr std::size_t kStepsPerRound = 128;
  while (count - i >= kStep) {
    std::size_t steps = (count - i) / kStep;
    if (steps > kStepsPerRound) steps = kStepsPerRound;
    std::uint16_t lanes[kLanes] = {};
    for (std::size_t s = 0; s < steps; ++s, i += kStep)
      for (std::size_t j = 0; j < kLanes; ++j)
        lanes[j] = static_cast<std::uint16_t>(lanes[j] + bytes[i + j] + bytes[i + kLanes + j]);
    for (const std::uint16_t lane : lanes) total += lane;
  }
#endif
  for (; i < count; ++i) total += bytes[i];
  return static_cast<std::uint16_t>(total);
}

std::size_t pfh_body_offset(const std::uint8_t* header) {
  std::size_t at = 0;
  find_item(header, SIZE_MAX, PFH_ITEM_END, at);
  return at + PFH_ITEM_HEAD_SIZE;
}

std::uint16_t pfh_header_checksum(const std::uint8_t* header, std::size_t body_offset) {
  std::uint16_t sum = pfh_checksum(header, body_offset);
  // Items found lie before the first id-0 item, so these bytes are within the summed range.
  std::size_t at = 0;
  if (find_item(header, SIZE_MAX, PFH_ITEM_HEADER_CHECKSUM, at) == found::item &&
      header[at + 2] >= 2)
    sum = static_cast<std::uint16_t>(sum - header[at + 3] - header[at + 4]);
  return sum;
}

std::int16_t pfh_body_checksum(std::FILE* stream, long body_offset, std::uint8_t* work,
                               std::size_t work_size, std::uint16_t* sum_out) {
  if (work == nullptr || work_size == 0) return -1;
  // Also clears the end-of-file indicator.
  if (stream_seek(stream, body_offset, SEEK_SET) != 0) return -1;
  std::uint16_t sum = 0;
  // The first read stops where a multiple of the work size from the file's start ends, and so
  // does each read after it: with a work buffer of whole blocks, no read is split between the
  // stream's buffer and the work buffer.
  std::size_t want = work_size - static_cast<std::size_t>(body_offset) % work_size;
  do {
    const std::size_t n = std::fread(work, 1, want, stream);
    sum = static_cast<std::uint16_t>(sum + pfh_checksum(work, n));
    // A short read that has not reached the end is a read error; waiting for the end-of-file
    // indicator would loop forever.
    if (n < want && !std::feof(stream)) return -1;
    want = work_size;
  } while (!std::feof(stream));
  *sum_out = sum;
  return 0;
}

std::int16_t pfh_measure_file(std::FILE* stream, const std::uint8_t* header, std::uint8_t* work,
                              std::size_t work_size, pfh_file_values* out) {
  const std::int64_t end = stream_size(stream);
  if (end < 0) return -1;
  if (end > INT64_C(0xFFFFFFFF)) return PFH_ERR_FILE_TOO_LARGE;
  const std::size_t body_offset = pfh_body_offset(header);
  if (body_offset > PFH_MAX_BODY_OFFSET) return -1;
  std::uint16_t body_checksum = 0;
  if (pfh_body_checksum(stream, static_cast<long>(body_offset), work, work_size, &body_checksum) !=
      0)
    return -1;
  *out = {static_cast<std::uint32_t>(end), static_cast<std::uint16_t>(body_offset), body_checksum};
  return 0;
}

pfh_status pfh_store_values(std::uint8_t* header, std::size_t size, const pfh_file_values* values,
                            std::uint32_t modified_time, pfh_repair_report* report) {
  pfh_repair_report local;
  pfh_repair_report& r = report != nullptr ? *report : local;
  r = {};
  if (header == nullptr || values == nullptr) return PFH_ERR_ARGUMENT;
  r.values = *values;
  if (values->body_offset > size) return PFH_ERR_ARGUMENT;
  const std::uint32_t wanted[PFH_REPAIR_ITEM_COUNT] = {
      values->file_size, modified_time, values->body_offset, values->body_checksum, 0};
  std::uint8_t* data[PFH_REPAIR_ITEM_COUNT] = {};
  int total = 0;
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
    const pfh_repair_item& want = pfh_repair_items[i];
    pfh_item item;
    const pfh_status found = pfh_find_item_in(header, size, want.id, &item);
    if (found == PFH_ERR_BAD_ITEM) return found;
    if (found != PFH_OK) {
      r.item_status[i] = PFH_ERR_NO_ITEM;
    } else if (item.length < want.width) {
      r.item_status[i] = PFH_ERR_ITEM_TOO_SHORT;
    } else {
      data[i] = header + (item.data - header);
      r.old_value[i] = get_le(item.data, want.width);
    }
    r.new_value[i] = wanted[i];
    total += r.item_status[i];
  }
  // The header checksum is zeroed, then set: a repair counts both updates.
  total += r.item_status[PFH_REPAIR_ITEM_COUNT - 1];
  r.total = static_cast<std::int16_t>(total);
  if (total != 0) return PFH_ERR_ITEMS;

  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i)
    put_le(data[i], wanted[i], pfh_repair_items[i].width);
  // Its own bytes count as zero in the header checksum, as they now are.
  const std::uint16_t sum = pfh_checksum(header, values->body_offset);
  put_le(data[PFH_REPAIR_ITEM_COUNT - 1], sum, 2);
  r.new_value[PFH_REPAIR_ITEM_COUNT - 1] = sum;
  return PFH_OK;
}

pfh_status pfh_check_values(const std::uint8_t* header, std::size_t size,
                            const pfh_file_values* values,
                            pfh_checked_item out[PFH_CHECK_ITEM_COUNT]) {
  if (header == nullptr || values == nullptr || out == nullptr || values->body_offset > size)
    return PFH_ERR_ARGUMENT;
  struct checked {
    pfh_item_id id;
    std::uint8_t width;
  };
  constexpr checked kChecked[PFH_CHECK_ITEM_COUNT] = {{PFH_ITEM_FILE_SIZE, 4},
                                                      {PFH_ITEM_BODY_OFFSET, 2},
                                                      {PFH_ITEM_BODY_CHECKSUM, 2},
                                                      {PFH_ITEM_HEADER_CHECKSUM, 2}};
  pfh_checked_item result[PFH_CHECK_ITEM_COUNT] = {};
  std::uint16_t header_sum = pfh_checksum(header, values->body_offset);
  for (std::size_t i = 0; i < PFH_CHECK_ITEM_COUNT; ++i) {
    pfh_checked_item& r = result[i];
    r.id = kChecked[i].id;
    pfh_item item;
    const pfh_status found = pfh_find_item_in(header, size, r.id, &item);
    if (found == PFH_ERR_BAD_ITEM) return found;
    if (found != PFH_OK) {
      r.status = PFH_ERR_NO_ITEM;
    } else if (item.length < kChecked[i].width) {
      r.status = PFH_ERR_ITEM_TOO_SHORT;
    } else {
      r.stored = get_le(item.data, kChecked[i].width);
    }
    // The header checksum's own bytes count as zero where they lie within the summed range.
    if (r.id == PFH_ITEM_HEADER_CHECKSUM && found == PFH_OK && item.length >= 2) {
      const std::size_t at = static_cast<std::size_t>(item.data - header);
      for (std::size_t k = 0; k < 2; ++k)
        if (at + k < values->body_offset)
          header_sum = static_cast<std::uint16_t>(header_sum - item.data[k]);
    }
  }
  result[0].actual = values->file_size;
  result[1].actual = values->body_offset;
  result[2].actual = values->body_checksum;
  result[3].actual = header_sum;
  std::memcpy(out, result, sizeof result);
  return PFH_OK;
}

std::uint32_t pfh_now(void) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

pfh_status pfh_repair_file(std::FILE* stream, std::uint32_t now, pfh_repair_report* report) {
  pfh_repair_report local;
  return repair(stream, now, report != nullptr ? *report : local);
}

std::int16_t pfh_fix_header_at(std::FILE* stream, std::uint32_t now) {
  pfh_repair_report report;
  const pfh_status status = repair(stream, now, report);
  if (status == PFH_OK) return 0;
  if (status == PFH_ERR_ITEMS) return report.total;
  return -1;
}

std::int16_t pfh_fix_header(std::FILE* stream) {
  return pfh_fix_header_at(stream, pfh_now());
}
