// pfh verify's and pfh fix's checks of one file that holds a header and its body: what keeps it
// from being checked or repaired, in one wording, and what the check found.
#ifndef PFH_CORE_CHECK_H
#define PFH_CORE_CHECK_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "events.h"
#include "header_file.h"

// Why a file was not checked or repaired: the library's status of that kind, the reason in the
// command's words and errno where a call failed. PFH_OK for none.
struct file_refusal {
  pfh_status status = PFH_OK;
  std::string why;
  int error_number = 0;

  explicit operator bool() const { return status != PFH_OK; }
};

// The reason a file larger than a header's file size can hold is refused.
inline constexpr char kTooLarge[] = "larger than a PFH header can describe";

// The items of `header` that keep it from being repaired (`for_verify` false: every item the
// repair stores into) or checked (true: all but the time), each problem in its one wording
// ("no file size (0x04) item", "file size (0x04) has 2 bytes, needs 4"), joined by "; ".
// Empty when there is none.
std::string item_problems(std::span<const std::uint8_t> header, bool for_verify);

// The reason a directory file is not repaired or extracted; each face says how to ask for it
// anyway.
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

#endif  // PFH_CORE_CHECK_H
