// pfh fix and pfh verify: bring a file's leading header up to date, or check that it agrees with
// the file. Both use the library's own measurement, so they can never disagree on a value.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "check.h"
#include "commands.h"
#include "list.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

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

// "file size 100 -> 3080, ..." for each item whose value the store changed, in the order it
// stores them; empty when it stored every value as it was. In `json` the same as
// "file_size":{"before":100,"after":3080},...
std::string changes(const pfh_repair_report& report, std::string& json) {
  std::string out;
  for (std::size_t i = 0; i < PFH_REPAIR_ITEM_COUNT; ++i) {
    if (report.new_value[i] == report.old_value[i]) continue;
    const pfh_item_id id = pfh_repair_items[i].id;
    out += (out.empty() ? "" : ", ") + item_label(id) + " " + shown(id, report.old_value[i]) +
           " -> " + shown(id, report.new_value[i]);
    const std::uint8_t width = pfh_repair_items[i].width;
    json += std::string(json.empty() ? "\"" : ",\"") + pfh_field_name(id) +
            "\":{\"before\":" + json_number_as(id, report.old_value[i], width) +
            ",\"after\":" + json_number_as(id, report.new_value[i], width) + "}";
  }
  return out;
}

// Brings one file's header into agreement with the file and reports the outcome: the result on
// standard output, a failure with its reason on standard error. True unless it failed.
bool fix_one(const std::string& path, bool force, bool touch, bool json) {
  const auto failed = [&path, json](const std::string& why) {
    report_error("fix", escaped(input_name(path)) + ": not repaired: " + why);
    if (json) print(json_error(path, "not repaired: " + why));
    return false;
  };
  // The header is written back in place: standard input has no place to write it to.
  if (path == "-")
    return failed(platform_stream_kind(stdin) == file_kind::regular
                      ? "a file is repaired in place: give its name"
                      : "not a regular file");
  progress_events events;
  const fix_outcome fixed = fix_file(path, force, touch, events);
  if (fixed.refused)
    return failed(fixed.refused.kind == refusal_kind::directory_file
                      ? fixed.refused.why + " (give --force to repair the first header anyway)"
                      : fixed.refused.why);
  std::string changed_json;
  const std::string changed = fixed.repaired ? changes(fixed.report, changed_json) : "";
  if (json) {
    // {"type":"fix","file":F,"repaired":B,"changed":{CHANGES},"fields":{...}}
    std::string out = "{\"type\":\"fix\",\"file\":" + json_string(path) +
                      ",\"repaired\":" + (fixed.repaired ? "true" : "false") + ",\"changed\":{" +
                      changed_json + "},";
    append_json_fields(out, fixed.header);
    print(out + "}\n");
  } else if (!fixed.repaired) {
    print(escaped(path) + ": up to date\n");
  } else {
    // --touch within the second of the last store writes the same bytes again.
    print(escaped(path) +
          (changed.empty()
               ? ": up to date; time stored again (last modified " + render_time(fixed.now) + ")"
               : ": repaired: " + changed) +
          "\n");
  }
  return true;
}

// Names a file that cannot be checked on standard error, and in JSON as the file's object too.
bool verify_failed(const std::string& path, bool json, const std::string& why) {
  report_error("verify", escaped(input_name(path)) + ": " + why);
  if (json) print(json_error(path, why));
  return false;
}

// Reports how the file's header values agree with it: each disagreement is a line (or, in JSON,
// one object for the file). True when all agree.
bool report_values(const std::string& path, bool json, const header_values& values) {
  std::string lines;
  std::string items;
  for (const header_value& v : values) {
    if (v.stored == v.actual) continue;
    lines += escaped(input_name(path)) + ": " + item_label_with_id(v.id) + ": stored " +
             shown(v.id, v.stored) + ", actual " + shown(v.id, v.actual) + "\n";
    items += std::string(items.empty() ? "\"" : ",\"") + pfh_field_name(v.id) +
             "\":{\"stored\":" + std::to_string(v.stored) +
             ",\"actual\":" + std::to_string(v.actual) + "}";
  }
  const bool ok = agrees(values);
  if (json)
    print("{\"type\":\"verify\",\"file\":" + json_string(path) +
          ",\"ok\":" + (ok ? "true" : "false") + ",\"differing\":{" + items + "}}\n");
  else
    print(ok ? escaped(input_name(path)) + ": ok\n" : lines);
  return ok;
}

