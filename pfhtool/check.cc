// pfh fix and pfh verify: bring a file's leading header up to date, or check that it agrees with
// the file. Both use the library's own measurement, so they can never disagree on a value.
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"

namespace {

std::string label_of(pfh_item_id id) {
  const char* label = pfh_item_name(id);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02x", unsigned{id});
  return std::string(label != nullptr ? label : "item") + " (" + hex + ")";
}

// What keeps the repair items of `header` from taking their values, in words; empty when
// nothing does. Only items for which `wanted` is true are looked at.
std::vector<std::string> item_problems(const std::uint8_t* header,
                                       bool (*wanted)(pfh_item_id) = nullptr) {
  std::vector<std::string> out;
  for (const pfh_repair_item& item : pfh_repair_items) {
    if (wanted != nullptr && !wanted(item.id)) continue;
    std::uint8_t value[4];
    switch (pfh_get_item(item.id, header, item.width, value)) {
      case PFH_ERR_NO_ITEM:
        out.push_back("no " + label_of(item.id) + " item");
        break;
      case PFH_ERR_ITEM_TOO_SHORT: {
        const std::uint8_t* length = pfh_find_item(item.id, header + PFH_MAGIC_SIZE);
        out.push_back(label_of(item.id) + " has " + std::to_string(*length) + " bytes, needs " +
                      std::to_string(item.width));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

std::uint32_t stored(const std::uint8_t* header, pfh_item_id id, std::uint8_t width) {
  std::uint8_t bytes[4] = {};
  pfh_get_item(id, header, width, bytes);
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Reads the leading header, or says why there is none usable.
pfh::header leading_header(std::FILE* f, std::string& why, std::uint16_t* length = nullptr) {
  std::rewind(f);
  pfh::header header = pfh::read_leading(f, length);
  if (!header) {
    why = std::ferror(f) ? "cannot read it: " + last_error() : "no PFH header at the start";
  } else if (pfh_body_offset(header.get()) > PFH_MAX_BODY_OFFSET) {
    why = "its header is too long (the body offset would pass 32767)";
    header.reset();
  }
  return header;
}

// A file whose first header is followed by another one is most likely a directory file: its
// first entry's items describe another file, which repairing would overwrite.
bool body_starts_with_a_header(std::FILE* f, std::uint16_t length) {
  std::uint8_t magic[PFH_MAGIC_SIZE];
  return std::fseek(f, length, SEEK_SET) == 0 && std::fread(magic, 1, sizeof magic, f) == 2 &&
         magic[0] == PFH_MAGIC_0 && magic[1] == PFH_MAGIC_1;
}

// Repairs one file and reports the outcome: success on standard output, failure with its reason
// on standard error. True when the file was repaired.
bool fix_one(const std::string& path, bool force) {
  const auto failed = [&path](const std::string& why) {
    report_error("fix", escaped(path) + ": not repaired: " + why);
    return false;
  };
  // Never "a" or "w": appending would put the header after the body, and "w" empties the file.
  bool not_regular = false;
  unique_file f = open_regular(path, "r+b", not_regular);
  if (not_regular) return failed("not a regular file");
  if (!f) return failed("cannot open it: " + last_error());
  std::string why;
  std::uint16_t length = 0;
  const pfh::header header = leading_header(f.get(), why, &length);
  if (!header) return failed(why);
  const std::vector<std::string> problems = item_problems(header.get());
  if (!problems.empty()) return failed(joined(problems));
  if (!force && body_starts_with_a_header(f.get(), length))
    return failed(
        "another header follows the first, as in a directory file (give --force to repair "
        "the first header anyway)");
  if (pfh_fix_header(f.get()) != 0)
    return failed(std::ferror(f.get()) ? "cannot read or write it: " + last_error()
                                       : "not enough memory");
  // The header reaches the file only when the stream is flushed: a failure there is a failure.
  std::string write_error;
  if (std::fflush(f.get()) != 0 || std::ferror(f.get())) write_error = last_error();
  if (std::fclose(f.release()) != 0 && write_error.empty()) write_error = last_error();
  if (!write_error.empty()) return failed("writing the header failed: " + write_error);
  print(escaped(path) + ": repaired\n");
  return true;
}

bool checked_by_verify(pfh_item_id id) {
  return id != PFH_ITEM_LAST_MODIFIED;
}

// Whether the file agrees with its header. Each disagreement is a line on standard output; a file
// that cannot be checked is reported on standard error.
bool verify_one(const std::string& path) {
  const auto failed = [&path](const std::string& why) {
    report_error("verify", escaped(path) + ": " + why);
    return false;
  };
  bool not_regular = false;
  unique_file f = open_regular(path, "rb", not_regular);
  if (not_regular) return failed("cannot be checked: not a regular file");
  if (!f) return failed("cannot open it: " + last_error());
  std::string why;
  const pfh::header header = leading_header(f.get(), why);
  if (!header) return failed(why);
  const std::vector<std::string> problems = item_problems(header.get(), checked_by_verify);
  if (!problems.empty()) return failed(joined(problems));
  std::vector<std::uint8_t> work(std::size_t{1} << 16);
  pfh_file_values actual{};
  if (pfh_measure_file(f.get(), header.get(), work.data(), work.size(), &actual) != 0)
    return failed("cannot read its body: " + last_error());
  const std::uint8_t* h = header.get();
  struct comparison {
    pfh_item_id id;
    std::uint32_t stored, actual;
    const char* format;
  };
  const comparison comparisons[] = {
      {PFH_ITEM_FILE_SIZE, stored(h, PFH_ITEM_FILE_SIZE, 4), actual.file_size, "%" PRIu32},
      {PFH_ITEM_BODY_OFFSET, stored(h, PFH_ITEM_BODY_OFFSET, 2), actual.body_offset, "%" PRIu32},
      {PFH_ITEM_BODY_CHECKSUM, stored(h, PFH_ITEM_BODY_CHECKSUM, 2), actual.body_checksum,
       "0x%04" PRIx32},
      {PFH_ITEM_HEADER_CHECKSUM, stored(h, PFH_ITEM_HEADER_CHECKSUM, 2),
       pfh_header_checksum(h, actual.body_offset), "0x%04" PRIx32},
  };
  bool agrees = true;
  for (const comparison& c : comparisons) {
    if (c.stored == c.actual) continue;
    agrees = false;
    char stored_text[16], actual_text[16];
    std::snprintf(stored_text, sizeof stored_text, c.format, c.stored);
    std::snprintf(actual_text, sizeof actual_text, c.format, c.actual);
    print(escaped(path) + ": " + label_of(c.id) + ": stored " + stored_text + ", actual " +
          actual_text + "\n");
  }
  if (agrees) print(escaped(path) + ": ok\n");
  return agrees;
}

int run_fix(const cli::arguments& args) {
  bool all = true;
  for (const std::string& path : args.operands) all = fix_one(path, args.has("force")) && all;
  return all ? cli::kSuccess : cli::kFailure;
}

int run_verify(const cli::arguments& args) {
  bool all = true;
  for (const std::string& path : args.operands) all = verify_one(path) && all;
  return all ? cli::kSuccess : cli::kFailure;
}

const cli::option_spec kFixOptions[] = {
    {"force", nullptr, "repair a file even when another header follows its first"},
};

}  // namespace

const cli::command_spec kFixCommand{
    "fix",
    "FILE...",
    "repair the leading header of each file in place",
    "Stores the file's size, the current time as last modified, the body offset and the body\n"
    "and header checksums into the header's existing items, and writes the header back. A\n"
    "file whose header lacks one of these items, or has one too short, is left unchanged, and\n"
    "the reason is named. So is a file whose first header is followed by another, as in a\n"
    "directory file, whose first entry describes some other file. Exit status 1 when any file\n"
    "was not repaired.\n",
    kFixOptions,
    1,
    SIZE_MAX,
    run_fix,
};

const cli::command_spec kVerifyCommand{
    "verify",
    "FILE...",
    "check that each file's leading header agrees with the file",
    "Compares the stored file size, body offset, body checksum and header checksum with the\n"
    "values computed from the file, as fix would store them, and names each that differs.\n"
    "Nothing is changed. Exit status 1 when any file disagrees or has no header.\n",
    {},
    1,
    SIZE_MAX,
    run_verify,
};
