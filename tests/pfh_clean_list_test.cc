// pfh clean and pfh list against header_splitter's reading: which long headers clean keeps, what
// they take as input, and a listing of a pipe told in one pass as its bytes arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "command_prelude.h"
#include "command_runner.h"
#include "fixtures.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

// The headers that pfh_read_next hands out, one call after another, until it hands out none at
// the end of the input; a header it cannot return ends the list with an empty entry.
std::vector<bytes> read_as_splitter(const bytes& input) {
  const fixtures::unique_file f = fixtures::stream_of(input);
  std::vector<bytes> out;
  for (;;) {
    std::uint16_t length = 0;
    pfh_header h = pfh_read_next(f.get(), &length);
    if (h == nullptr) {
      if (!std::feof(f.get())) out.emplace_back();
      return out;
    }
    out.emplace_back(h, h + length);
    pfh_free_header(h);
  }
}

// What clean keeps of these headers: every one of at most 32512 bytes, and a longer one only when
// it and every header kept after it total at most 32767 bytes, decided from the end.
bytes kept_by_rule(const std::vector<bytes>& headers) {
  std::vector<bool> kept(headers.size());
  std::size_t after = 0;
  for (std::size_t i = headers.size(); i-- > 0;) {
    kept[i] = headers[i].size() <= 32512 || headers[i].size() + after <= 32767;
    if (kept[i]) after += headers[i].size();
  }
  bytes out;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (kept[i]) out.insert(out.end(), headers[i].begin(), headers[i].end());
  return out;
}

// A header of about `length` bytes: exactly, but for 6 and 7, which no header has.
bytes header_near(std::size_t length, std::uint8_t fill) {
  return header_of_length(length == 6 || length == 7 ? 8 : length, fill);
}

// Junk: no magic in it, so that the headers around it are the only ones found.
bytes junk(std::size_t n) {
  return bytes(n, 0x20);
}

TEST(CleanLongHeaders, KeepsALongHeaderWhereItsReadReachesTheEnd) {
  const bytes h5 = header_of_length(5);
  const bytes h12 = header_of_length(12);
  struct long_case {
    const char* name;
    std::vector<bytes> headers;
  };
  const long_case cases[] = {
      {"32513 then 12 bytes: both copied", {header_of_length(32513), h12}},
      {"the long one and what follows 32767 bytes", {header_of_length(32762), h5}},
      {"the long one and what follows 32768 bytes", {header_of_length(32763), h5}},
      {"a longer one after it does not fit, it does",
       {header_of_length(32513), header_of_length(32767), h5}},
      {"a shorter long one after it keeps it out",
       {header_of_length(32600), header_of_length(32513), h12}},
      {"two long ones at the end: the last", {header_of_length(32513), header_of_length(32514)}},
      {"32512 bytes anywhere", {header_of_length(32512), header_of_length(32512), h5}},
  };
  for (const long_case& c : cases) {
    scratch_dir dir;
    bytes input = junk(3);
    for (const bytes& h : c.headers) input = concat({input, h, junk(2)});
    write_file(dir / "IN.PFH", input);
    const auto r = run_pfh_process(dir, {"clean", "IN.PFH", "OUT.PFH"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.error;
    const bytes out = read_file(dir / "OUT.PFH");
    EXPECT_EQ(out, kept_by_rule(c.headers)) << c.name;
    bytes copied;
    for (const bytes& h : read_as_splitter(out)) copied = concat({copied, h});
    EXPECT_EQ(copied, out) << c.name << ": the splitter copies every header written";
  }
}

// Many inputs of short and long headers and junk, cleaned from a file and from a pipe: clean
// writes what the rule keeps, and the splitter's reader copies every header written.
TEST(CleanLongHeaders, WritesOnlyWhatTheSplitterCopies) {
  std::mt19937 rng(20261220);
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  scratch_dir dir;
  for (int round = 0; round < 120; ++round) {
    std::vector<bytes> headers;
    bytes input;
    const std::size_t count = pick(1, 8);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t kind = pick(0, 3);
      const std::size_t length = kind == 0   ? pick(32513, 32767)
                                 : kind == 1 ? pick(5, 40)
                                 : kind == 2 ? pick(200, 300)
                                             : pick(32400, 32767);
      headers.push_back(header_near(length, static_cast<std::uint8_t>(0x41 + i)));
      if (pick(0, 3) == 0) input = concat({input, junk(pick(1, 300))});
      input = concat({input, headers.back()});
    }
    if (pick(0, 2) == 0) input = concat({input, junk(pick(1, 40))});
    write_file(dir / "IN.PFH", input);
    const bytes expected = kept_by_rule(headers);
    for (const bool piped : {false, true}) {
      fs::remove(dir / "OUT.PFH");
      const fixtures::process_result r =
          piped ? fixtures::run_program_with(kPfh, dir.path(), {"clean", "-", "OUT.PFH"}, input)
                : run_pfh_process(dir, {"clean", "IN.PFH", "OUT.PFH"});
      ASSERT_EQ(r.status, 0) << round << ": " << r.error;
      const bytes out = read_file(dir / "OUT.PFH");
      ASSERT_EQ(out, expected) << "round " << round << (piped ? " (pipe)" : "");
      bytes copied;
      for (const bytes& h : read_as_splitter(out)) copied = concat({copied, h});
      ASSERT_EQ(copied, out) << "round " << round;
    }
  }
}

#if !defined(_WIN32)
TEST(CleanInput, RefusesWhatListRefusesBeforeMakingOut) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  for (const char* in : {"/dev/zero", "sub"}) {
    if (!fs::exists(dir / in) && !fs::exists(in)) continue;
    const auto r = run_pfh_process(dir, {"clean", in, "OUT.PFH"});
    EXPECT_EQ(r.status, 1) << in;
    EXPECT_EQ(r.error, std::string("pfh clean: ") + in +
                           ": cannot be cleaned: not a regular file or a pipe\n");
    EXPECT_FALSE(fs::exists(dir / "OUT.PFH")) << in;
  }
  // A FIFO is read as a pipe.
  const bytes h = header_of_length(40);
  write_file(dir / "IN.PFH", concat({junk(4), h}));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const fixtures::process_result r = fixtures::run_shell(
      dir.path(), fixtures::kPromptly + "sh -c 'cat IN.PFH > fifo' & " + fixtures::kPromptly +
                      command_runner::kPfhWord + " clean fifo OUT.PFH; wait");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(read_file(dir / "OUT.PFH"), h);
}

