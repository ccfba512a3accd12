// pfh list: the headers of a directory file, or the leading header of any other file.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"

namespace {

const cli::option_spec kOptions[] = {
    {"sort", "KEY", "list headers by 'upload' time or file 'number', largest first"},
};

// A header's items in their own order, one line each, up to (not including) the terminator.
// False once standard output has failed.
bool print_items(const std::uint8_t* header) {
  char value[PFH_FORMAT_BUFFER_SIZE];
  std::size_t q = PFH_MAGIC_SIZE;
  // The readers return a header only once this walk lands on its terminator.
  while (!(header[q] == 0 && header[q + 1] == 0 && header[q + 2] == 0)) {
    const pfh_item_id id = static_cast<pfh_item_id>(header[q] | header[q + 1] << 8);
    const std::uint8_t length = header[q + 2];
    pfh_format_item(id, length, header + q + 3, value);
    const char* label = pfh_item_name(id);
    char unknown[16];
    if (label == nullptr) {
      std::snprintf(unknown, sizeof unknown, "0x%04x", unsigned{id});
      label = unknown;
    }
    if (!print("  " + std::string(label) + ": " + escaped(value) + "\n")) return false;
    q += PFH_ITEM_HEAD_SIZE + length;
  }
  return true;
}

bool print_header(std::size_t number, long offset, const std::uint8_t* header,
                  std::uint16_t length) {
  return print("header " + std::to_string(number) + " at offset " + std::to_string(offset) + ", " +
               std::to_string(length) + " bytes\n") &&
         print_items(header);
}

std::string skipped_line(long count, long offset) {
  return "skipped " + std::to_string(count) + " bytes at offset " + std::to_string(offset) + "\n";
}

// Unsigned 32-bit values in the order of the list's signed keys.
std::int32_t key_of(std::uint32_t value) {
  return static_cast<std::int32_t>(value ^ 0x80000000u);
}

struct entry {
  std::size_t number;
  long offset;
};

struct held {
  entry where;
  pfh::header header;
  std::uint16_t length;
  std::int32_t key;
};

struct skipped {
  long offset;
  long count;
};

int list_directory(const std::string& path, std::FILE* f, const std::optional<std::string>& sort) {
  pfh_list sorted{};
  std::unordered_map<const pfh_node*, entry> entries;
  std::vector<skipped> skips;
  std::vector<held> pending;
  std::size_t headers = 0;
  long skipped_bytes = 0;
  int status = cli::kSuccess;

  std::rewind(f);
  do {
    const long offset = std::ftell(f);
    std::uint16_t length = 0;
    pfh::header header = pfh::read_next(f, length);
    if (!header) {
      if (std::ferror(f)) {
        report_error("list", escaped(path) + ": read error");
        status = cli::kFailure;
        break;
      }
      const long now = std::ftell(f);
      if (now == offset && !std::feof(f)) {
        report_error("list", escaped(path) + ": not enough memory");
        status = cli::kFailure;
        break;
      }
      if (now > offset) {
        skips.push_back({offset, now - offset});
        skipped_bytes += now - offset;
        // A failed print stops the listing; main() names the failure.
        if (!sort && !print(skipped_line(now - offset, offset))) {
          status = cli::kFailure;
          break;
        }
      }
      continue;
    }
    ++headers;
    if (!sort) {
      if (!print_header(headers, offset, header.get(), length)) {
        status = cli::kFailure;
        break;
      }
      continue;
    }
    std::uint32_t value = 0;
    if (*sort == "upload") {
      pfh_get_upload_time(header.get(), &value);
    } else {
      pfh_get_file_number(header.get(), &value);
    }
    pending.push_back({{headers, offset}, std::move(header), length, key_of(value)});
  } while (!std::feof(f));

  // The list puts a node before those of an equal key: inserting from the last header back keeps
  // headers of equal keys in file order. The node inserted last is the first of its keys, so the
  // search for a key not above it can start just before it: keys that rise or fall through the
  // file then cost no walk along the list.
  pfh_node* last = nullptr;
  for (auto p = pending.rbegin(); p != pending.rend(); ++p) {
    if (sorted.count == UINT16_MAX) {
      report_error("list", escaped(path) + ": more than 65535 headers, too many to sort");
      status = cli::kFailure;
      break;
    }
    pfh_node* const from = last != nullptr && last->key >= p->key ? last->previous : nullptr;
    last = pfh_list_insert(&sorted, p->header.release(), p->length, p->key, from);
    if (last == nullptr) {
      report_error("list", escaped(path) + ": not enough memory");
      status = cli::kFailure;
      break;
    }
    entries[last] = p->where;
  }

  if (sort && status == cli::kSuccess) {
    for (const pfh_node* n = sorted.next; n != nullptr && status == cli::kSuccess; n = n->next) {
      const entry& e = entries.at(n);
      if (!print_header(e.number, e.offset, n->header, n->length)) status = cli::kFailure;
    }
    for (std::size_t i = 0; i < skips.size() && status == cli::kSuccess; ++i)
      if (!print(skipped_line(skips[i].count, skips[i].offset))) status = cli::kFailure;
  }
  pfh_list_free_all(&sorted);
  if (status == cli::kSuccess)
    print(std::to_string(headers) + " headers, " + std::to_string(skipped_bytes) +
          " bytes skipped\n");
  return status;
}

int list_leading(const std::string& path, std::FILE* f) {
  std::rewind(f);
  std::uint16_t length = 0;
  const pfh::header header = pfh::read_leading(f, &length);
  if (!header) {
    report_error("list", escaped(path) + ": no complete header at the start");
    return cli::kFailure;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  if (print_header(1, 0, header.get(), length))
    print("body of " + std::to_string(size - long{length}) + " bytes at offset " +
          std::to_string(length) + "\n");
  return cli::kSuccess;
}

// A file whose leading header gives the file's own size, and which is longer than that header,
// is a header with a body. Anything else that starts with the magic is taken as a directory file,
// so that damage in one shows as skipped bytes.
bool is_header_and_body(std::FILE* f) {
  std::rewind(f);
  std::uint16_t length = 0;
  const pfh::header header = pfh::read_leading(f, &length);
  std::uint8_t size_item[4];
  if (!header || pfh_get_item(PFH_ITEM_FILE_SIZE, header.get(), 4, size_item) != PFH_OK)
    return false;
  const std::uint32_t stated = std::uint32_t{size_item[0]} | std::uint32_t{size_item[1]} << 8 |
                               std::uint32_t{size_item[2]} << 16 |
                               std::uint32_t{size_item[3]} << 24;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  return size > long{length} && static_cast<std::uint32_t>(size) == stated;
}

int run_list(const cli::arguments& args) {
  const auto sort = args.value("sort");
  if (sort && *sort != "upload" && *sort != "number") {
    report_error("list", "--sort takes 'upload' or 'number', not '" + escaped(*sort) +
                             "'\nTry 'pfh list --help'.");
    return cli::kUsage;
  }
  const std::string& path = args.operands[0];
  bool not_regular = false;
  const unique_file f = open_regular(path, "rb", not_regular);
  if (not_regular) {
    report_error("list", escaped(path) + ": cannot be listed: not a regular file");
    return cli::kFailure;
  }
  if (!f) {
    report_error("list", escaped(path) + ": " + last_error());
    return cli::kFailure;
  }
  if (pfh_is_pfh_file(f.get()) == 0) {
    report_error("list", escaped(path) + ": does not start with a PFH header");
    return cli::kFailure;
  }
  if (is_header_and_body(f.get())) return list_leading(path, f.get());
  return list_directory(path, f.get(), sort);
}

}  // namespace

const cli::command_spec kListCommand{
    "list",
    "FILE",
    "list the headers of a directory file, or the header of any PFH file",
    "A file is listed as a directory file, a sequence of headers: every header in file order\n"
    "(or sorted with --sort), each with its offset, its length and one line per item; bytes\n"
    "that are not part of a header are reported as skipped. A file whose leading header gives\n"
    "the file's own size (as 'pfh fix' stores it) is listed as that header and its body.\n",
    kOptions,
    1,
    1,
    run_list,
};