// Reports a directory file as pfh list counts it: sound when every byte belongs to a header and
// header_splitter copies each. True when it is.
bool report_directory(const std::string& path, bool json, const directory_count& count) {
  const bool ok = count.all_copied();
  if (json) {
    const auto or_null = [&](std::size_t n) {
      return count.splitter.known ? std::to_string(n) : std::string("null");
    };
    print("{\"type\":\"verify\",\"file\":" + json_string(path) +
          ",\"ok\":" + (ok ? "true" : "false") + ",\"headers\":" + std::to_string(count.headers) +
          ",\"skipped_bytes\":" + std::to_string(count.skipped_bytes) +
          ",\"splitter_headers\":" + or_null(count.splitter.copied) +
          ",\"splitter_other_blocks\":" + or_null(count.splitter.others) + "}\n");
    return ok;
  }
  const std::string shown_path = escaped(input_name(path));
  if (ok) {
    print(shown_path + ": directory of " + counted(count.headers, "header") +
          ", all copied by header_splitter\n");
    return true;
  }
  const std::string summary = directory_summary(count, clean_operand(path));
  std::string lines;
  for (std::size_t at = 0; at < summary.size();) {
    const std::size_t end = summary.find('\n', at);
    lines += shown_path + ": " + summary.substr(at, end - at + 1);
    at = end + 1;
  }
  print(lines);
  return false;
}

// Verifies standard input that is a pipe, in the one pass that reads it: pfh list's count, and
// beside it the size, the sum of every byte and the first bytes, from which the leading header
// and its body's sum follow once the input has ended.
bool verify_stream(const std::string& path, bool json, const streamed_input& in) {
  const auto failed = [&](const std::string& why) { return verify_failed(path, json, why); };
  // The leading header and whatever header follows it at once lie within these bytes.
  constexpr std::size_t kPrefix = 2 * PFH_MAX_HEADER_SIZE;
  std::vector<std::uint8_t> prefix;
  prefix.reserve(kPrefix);
  std::uint64_t size = 0;
  std::uint16_t sum = 0;
  const input_tap tap = [&](const std::uint8_t* bytes, std::size_t n) {
    prefix.insert(prefix.end(), bytes, bytes + std::min(n, kPrefix - prefix.size()));
    size += n;
    sum = static_cast<std::uint16_t>(sum + pfh_checksum(bytes, n));
  };
  directory_count count;
  if (const std::string why = count_directory(in, count, tap); !why.empty()) return failed(why);
  std::size_t length = 0;
  const pfh_status status = pfh_measure_header(prefix.data(), prefix.size(), &length);
  if (status == PFH_ERR_TOO_LONG) return failed(kHeaderTooLong);
  if (status != PFH_OK) return failed("no PFH header at the start");
  if (size > kLargestDescribed) return failed(kTooLarge);
  const std::span<const std::uint8_t> header(prefix.data(), length);
  if (is_directory_file(header, size, std::span(prefix).subspan(length)))
    return report_directory(path, json, count);
  if (const std::string problems = item_problems(header, true); !problems.empty())
    return failed(problems);
  const std::size_t offset = pfh_body_offset(header.data());
  pfh_file_values actual{};
  actual.file_size = static_cast<std::uint32_t>(size);
  actual.body_offset = static_cast<std::uint16_t>(offset);
  actual.body_checksum = static_cast<std::uint16_t>(sum - pfh_checksum(prefix.data(), offset));
  return report_values(path, json, compared(header, actual));
}

// Whether the file agrees with its header, or as a directory file, is sound. What disagrees is
// shown on standard output; a file that cannot be checked is reported by verify_failed.
bool verify_one(const std::string& path, bool json) {
  const auto failed = [&path, json](const std::string& why) {
    return verify_failed(path, json, why);
  };
  streamed_input in;
  if (path == "-") {
    if (const std::string why = open_streamed(path, "checked", in); !why.empty())
      return failed(why);
    if (!in.whole_file()) return verify_stream(path, json, in);
  } else {
    bool not_regular = false;
    in.owned = open_regular(path, "rb", not_regular);
    if (not_regular) return failed("cannot be checked: not a regular file");
    if (!in.owned) return failed("cannot open it: " + last_error());
    in.stream = in.owned.get();
    in.regular = true;
    platform_stream_kind(in.stream, &in.size);
  }
  progress_events events;
  const verify_outcome checked = verify_file(in.stream, events);
  if (checked.refused) return failed(checked.refused.why);
  if (!checked.directory) return report_values(path, json, checked.values);
  directory_count count;
  if (const file_refusal r = count_directory_file(in.stream, count)) return failed(r.why);
  return report_directory(path, json, count);
}

// Each file's lack of memory is told of it, and the others are still worked on.
int fix(const cli::arguments& args, const json_report& report) {
  const bool json = report.on;
  progress_allow("fix", !json && !args.has("quiet"));
  bool all = true;
  for (const std::string& path : args.operands) {
    const bool fixed = unless_out_of_memory(
        [&] { return fix_one(path, args.has("force"), args.has("touch"), json); },
        [&path, json] {
          report_no_memory("fix", escaped(path));
          if (json) print(json_error(path, std::string("not repaired: ") + kNoMemory));
          return false;
        });
    all = fixed && all;
  }
  return all ? cli::kSuccess : cli::kFailure;
}

