// pfh clean: a directory file with only its headers, so that header_splitter copies every one.
#include <cstdint>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "commands.h"
#include "output.h"
#include "platform.h"
#include "render.h"

namespace {

// header_splitter finds a longer header only when its input ends within 32768 bytes of the
// header's start: such a header is kept only where nothing follows it.
constexpr std::size_t kSplitterLongest = 32512;

struct tally {
  std::size_t written = 0;
  std::uint64_t dropped = 0;
  std::size_t long_dropped = 0;  // headers, counted among the dropped bytes too
};

// Copies the headers that the searching reader finds in `in` to `out`, byte for byte.
bool copy_headers(pfh_directory* reader, std::FILE* out, const std::string& in_name,
                  const std::string& out_name, tally& t, std::string& why) {
  const auto put = [&](const std::uint8_t* bytes, std::size_t n) {
    if (std::fwrite(bytes, 1, n, out) == n) return true;
    why = escaped(out_name) + ": writing failed: " + last_error();
    return false;
  };
  std::vector<std::uint8_t> held;  // a long header, until it is known whether another follows
  for (;;) {
    pfh_record r;
    switch (pfh_directory_next(reader, &r)) {
      case PFH_RECORD_HEADER:
        if (!held.empty()) {
          t.dropped += held.size();
          ++t.long_dropped;
          held.clear();
        }
        if (r.length > kSplitterLongest) {
          held.assign(r.header, r.header + r.length);
          break;
        }
        if (!put(r.header, r.length)) return false;
        ++t.written;
        break;
      case PFH_RECORD_SKIPPED:
        t.dropped += r.length;
        break;
      case PFH_RECORD_END:
        if (held.empty()) return true;
        ++t.written;
        return put(held.data(), held.size());
      case PFH_RECORD_ERROR:
        why = escaped(in_name) + ": cannot read it: " + last_error();
        return false;
    }
  }
}

int run_clean(const cli::arguments& args) {
  const std::string& in_path = args.operands[0];
  const std::string& out_path = args.operands[1];
  const auto fail = [](const std::string& message) {
    report_error("clean", message);
    return cli::kFailure;
  };
  unique_file opened;
  std::FILE* in = stdin;
  if (in_path == "-") {
    if (!platform_binary_mode(stdin)) return fail("standard input: cannot read it as bytes");
  } else {
    opened.reset(std::fopen(in_path.c_str(), "rb"));
    if (!opened) return fail(escaped(in_path) + ": cannot open it: " + last_error());
    in = opened.get();
  }
  // Replacing OUT would not write IN, but the user surely meant another file.
  if (platform_same_file(in, out_path.c_str()))
    return fail(escaped(out_path) + ": is the input itself; the cleaned copy needs another name");
  const pfh::directory reader = pfh::open_directory(in, PFH_RESUME_SEARCHING);
  if (!reader) return fail(escaped(in_path) + ": not enough memory");
  const std::string in_name = in_path == "-" ? "standard input" : in_path;

  tally t;
  std::string why;
  if (!write_output(
          out_path, args.has("force"),
          [&](std::FILE* out, std::string& fill_why) {
            return copy_headers(reader.get(), out, in_name, out_path, t, fill_why);
          },
          why))
    return fail(why);
  std::string line = escaped(out_path) + ": " + counted(t.written, "header") + " written, " +
                     counted(t.dropped, "byte") + " dropped";
  if (t.long_dropped > 0)
    line += " (among them " + counted(t.long_dropped, "header") +
            " of more than 32512 bytes, which header_splitter skips where another follows)";
  print(line + "\n");
  return cli::kSuccess;
}

const cli::option_spec kOptions[] = {
    {"force", nullptr, "replace OUT if it exists"},
};

}  // namespace

const cli::command_spec kCleanCommand{
    "clean",
    "IN OUT",
    "copy the headers of a damaged directory file IN to OUT, dropping everything else",
    "Reads IN ('-' for standard input) as a directory file, finding each header wherever it\n"
    "starts (after junk too, where header_splitter would lose it), and writes the headers to\n"
    "OUT back to back, byte for byte and in order, so that header_splitter copies every one.\n"
    "The bytes that form no header are dropped, and so is a header longer than 32512 bytes\n"
    "that another header follows, which header_splitter could not copy. The result says how\n"
    "many headers were written and how many bytes dropped. IN is never written: an OUT that\n"
    "names the same file, under any name or link, is refused. An existing OUT is refused\n"
    "unless --force is given; it is then replaced only once the new file is complete, and only\n"
    "when it is a regular file or a link to one or to nowhere (the link itself is replaced).\n",
    kOptions,
    2,
    2,
    run_clean,
};
