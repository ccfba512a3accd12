// The orders that pfh list and pfh index put headers in.
#ifndef PFHTOOL_HEADER_ORDER_H
#define PFHTOOL_HEADER_ORDER_H

#include <cstdint>
#include <span>

#include <pfh/pfh.hpp>

enum class sort_key { file_order, upload, number };

// The upload time or file number a header is sorted by, the largest first: 0 for a header
// without the item or with one wider than 4 bytes.
inline std::uint32_t key_of(std::span<const std::uint8_t> header, sort_key key) {
  const pfh_item_id id = key == sort_key::upload ? PFH_ITEM_UPLOAD_TIME : PFH_ITEM_FILE_NUMBER;
  const auto item = pfh::find_item(header, id);
  return item ? pfh::number(*item).value_or(0) : 0;
}

#endif  // PFHTOOL_HEADER_ORDER_H
