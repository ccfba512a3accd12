// The orders that pfh list, pfh index and the Python package put headers in: one set of words,
// one key for each.
#ifndef PFH_CORE_ORDER_H
#define PFH_CORE_ORDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pfh/pfh.hpp>

enum class sort_key { file_order, upload, number, name };

// The words of --sort, as help texts give them.
inline constexpr char kSortWords[] =
    "'upload' or 'number' (largest first), 'name' (name.ext in byte order) or 'offset' (as read, "
    "the default)";

// The key a word of --sort names; none for a word that names none.
inline std::optional<sort_key> parse_sort(std::string_view word) {
  if (word == "offset") return sort_key::file_order;
  if (word == "upload") return sort_key::upload;
  if (word == "number") return sort_key::number;
  if (word == "name") return sort_key::name;
  return std::nullopt;
}

// The message for a word that names no key, `shown` being the word as messages show it.
inline std::string sort_refused(std::string_view shown) {
  return "--sort takes 'upload', 'number', 'name' or 'offset', not '" + std::string(shown) + "'";
}

// The upload time or file number a header is sorted by, the largest first: 0 for a header
// without the item or with one wider than 4 bytes. The item is found as item lookup finds it, so
// an id-0 item ends the search.
inline std::uint32_t key_of(std::span<const std::uint8_t> header, sort_key key) {
  const pfh_item_id id = key == sort_key::upload ? PFH_ITEM_UPLOAD_TIME : PFH_ITEM_FILE_NUMBER;
  const auto item = pfh::find_item(header, id);
  return item ? pfh::number(*item).value_or(0) : 0;
}

// "NAME.EXT" of a header, as the library renders the two texts, for --sort name: the dot only
// before an extension that shows as something, as the listing's NAME.EXT column shows it.
inline std::string name_key(std::span<const std::uint8_t> header) {
  const auto name = pfh::find_item(header, PFH_ITEM_FILE_NAME);
  const auto extension = pfh::find_item(header, PFH_ITEM_FILE_EXTENSION);
  std::string out = name ? pfh::render_value(*name) : "";
  if (extension)
    if (const std::string shown = pfh::render_value(*extension); !shown.empty()) out += "." + shown;
  return out;
}

// Moves each item to the place where `order[i].second` names the item that comes i-th, along each
// cycle of the order: a second array of the items would add their whole size to the peak. The
// places in `order` are used up.
template <class Items, class Order>
void put_in_order(Items& items, Order& order) {
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].second == start) continue;
    auto first = std::move(items[start]);
    std::size_t to = start;
    for (std::size_t from = order[to].second; from != start; from = order[to].second) {
      items[to] = std::move(items[from]);
      order[to].second = to;
      to = from;
    }
    items[to] = std::move(first);
    order[to].second = to;
  }
}

// Puts `items` in the order of `key`, each one's header given by `header_of(item)` and its
// upload time or number, key_of(header, key), by `number_of(item)`, as kept from when it was
// read (its header may have left the cache since): the largest first, names in byte order; equal
// keys keep their order.
template <class Items, class HeaderOf, class NumberOf>
void sort_headers(Items& items, sort_key key, HeaderOf header_of, NumberOf number_of) {
  if (key == sort_key::file_order) return;
  if (key != sort_key::name) {
    // Each item's key beside its place: with the place breaking ties, a plain sort of the pairs
    // is the stable order, without a stable sort's buffer, and the items then move once.
    std::vector<std::pair<std::uint32_t, std::size_t>> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = {number_of(items[i]), i};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    put_in_order(items, order);
    return;
  }
  // Each name made once.
  std::vector<std::pair<std::string, std::size_t>> names;
  names.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    names.emplace_back(name_key(header_of(items[i])), i);
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  put_in_order(items, names);
}

#endif  // PFH_CORE_ORDER_H
