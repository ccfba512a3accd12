// pfh verify's and pfh fix's checks of one file that holds a header and its body: what keeps it
// from being checked or repaired, in one wording, and what the check found.
#ifndef PFH_CORE_CHECK_H
#define PFH_CORE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "events.h"
#include "header_file.h"

// The refusals that a face words in its own way, told apart by this rather than by their words.
enum class refusal_kind { other, directory_file };

// Why a file was not checked or repaired: the library's status of that kind, the reason in the
// command's words and errno where a call failed. PFH_OK for none.
struct file_refusal {
  pfh_status status = PFH_OK;
  std::string why;
  int error_number = 0;
  refusal_kind kind = refusal_kind::other;

  explicit operator bool() const { return status != PFH_OK; }
};

// The reason a file larger than a header's file size can hold is refused.
inline constexpr char kTooLarge[] = "larger than a PFH header can describe";

// The items of `header` that keep it from being repaired (`for_verify` false: every item the
// repair stores into) or checked (true: all but the time), each problem in its one wording
// ("no file size (0x04) item", "file size (0x04) has 2 bytes, needs 4"), joined by "; ".
// Empty when there is none.
std::string item_problems(std::span<const std::uint8_t> header, bool for_verify);

// The reason a directory file is not repaired or extracted (refusal_kind::directory_file); each
// face says how to ask for it anyway.
inline constexpr char kDirectoryFileRefused[] =
    "a directory file, its first header describing another file";

struct verify_outcome {
  file_refusal refused;
  bool directory = false;  // a directory file, rewound, for the caller to check as one
  header_values values{};  // else the header's values beside the file's
};

// Checks the open regular file `f` against its leading header, reading its body once.
verify_outcome verify_file(std::FILE* f, core_events& events);

struct fix_outcome {
  file_refusal refused;
  bool repaired = false;  // the header was written back
  std::uint32_t now = 0;  // the time stored, when repaired
  pfh_repair_report report{};
  std::vector<std::uint8_t> header;  // the header as the file now has it
};

// Brings the leading header of the regular file `path` into agreement with the file, writing
// only the header back; a file that already agrees is left untouched unless `touch`. A
// directory file is refused unless `force`.
fix_outcome fix_file(const std::string& path, bool force, bool touch, core_events& events);

struct extract_outcome {
  file_refusal refused;
  bool write_failed = false;  // `out` failed (errno tells why)
  std::vector<std::uint8_t> header;
  std::uint64_t body_length = 0;
};

// Copies the body of the open regular file `f`, the bytes after its leading header, to `out`. A
// directory file is refused unless `force`.
extract_outcome extract_body(std::FILE* f, bool force, const byte_sink& out, core_events& events);

// ---------------------------------------------------------------------------------------------
// A directory file: the one check of pfh verify, pfh list's summary and Python's verify.

// How header_splitter would copy the same bytes: which of the listed headers it copies as they
// are, and how many blocks it would copy as headers that start inside them.
struct splitter_view {
  bool known = false;
  std::string why_unknown;
  std::size_t copied = 0;
  std::size_t others = 0;
  unsigned pieces = 0;  // the pieces it would make
};

// The count of a directory file: its headers and skipped bytes as the searching reader finds
// them, and the splitter's view of the same bytes.
struct directory_count {
  bool one_file = false;  // its leading header describes it: one header and its body
  std::size_t headers = 0;
  std::size_t long_headers = 0;  // longer than the splitter copies wherever they lie
  std::uint64_t skipped_bytes = 0;
  splitter_view splitter;

  // A sound directory file: every byte belongs to a header, and header_splitter copies each as
  // it is.
  bool all_copied() const {
    return skipped_bytes == 0 && splitter.known && splitter.copied == headers &&
           splitter.others == 0;
  }
};

// Compares the headers the splitter's reader finds with those of the listing, both in file
// order: a listed header is copied when the splitter finds one at its offset with its length.
// The listing's headers are given first, up to the offset of each splitter's header given.
class splitter_tally {
 public:
  // Is told, for each listed header in file order, the piece the splitter copies it into, or
  // nullopt when it copies none; false from it is returned by settle().
  using placed_fn = std::function<bool(std::uint64_t offset, std::optional<unsigned> piece)>;
  void on_placed(placed_fn f) { placed_ = std::move(f); }

  // A header of the listing.
  void listed(std::uint64_t offset, std::size_t length) { listed_.push_back({offset, length}); }
  // A header of the splitter's reader.
  void found(std::uint64_t offset, std::size_t length);
  // The splitter's reader reached the end of the input.
  void finished();
  // The splitter's reading cannot be made.
  void unknown(std::string why) { view_.why_unknown = std::move(why); }
  // At the end of the listing: the listed headers the splitter never reached are not copied.
  bool settle();

  const splitter_view& view() const { return view_; }

 private:
  struct place {
    std::uint64_t offset;
    std::size_t length;
  };
  bool tell(std::uint64_t offset, std::optional<unsigned> piece) {
    return !placed_ || placed_(offset, piece);
  }

  std::deque<place> listed_;  // the listed headers the splitter has not passed yet
  splitter_view view_;
  pfh::piece_tally pieces_;
  placed_fn placed_;
};

// Counts the open regular file `f` as a directory file from its start, reading it once for the
// listing and header_splitter's reader both, as pfh list does.
file_refusal count_directory_file(std::FILE* f, directory_count& out);

#endif  // PFH_CORE_CHECK_H