// The first header of a pipe is listed while its writer still holds the pipe open.
TEST(ListPipe, ShowsEachHeaderAsItsBytesArrive) {
  scratch_dir dir;
  write_file(dir / "A.PFH", concat({fixtures::header({fixtures::item(0x01, fixtures::le32(7))}),
                                    fixtures::header({fixtures::item(0x01, fixtures::le32(8))})}));
  // The writer holds the pipe open until the test has opened and closed the FIFO "hold".
  ASSERT_EQ(::mkfifo((dir / "hold").c_str(), 0600), 0);
  const std::string line = "cd " + fixtures::shell_quoted(dir.path().string()) +
                           " && (cat A.PFH; cat hold) | " + command_runner::kPfhWord + " list -";
  std::FILE* child = ::popen(line.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string seen;
  // Only so that a command that waits for the end of its input fails rather than hangs.
  const auto give_up = std::chrono::steady_clock::now() + fixtures::kPatience;
  while (seen.find("         8 -") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          give_up - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fileno(child), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fileno(child), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  // The writer lets go of the pipe: its end brings the summary.
  const int hold = ::open((dir / "hold").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(hold, 0) << std::strerror(errno);
  ::close(hold);
  std::string rest;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fileno(child), buffer, sizeof buffer)) > 0;)
    rest.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(::pclose(child), 0);
  EXPECT_NE(seen.find("         7 -"), std::string::npos) << "before the pipe ended: " << seen;
  EXPECT_NE(seen.find("         8 -"), std::string::npos) << "before the pipe ended: " << seen;
  EXPECT_EQ(rest, "2 headers, 0 bytes skipped\n");
}
#endif

// The splitter's count of the JSON summary: "splitter_headers":N,"splitter_other_blocks":N.
std::string splitter_fields(const std::string& json) {
  const std::size_t at = json.rfind("\"splitter_headers\"");
  if (at == std::string::npos) return json;
  return json.substr(at, json.find('\n', at) + 1 - at);
}

// A listing of standard input as the listing of IN.PFH would read.
std::string as_if_named(std::string json) {
  const std::string from = ",\"file\":\"-\"";
  const std::string to = ",\"file\":\"IN.PFH\"";
  for (std::size_t at = 0; (at = json.find(from, at)) != std::string::npos; at += to.size())
    json.replace(at, from.size(), to);
  return json;
}

// header_splitter's count as two full readings tell it: the listed headers, then the splitter's.
std::string two_pass_count(const bytes& input) {
  struct place {
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<place> listed;
  {
    const fixtures::unique_file f = fixtures::stream_of(input);
    const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
    pfh_record r;
    while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END)
      if (r.kind == PFH_RECORD_HEADER) listed.push_back({r.offset, r.length});
  }
  std::size_t copied = 0;
  std::size_t others = 0;
  const fixtures::unique_file f = fixtures::stream_of(input);
  const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_AS_SPLITTER);
  pfh_record r;
  while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END) {
    if (r.kind != PFH_RECORD_HEADER) continue;
    bool match = false;
    for (const place& p : listed) match = match || (p.offset == r.offset && p.length == r.length);
    ++(match ? copied : others);
  }
  return "\"splitter_headers\":" + std::to_string(copied) +
         ",\"splitter_other_blocks\":" + std::to_string(others) + "}\n";
}