int verify(const cli::arguments& args, const json_report& report) {
  const bool json = report.on;
  progress_allow("verify", !json && !args.has("quiet"));
  bool all = true;
  for (const std::string& path : args.operands) {
    const bool agreed = unless_out_of_memory([&] { return verify_one(path, json); },
                                             [&] { return verify_failed(path, json, kNoMemory); });
    all = agreed && all;
  }
  return all ? cli::kSuccess : cli::kFailure;
}

const cli::option_spec kVerifyOptions[] = {
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object a line"},
    kQuietOption,
    kProgressOption,
};

const cli::option_spec kFixOptions[] = {
    {"force", nullptr, "repair the first header of a directory file too"},
    {"touch", nullptr, "store the current time even when the header already agrees"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object a line"},
    kQuietOption,
    kProgressOption,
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
    "anyway ('X: up to date; time stored again (...)' when that time is already stored,\n"
    "within the same second). A file whose header lacks one of these items, or has one too short, "
    "is left\n"
    "unchanged and the reason is named, as is a file larger than 4294967295 bytes, more than\n"
    "the header's file size can hold. So is a directory file, whose first entry describes\n"
    "some other file, unless --force is given: one whose leading header does not give the\n"
    "file's size and is followed at once by another header (a file whose header gives its\n"
    "size is one file with its body, whatever the body holds, as pfh list tells them).\n"
    "Only regular files are taken, by name: '-', standard input, has no place to write the\n"
    "header to and is refused. One that may not be written can still be found up to date.\n"
    "\n"
    "--format json prints one JSON object a line, one per file (F is the FILE as given):\n"
    "  {\"type\":\"fix\",\"file\":F,\"repaired\":B,\n"
    "   \"changed\":{NAME:{\"before\":V,\"after\":V},...},\"fields\":{...}}\n"
    "      repaired: whether the header was written; changed: each value that changed,\n"
    "      by its field name, typed as in fields; fields: the header's fields as it now\n"
    "      is, as 'pfh list --format json' gives them\n"
    "  {\"type\":\"error\",\"file\":F,\"error\":\"reason\"}  when the file was not repaired\n"
    "\n"
    "Exit status 1 when any file could not be checked or repaired.\n",
    kFixOptions,
    1,
    SIZE_MAX,
    nullptr,
    fix,
};

const cli::command_spec kVerifyCommand{
    "verify",
    "FILE...",
    "check that each file's leading header agrees with the file",
    "Compares the stored file size, body offset, body checksum and header checksum with the\n"
    "values computed from the file, as fix would store them, and names each that differs:\n"
    "\"REPORT.PFH: file size (0x04): stored 120, actual 121\" (sizes and offsets in decimal,\n"
    "checksums as 0x and four hexadecimal digits, as pfh list shows them), or\n"
    "\"REPORT.PFH: ok\". Nothing is changed. A file that cannot be checked (no header, an item\n"
    "missing or too short, not a regular file, unreadable, larger than the 4294967295 bytes a\n"
    "header's file size can hold) is named on standard error. '-' is standard input, a pipe\n"
    "too, measured in the one pass that reads it.\n"
    "\n"
    "A directory file, whose leading header does not give the file's size and is followed at\n"
    "once by another header (as pfh list tells them, so a file whose body is a PFH file is\n"
    "not one), is checked as one: \"PFHDIR.PFH: directory of 300 headers, all copied by\n"
    "header_splitter\" when every byte belongs to a header and header_splitter copies each,\n"
    "else the summary pfh list gives, each line after the file's name.\n"
    "\n"
    "--format json prints one JSON object a line, one per file (F is the FILE as given):\n"
    "  {\"type\":\"verify\",\"file\":F,\"ok\":B,\n"
    "   \"differing\":{NAME:{\"stored\":N,\"actual\":N},...}}\n"
    "      ok is true or false; differing holds each value that differs by its field\n"
    "      name (file_size, body_offset, body_checksum, header_checksum), as numbers\n"
    "  {\"type\":\"verify\",\"file\":F,\"ok\":B,\"headers\":N,\"skipped_bytes\":N,\n"
    "   \"splitter_headers\":N,\"splitter_other_blocks\":N}  for a directory file, as pfh\n"
    "      list's summary\n"
    "  {\"type\":\"error\",\"file\":F,\"error\":\"reason\"}  when the file cannot be checked\n"
    "A file name that is not valid UTF-8 is {\"bytes\":\"BASE64\"} instead of a string.\n"
    "\n"
    "Exit status 1 when any file disagrees, is a directory file that is not sound, or cannot\n"
    "be checked.\n",
    kVerifyOptions,
    1,
    SIZE_MAX,
    nullptr,
    verify,
};
