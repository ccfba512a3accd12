// The C example's work in C++: pfh/pfh.hpp gives handles that release what the library hands
// out, and std::span forms of the bounded calls.
// Usage: list_and_repair_cpp DIRECTORY-FILE NEW-FILE
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>

namespace {

// Walks a directory file record by record, printing a line for headers and skipped runs, then
// creates a second file from a descriptor and has the library repair its header in place. The
// second job starts only if the first returned 0. Failures print to stderr and yield 1, which
// becomes the exit status. Streams close on scope exit with the result of the close dropped, so
// written data must be flushed and checked before that.
struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file = std::unique_ptr<std::FILE, file_closer>;

int fail(const std::string& what, const std::string& why) {
  std::cerr << "list_and_repair: " << what << ": " << why << '\n';
  return 1;
}

void print_header(const pfh_record& r) {
  const std::span<const std::uint8_t> header = pfh::bytes(r);
  unsigned items = 0;
  pfh::each_item(header, [&](const pfh_item&) { ++items; });
  std::cout << "at " << r.offset << ": " << items << " items";

  const auto number_item = pfh::find_item(header, PFH_ITEM_FILE_NUMBER);
  // An absent item and an empty result from pfh::number both end up as "no file number".
  const auto number = number_item ? pfh::number(*number_item) : std::nullopt;
  if (number)
    std::cout << ", file " << *number;
  else
    std::cout << ", no file number";

  if (const auto title = pfh::find_item(header, PFH_ITEM_TITLE)) {
    std::string text;
    // The test runs on the unsigned byte, before the cast: as a signed char, 0x80 and above would
    // be negative and turn into '?'. A newline (0x0A) becomes '?', so a title stays on one line.
    for (const std::uint8_t c : pfh::data(*title))
      text += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    std::cout << ", title \"" << text << "\"\n";
  } else {
    std::cout << ", no title\n";
  }
}

int list(const char* path) {
  const file f(std::fopen(path, "rb"));
  if (!f) return fail(path, "cannot open");
  // Declared after f, so it is destroyed first, while the stream it reads is still open.
  const pfh::directory d = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
  if (!d) return fail(path, pfh::status_text(PFH_ERR_NO_MEMORY));
  unsigned long headers = 0, runs = 0;
  pfh_record r;
  for (;;) {
    const pfh_record_kind kind = pfh_directory_next(d.get(), &r);
    if (kind == PFH_RECORD_HEADER) {
      print_header(r);
      ++headers;
    } else if (kind == PFH_RECORD_SKIPPED) {
      std::cout << "at " << r.offset << ": " << r.length << " bytes skipped\n";
      ++runs;
    } else {
      break;  // the end, or an error
    }
  }
  // r still holds the record that ended the loop: its kind tells an error from the end, and at the
  // end its offset is the input's size.
  if (r.kind == PFH_RECORD_ERROR) return fail(path, pfh::status_text(r.status));
  std::cout << headers << " headers, " << runs << " skipped runs, " << r.offset << " bytes\n";
  return 0;
}

int write_and_repair(const char* path) {
  pfh_descriptor descriptor = pfh::cleared_descriptor();
  descriptor.file_name = "EXAMPLE";
  descriptor.file_extension = "TXT";
  descriptor.title = "Written by list_and_repair";
  const std::vector<std::uint8_t> header = pfh::build_header(descriptor);
  // An empty vector carries no status, so a fixed one is reported.
  if (header.empty()) return fail(path, pfh::status_text(PFH_ERR_ARGUMENT));

  // "w+b": the repair reads the file back and writes the header in place.
  const std::string body = "A short body.\n";
  const file f(std::fopen(path, "w+b"));
  if (!f) return fail(path, "cannot create");
  if (std::fwrite(header.data(), 1, header.size(), f.get()) != header.size() ||
      std::fwrite(body.data(), 1, body.size(), f.get()) != body.size())
    return fail(path, pfh::status_text(PFH_ERR_WRITE));
  pfh_repair_report report;
  const pfh_status repaired = pfh_repair_file(f.get(), pfh_now(), &report);
  // The repaired header may still sit in the stream's buffer: fflush tells whether it got out.
  if (std::fflush(f.get()) != 0) return fail(path, pfh::status_text(PFH_ERR_WRITE));
  // Tested after the flush, so a failed write is reported ahead of the repair's own status.
  if (repaired != PFH_OK) return fail(path, pfh::status_text(repaired));
  // Six characters and the terminator fit: 0xAB gives "0x00ab".
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "0x%04x", report.values.body_checksum);
  std::cout << "new file: " << header.size()
            << "-byte header, repair: " << pfh::status_text(repaired) << " (file size "
            << report.values.file_size << ", body offset " << report.values.body_offset
            << ", checksum " << checksum << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: list_and_repair_cpp DIRECTORY-FILE NEW-FILE\n";
    return 2;
  }
  // A shared library of another major version than the headers' is not this interface.
  if (pfh_version() / 10000 != PFH_VERSION_MAJOR)
    return fail("libpfh", "not the version of its headers (" PFH_VERSION_STRING ")");
  if (list(argv[1]) != 0 || write_and_repair(argv[2]) != 0) return 1;
  // Pushes out buffered text so that a late write error shows in the stream's state tested next.
  std::cout.flush();
  return std::cout ? 0 : fail("standard output", "write error");
}