// A random directory file: headers of every size class, junk, damaged and unterminated headers.
bytes random_directory(std::mt19937& rng) {
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  bytes out;
  const std::size_t parts = pick(0, 30);
  for (std::size_t i = 0; i < parts; ++i) {
    switch (pick(0, 7)) {
      case 0:
        out = concat({out, junk(pick(1, 700))});
        break;
      case 1:
        out = concat({out, fixtures::unterminated(pick(3, 40000))});
        break;
      case 2:
        out = concat({out, header_of_length(pick(32400, 32767))});
        break;
      case 3: {
        bytes h = header_near(pick(5, 600), 0x41);
        h.resize(h.size() - pick(1, 3));  // cut inside its terminator
        out = concat({out, h});
        break;
      }
      case 4:  // a magic inside the data of a longer header
        out = concat({out, text("\xAA\x55"), header_of_length(pick(300, 2000), 0x55)});
        break;
      default:
        out = concat({out, header_near(pick(5, 400), static_cast<std::uint8_t>(pick(0, 255)))});
        break;
    }
  }
  return out;
}

// The piece column of the CSV view as two full readings tell it: each listed header in the piece
// the splitter copies it into, as it fills its pieces with every header it finds.
std::string two_pass_pieces(const bytes& input) {
  std::map<std::uint64_t, std::pair<std::size_t, std::string>> listed;
  {
    const fixtures::unique_file f = fixtures::stream_of(input);
    const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
    pfh_record r;
    while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END)
      if (r.kind == PFH_RECORD_HEADER) listed[r.offset] = {r.length, ""};
  }
  const fixtures::unique_file f = fixtures::stream_of(input);
  const pfh::directory reader = pfh::open_directory(f.get(), PFH_RESUME_AS_SPLITTER);
  pfh::piece_tally pieces;
  pfh_record r;
  while (pfh_directory_next(reader.get(), &r) < PFH_RECORD_END) {
    if (r.kind != PFH_RECORD_HEADER) continue;
    std::string piece;
    if (!pieces.names_used_up()) {
      char name[16];
      std::snprintf(name, sizeof name, "KW__%04d.PFH", pieces.closed());
      piece = name;
      pieces.add(static_cast<long>(r.length));
    }
    const auto it = listed.find(r.offset);
    if (it != listed.end() && it->second.first == r.length) it->second.second = piece;
  }
  std::string out = "offset,piece\r\n";
  for (const auto& [offset, header] : listed)
    out += std::to_string(offset) + "," + header.second + "\r\n";
  return fixtures::as_lines(out);  // the line ends as the runner gives them
}

TEST(ListSplitterCount, OnePassTellsWhatTwoReadingsTell) {
  std::mt19937 rng(7);
  scratch_dir dir;
  for (int round = 0; round < 150; ++round) {
    // Some after megabytes of headers, which both readings take alike, read in several blocks.
    const bytes input =
        round % 25 == 0
            ? concat({fixtures::sample_directory(static_cast<std::uint32_t>(9000 + round)),
                      random_directory(rng)})
            : random_directory(rng);
    write_file(dir / "IN.PFH", input);
    const std::string expected = two_pass_count(input);
    const auto pieces =
        run_pfh_process(dir, {"list", "--format", "csv", "--columns", "offset,piece", "IN.PFH"});
    EXPECT_EQ(pieces.output, two_pass_pieces(input)) << "round " << round;
    const auto from_file = run_pfh_process(dir, {"list", "--format", "json", "IN.PFH"});
    const auto from_pipe =
        fixtures::run_program_with(kPfh, dir.path(), {"list", "--format", "json", "-"}, input);
    EXPECT_EQ(splitter_fields(from_file.output), expected) << "round " << round;
    EXPECT_EQ(as_if_named(fixtures::as_lines(from_pipe.output)), from_file.output)
        << "round " << round;
    EXPECT_EQ(from_pipe.status, from_file.status) << "round " << round;
  }
}

// A pipe whose first header gives a file size is listed as the same bytes in a file are: a header
// and its body only when it ends there, otherwise every record in file order.
TEST(ListPipe, TellsAHeaderAndItsBodyAtItsEnd) {
  scratch_dir dir;
  const bytes rest = concat({junk(300), header_near(40, 0x41), junk(2), header_near(12, 0x42)});
  for (const std::uint32_t off : {0u, 1u, 2u, 60u, 300u}) {
    for (const bool sorted : {false, true}) {
      const std::uint32_t size = 12 + static_cast<std::uint32_t>(rest.size()) + 1 - off;
      const bytes input =
          concat({fixtures::header({fixtures::item(0x04, fixtures::le32(size))}), rest});
      write_file(dir / "IN.PFH", input);
      std::vector<std::string> args = {"list", "IN.PFH"};
      if (sorted) args.insert(args.begin() + 1, "--reverse");
      const auto from_file = run_pfh_process(dir, args);
      args.back() = "-";
      auto from_pipe = fixtures::run_program_with(kPfh, dir.path(), args, input);
      // The suggestion names the file as given: '-' for the pipe.
      std::string expected = from_file.output;
      if (const auto at = expected.find("'pfh clean IN.PFH OUT'"); at != std::string::npos)
        expected.replace(at, 22, "'pfh clean - OUT'");
      EXPECT_EQ(fixtures::as_lines(from_pipe.output), expected) << off << " " << sorted;
      EXPECT_EQ(from_pipe.status, from_file.status) << off;
    }
  }
}

}  // namespace
