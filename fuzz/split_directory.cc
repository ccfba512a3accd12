// Fuzz target: the splitter's copy on the input as PFHDIR.PFH in a scratch folder, with a piece
// limit and a last piece number taken from the input's size. The pieces must hold exactly the
// headers the sequential reader returns, split where the limits say, the report must match, and
// PFHDIR.PFH must stay as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include <pfh/pfh.hpp>
#include "splitter.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

// One folder per process, made on first use and removed at exit. Its path is never destroyed, so
// that the removal at exit, which runs after the destructors of statics made later, can use it.
const fs::path& scratch() {
  static const fs::path* const dir = [] {
    std::string pattern = (fs::temp_directory_path() / "pfh-fuzz-split-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    const fs::path* made = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *dir;
}

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  FUZZ_CHECK(in.good());
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string piece_name(int number) {
  char name[15] = "KW__0000.PFH";
  set_piece_name(number, name);
  return name;
}

// What the copy must give: the pieces in order, the report and the status.
struct expectation {
  std::vector<bytes> pieces{1};
  std::string report;
  int status = kExitDone;
};

expectation expect(const std::vector<bytes>& headers, const split_limits& limits) {
  expectation e;
  long total = 0;
  for (const bytes& h : headers) {
    e.pieces.back().insert(e.pieces.back().end(), h.begin(), h.end());
    total += static_cast<long>(h.size());
    if (total <= limits.piece_limit) continue;
    const int number = static_cast<int>(e.pieces.size()) - 1;
    e.report += std::to_string(total) + " bytes written to file " + piece_name(number) + "\n";
    total = 0;
    if (number + 1 > limits.last_piece) {
      // Every name is used: a failure only when another header follows.
      if (&h != &headers.back()) {
        e.report += "Too many archive files\n";
        e.status = kExitFailed;
      }
      return e;
    }
    e.pieces.emplace_back();
  }
  e.report += std::to_string(total) + " bytes written to file " +
              piece_name(static_cast<int>(e.pieces.size()) - 1) + "\n";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = scratch();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  const bytes input(data, data + size);
  {
    std::ofstream out(dir / "PFHDIR.PFH", std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }

  split_limits limits;
  limits.piece_limit = 64 + static_cast<long>(size % 1024);
  limits.last_piece = size % 5 == 0 ? 3 : 9999;

  char* report = nullptr;
  std::size_t report_size = 0;
  std::FILE* out = open_memstream(&report, &report_size);
  FUZZ_CHECK(out != nullptr);
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0);
  FUZZ_CHECK(chdir(dir.c_str()) == 0);
  const int status = split_directory(out, limits);
  FUZZ_CHECK(fchdir(home) == 0);
  close(home);
  FUZZ_CHECK(std::fclose(out) == 0);
  const std::string said(report, report_size);
  std::free(report);

  std::vector<bytes> headers;
  const fuzz::memory_stream stream(data, size);
  do {
    std::uint16_t length = 0;
    const pfh::header h = pfh::read_next(stream.get(), length);
    if (h) headers.emplace_back(h.get(), h.get() + length);
  } while (!std::feof(stream.get()));
  const expectation e = expect(headers, limits);

  FUZZ_CHECK(status == e.status);
  FUZZ_CHECK(said == e.report);
  std::map<std::string, bytes> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = read_file(entry.path());
  FUZZ_CHECK(files.size() == e.pieces.size() + 1);
  FUZZ_CHECK(files.count("PFHDIR.PFH") == 1 && files.at("PFHDIR.PFH") == input);
  for (std::size_t i = 0; i < e.pieces.size(); ++i) {
    const auto it = files.find(piece_name(static_cast<int>(i)));
    FUZZ_CHECK(it != files.end() && it->second == e.pieces[i]);
  }
  return 0;
}
