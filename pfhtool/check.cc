// pfh fix and pfh verify: bring a file's leading header up to date, or check that it agrees with
// the file. Both use the library's own measurement, so they can never disagree on a value.
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "render.h"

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

// A value as the command shows it: sizes in decimal, times and checksums in their own forms.
std::string shown(pfh_item_id id, std::uint32_t value) {
  switch (id) {
    case PFH_ITEM_LAST_MODIFIED:
      return render_time(value);
    case PFH_ITEM_BODY_CHECKSUM:
    case PFH_ITEM_HEADER_CHECKSUM:
      return render_checksum(static_cast<std::uint16_t>(value));
    default:
      return std::to_string(value);
  }
}

// "file size 100 -> 3080, ..." for each repaired item whose value the repair changed, in the
// order the repair stores them. `header` is the header before the repair; it is updated here as
// the repair updated the file's, to learn the new header checksum.
std::string changes(std::uint8_t* header, std::uint16_t length, const pfh_repair_report& report,
                    std::uint32_t now) {
  const pfh_file_values& v = report.values;
  const std::uint32_t values[PFH_REPAIR_ITEM_COUNT] = {v.file_size, now, v.body_offset,
                                                       v.body_checksum, 0};
  std::uint32_t before[PFH_REPAIR_ITEM_COUNT];
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
    const pfh_repair_item& item = pfh_repair_items[i];
    before[i] = stored_number({header, length}, item.id, item.width);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(values[i]), static_cast<std::uint8_t>(values[i] >> 8),
        static_cast<std::uint8_t>(values[i] >> 16), static_cast<std::uint8_t>(values[i] >> 24)};
    pfh_set_item(item.id, header, item.width, bytes);
  }
  std::string out;
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
    const pfh_item_id id = pfh_repair_items[i].id;
    const std::uint32_t after =
        id == PFH_ITEM_HEADER_CHECKSUM ? pfh_header_checksum(header, v.body_offset) : values[i];
    if (after == before[i]) continue;
    out += (out.empty() ? "" : ", ") + item_label(id) + " " + shown(id, before[i]) + " -> " +
           shown(id, after);
  }
  return out.empty() ? "nothing changed" : out;
}

// Brings one file's header into agreement with the file and reports the outcome: the result on
// standard output, a failure with its reason on standard error. A file that already agrees is
// left untouched unless `touch` asks for the current time to be stored anyway. True unless it
// failed.
bool fix_one(const std::string& path, bool force, bool touch) {
  const auto failed = [&path](const std::string& why) {
    report_error("fix", escaped(path) + ": not repaired: " + why);
    return false;
  };
  // Declared before the stream, so that it outlives the stream's last flush.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  // Never "a" or "w": appending would put the header after the body, and "w" empties the file.
  bool not_regular = false;
  unique_file f = open_regular(path, "r+b", not_regular);
  // A file that may not be written can still be found up to date.
  std::string write_refused;
  if (!f && !not_regular && write_not_allowed()) {
    write_refused = last_error();
    f = open_regular(path, "rb", not_regular);
  }
  if (not_regular) return failed("not a regular file");
  if (!f) return failed("cannot open it: " + last_error());
  const auto cannot_write = [&] { return failed("cannot open it for writing: " + write_refused); };
  if (!write_refused.empty() && touch) return cannot_write();
  std::setvbuf(f.get(), buffer.get(), _IOFBF, kBlockSize);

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
  if (!touch) {
    header_values values;
    if (!measure_header_values(f.get(), header.get(), length, values))
      return failed("cannot read its body: " + last_error());
    if (agrees(values)) {
      print(escaped(path) + ": up to date\n");
      return true;
    }
  }
  if (!write_refused.empty()) return cannot_write();

  const std::uint32_t now = pfh_now();
  pfh_repair_report report;
  const pfh_status status = pfh_repair_file(f.get(), now, &report);
  if (status != PFH_OK) return failed(status_reason(status));
  // The header reaches the file only when the stream is flushed: a failure there is a failure.
  std::string write_error;
  if (std::fflush(f.get()) != 0 || std::ferror(f.get())) write_error = last_error();
  if (std::fclose(f.release()) != 0 && write_error.empty()) write_error = last_error();
  if (!write_error.empty())
    return failed(std::string(pfh_status_text(PFH_ERR_WRITE)) + ": " + write_error);
  print(escaped(path) + ": repaired: " + changes(header.get(), length, report, now) + "\n");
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
  for (const std::string& path : args.operands)
    all = fix_one(path, args.has("force"), args.has("touch")) && all;
  return all ? cli::kSuccess : cli::kFailure;
}

int run_verify(const cli::arguments& args) {
  bool all = true;
  for (const std::string& path : args.operands) all = verify_one(path) && all;
  return all ? cli::kSuccess : cli::kFailure;
}

const cli::option_spec kFixOptions[] = {
    {"force", nullptr, "repair a file even when another header follows its first"},
    {"touch", nullptr, "store the current time even when the header already agrees"},
};

}  // namespace

const cli::command_spec kFixCommand{
    "fix",
    "FILE...",
    "repair the leading header of each file in place",
    "Measures each file and, where its header disagrees with it, stores the file's size, the\n"
    "current time as last modified, the body offset and the body and header checksums into\n"
    "the header's existing items and writes the header back; the body is never written. The\n"
    "result names each value that changed ('X: repaired: file size 100 -> 3080, ...').\n"
    "A file whose header already agrees (file size, body offset, body checksum and header\n"
    "checksum as measured; the time is not compared) is left byte for byte as it was and\n"
    "said to be up to date; --touch stores the current time, and so a new header checksum,\n"
    "anyway. A file whose header lacks one of these items, or has one too short, is left\n"
    "unchanged and the reason is named. So is a file whose first header is followed by\n"
    "another, as in a directory file, whose first entry describes some other file, unless\n"
    "--force is given. Only regular files are taken; one that may not be written can still\n"
    "be found up to date. Exit status 1 when any file could not be checked or repaired.\n",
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
