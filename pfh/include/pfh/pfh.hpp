// C++ forms of the PFH library: owning handles that release what the C interface hands out, and
// std::span forms of the bounded calls. Everything here is inline over pfh/pfh.h.
#ifndef PFH_PFH_HPP
#define PFH_PFH_HPP

// This header needs C++20 (std::span); the C interface of pfh/pfh.h needs none of it.
#if !defined(__cplusplus) || \
    (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "pfh/pfh.hpp needs C++20; C++ callers of an older standard include pfh/pfh.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pfh/pfh.h"

namespace pfh {

struct header_deleter {
  void operator()(std::uint8_t* p) const noexcept { pfh_free_header(p); }
};
// A header a reader returned; empty for none.
using header = std::unique_ptr<std::uint8_t[], header_deleter>;

inline header read_next(std::FILE* stream, std::uint16_t& length) {
  return header(pfh_read_next(stream, &length));
}
inline header read_leading(std::FILE* stream, std::uint16_t* length = nullptr) {
  return header(pfh_read_leading(stream, length));
}

struct measurement {
  pfh_status status;
  std::size_t length;  // the header's length when status is PFH_OK
};
inline measurement measure_header(std::span<const std::uint8_t> bytes) {
  measurement m{PFH_OK, 0};
  m.status = pfh_measure_header(bytes.data(), bytes.size(), &m.length);
  return m;
}

// Calls `f(const pfh_item&)` for every item of the header, in order, up to the terminator.
// Returns PFH_END when the walk reached it, or PFH_ERR_BAD_ITEM when an item runs past the end.
template <class F>
pfh_status each_item(std::span<const std::uint8_t> header, F&& f) {
  pfh_item_cursor cursor;
  pfh_item_cursor_init(&cursor, header.data(), header.size());
  pfh_item item;
  pfh_status s;
  while ((s = pfh_next_item(&cursor, &item)) == PFH_OK) f(item);
  return s;
}

// Calls `f(const pfh_item&, bool is_field)` for every item of the header, in order, up to the
// terminator, `is_field` telling whether the item is its id's field (pfh_next_field_item).
// Returns as each_item does.
template <class F>
pfh_status each_field_item(std::span<const std::uint8_t> header, F&& f) {
  pfh_field_cursor cursor;
  pfh_field_cursor_init(&cursor, header.data(), header.size());
  pfh_item item;
  int is_field = 0;
  pfh_status s;
  while ((s = pfh_next_field_item(&cursor, &item, &is_field)) == PFH_OK) f(item, is_field != 0);
  return s;
}

inline std::optional<pfh_item> find_item(std::span<const std::uint8_t> header, pfh_item_id id) {
  pfh_item item;
  if (pfh_find_item_in(header.data(), header.size(), id, &item) != PFH_OK) return std::nullopt;
  return item;
}

inline std::span<const std::uint8_t> data(const pfh_item& item) {
  return {item.data, item.length};
}

// The item's data as a little-endian number, when it is at most four bytes wide.
inline std::optional<std::uint32_t> number(const pfh_item& item) {
  std::uint32_t value = 0;
  if (pfh_item_number(&item, &value) != PFH_OK) return std::nullopt;
  return value;
}

inline std::string format_item(pfh_item_id id, std::uint8_t length, const std::uint8_t* data) {
  char text[PFH_FORMAT_BUFFER_SIZE];
  const std::size_t n = pfh_format_item_n(id, length, data, text, sizeof text);
  return std::string(text, n);
}
inline std::string format_item(const pfh_item& item) {
  return format_item(item.id, item.length, item.data);
}

// The item's value typed; see pfh_item_value.
inline pfh_value item_value(const pfh_item& item) {
  pfh_value value{};
  pfh_item_value(&item, &value);
  return value;
}

// The one rendering of the item's value as text (pfh_render_value), not escaped.
inline std::string render_value(const pfh_item& item) {
  char text[PFH_RENDER_BUFFER_SIZE];
  const std::size_t n = pfh_render_value(&item, text, sizeof text);
  return std::string(text, n);
}

// The id's machine name, or null for 0 and ids outside the catalogue.
inline const char* field_name(pfh_item_id id) {
  return pfh_field_name(id);
}

// The id of a machine name, or nothing for a name no id has.
inline std::optional<pfh_item_id> field_id(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  pfh_item_id id = 0;
  if (pfh_field_id(std::string(name).c_str(), &id) != PFH_OK) return std::nullopt;
  return id;
}

// A time written as times are rendered, in seconds since 1970; see pfh_parse_time.
inline std::optional<std::uint32_t> parse_time(std::string_view text) {
  std::uint32_t seconds = 0;
  if (pfh_parse_time(text.data(), text.size(), &seconds) != PFH_OK) return std::nullopt;
  return seconds;
}

// pfh_store_values on the header's bytes.
inline pfh_status store_values(std::span<std::uint8_t> header, const pfh_file_values& values,
                               std::uint32_t modified_time, pfh_repair_report* report = nullptr) {
  return pfh_store_values(header.data(), header.size(), &values, modified_time, report);
}

inline std::string status_text(int status) {
  return pfh_status_text(status);
}

// The header built from the descriptor, empty for a null argument (which cannot happen here).
inline std::vector<std::uint8_t> build_header(const pfh_descriptor& descriptor) {
  std::vector<std::uint8_t> out(PFH_MAX_WRITTEN_HEADER_SIZE);
  std::size_t length = 0;
  if (pfh_build_header(&descriptor, out.data(), out.size(), &length) != PFH_OK) return {};
  out.resize(length);
  return out;
}
inline int write_header(const pfh_descriptor& descriptor, std::FILE* stream) {
  return pfh_write_header(&descriptor, stream);
}
inline pfh_descriptor cleared_descriptor() {
  pfh_descriptor d;
  pfh_clear_descriptor(&d);
  return d;
}

struct directory_closer {
  void operator()(pfh_directory* d) const noexcept { pfh_directory_close(d); }
};
using directory = std::unique_ptr<pfh_directory, directory_closer>;

inline directory open_directory(std::FILE* stream, pfh_resume resume, std::size_t buffer_size = 0) {
  return directory(pfh_directory_open(stream, resume, buffer_size));
}
// A reader fed by `read`; `context` must outlive it.
inline directory open_directory(pfh_read_fn read, void* context, pfh_resume resume,
                                std::size_t buffer_size = 0) {
  return directory(pfh_directory_open_reader(read, context, resume, buffer_size));
}

inline std::span<const std::uint8_t> bytes(const pfh_record& record) {
  return record.kind == PFH_RECORD_HEADER
             ? std::span<const std::uint8_t>(record.header, record.length)
             : std::span<const std::uint8_t>();
}

// An ordered header list that releases its nodes when it goes.
class list {
 public:
  list() = default;
  list(const list&) = delete;
  list& operator=(const list&) = delete;
  ~list() { pfh_list_free_all(&head_); }

  pfh_list* get() { return &head_; }
  const pfh_list* get() const { return &head_; }
  pfh_list* operator->() { return &head_; }
  const pfh_list* operator->() const { return &head_; }

  // pfh_list_insert, taking over the header.
  pfh_node* insert(header h, std::uint16_t length, std::int32_t key,
                   pfh_node* search_from = nullptr) {
    return pfh_list_insert(&head_, h.release(), length, key, search_from);
  }

 private:
  pfh_list head_{};
};

// ---- header_splitter's rules, for the splitter and for programs that predict it ----
// How the copy of a directory file fills the pieces.
struct split_limits {
  // A piece is closed once it has received more than this many bytes.
  long piece_limit = PFH_SPLITTER_PIECE_LIMIT;
  // The highest piece number a name can hold (KW__9999.PFH).
  int last_piece = PFH_SPLITTER_LAST_PIECE;
};

// pfh_piece_tally, counting the pieces as the splitter fills them.
class piece_tally {
 public:
  explicit piece_tally(const split_limits& limits = {})
      : tally_(pfh_piece_tally_start(static_cast<std::size_t>(limits.piece_limit),
                                     static_cast<unsigned>(limits.last_piece))) {}

  // Whether the open piece is closed right after a header of `length` bytes.
  bool closes_with(long length) const {
    return static_cast<std::size_t>(length) > tally_.piece_limit - tally_.in_piece;
  }
  // Adds a header of `length` bytes to the open piece; true when that closed it.
  bool add(long length) {
    return pfh_piece_tally_add(&tally_, static_cast<std::size_t>(length)) == 1;
  }
  // The bytes the open piece has received.
  long in_piece() const { return static_cast<long>(tally_.in_piece); }
  // The pieces closed so far, which is also the number of the open one.
  int closed() const { return static_cast<int>(tally_.closed); }
  // Whether the last name is used: a further header has no piece to go to.
  bool names_used_up() const { return pfh_piece_tally_full(&tally_) != 0; }
  // The pieces made when the input ends here.
  int pieces() const { return static_cast<int>(pfh_piece_tally_pieces(&tally_)); }

 private:
  pfh_piece_tally tally_;
};

// Fed the headers of a file from its last back, tells which ones the splitter copies
// (pfh_splitter_keeps).
class splitter_reach {
 public:
  // Whether a header of `length` bytes, before those given so far, is kept.
  bool keeps(std::size_t length) { return pfh_splitter_keeps(&reach_, length) != 0; }

 private:
  pfh_splitter_reach reach_{};
};

// ---- Calls that trust a header's terminator ----
// pfh_find_item, const-correct: it walks the items from `items` (just past the magic) up to the
// first id-0 item, without a size. For bytes of unknown origin use the bounded form above,
// find_item(header, id).
inline const std::uint8_t* find_item(pfh_item_id id, const std::uint8_t* items) {
  return pfh_find_item(id, items);
}
inline std::uint8_t* find_item(pfh_item_id id, std::uint8_t* items) {
  return pfh_find_item(id, items);
}

}  // namespace pfh

#endif  // PFH_PFH_HPP
