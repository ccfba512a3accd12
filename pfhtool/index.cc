// pfh index: the leading headers of files, back to back in one directory file that
// header_splitter copies whole. The rules are the core's (index.h); this shows what it tells.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "index.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "render.h"

namespace {

// That -0 needs --files-from is a rule between options, which index checks itself.
const cli::option_spec kOptions[] = {
    {"recursive", nullptr, "take the files in the subfolders of a FOLDER too"},
    {"files-from", "LIST", "take the names in the file LIST too ('-' for standard input)"},
    {"0", nullptr, "the names in LIST end with a NUL byte, not with a line end"},
    {"sort", "KEY", kSortWords},
    {"reverse", nullptr, "reverse the order of the headers"},
    {"unique", nullptr, "of headers with the same file number, take the latest upload only"},
    {"strict", nullptr, "write nothing when a file cannot be indexed"},
    {"verified", nullptr, "also check each file's checksums, reading its body"},
    {"force", nullptr, "replace OUT if it exists"},
    {"format", "FORMAT", "'text' (the default) or 'json': one JSON object a line"},
    kQuietOption,
    kProgressOption,
};

// {"type":"warning","file":F,"kind":K,"warning":TEXT,...}, with the facts of its kind as members:
// "differing":{NAME:{"stored":N,"actual":N},...} for a stale header, "size":N for a file too
// large, "skipped_bytes":N, and "also_in":[{"file":F,"file_numbers":[N,...]},...].
std::string warning_object(const std::string& path, const std::string& what,
                           const warning_facts& facts) {
  // These members are the same for each kind; the branches below add the facts, and a kind without
  // a branch gets these alone.
  std::string line = "{\"type\":\"warning\",\"file\":" + json_string(path) +
                     ",\"kind\":" + json_string(facts.kind) + ",\"warning\":" + json_string(what);
  const std::string_view kind = facts.kind;
  if (kind == "stale_header") {
    std::string differing;
    // The first entry opens with a quote and later ones with a comma and a quote, as the field's
    // name follows directly. A file size stored as 0 in a file of 170 bytes gives
    // "file_size":{"stored":0,"actual":170}.
    for (const header_value& v : facts.differing)
      differing += std::string(differing.empty() ? "\"" : ",\"") + pfh_field_name(v.id) +
                   "\":{\"stored\":" + std::to_string(v.stored) +
                   ",\"actual\":" + std::to_string(v.actual) + "}";
    line += ",\"differing\":{" + differing + "}";
  } else if (kind == "too_large") {
    // facts.bytes serves two kinds: here it is the file's size, in the next branch the count of
    // bytes skipped.
    line += ",\"size\":" + std::to_string(facts.bytes);
  } else if (kind == "skipped_bytes") {
    line += ",\"skipped_bytes\":" + std::to_string(facts.bytes);
  } else if (kind == "repeated_number") {
    std::string files;
    // Two lists are built, one inside the other, each putting a comma before every entry but its
    // first. Numbers 1 and 2 also found in D1.PFH give {"file":"D1.PFH","file_numbers":[1,2]}.
    for (const auto& [other, numbers] : facts.also_in) {
      std::string listed;
      for (const std::uint32_t n : numbers)
        listed += (listed.empty() ? "" : ",") + std::to_string(n);
      files += std::string(files.empty() ? "" : ",") + "{\"file\":" + json_string(other) +
               ",\"file_numbers\":[" + listed + "]}";
    }
    line += ",\"also_in\":[" + files + "]";
  }
  // The line end closes the object, so that each warning is one line of JSON Lines.
  return line + "}\n";
}

// What the core tells, as lines on standard error and, with --format json, error objects.
class shown_events : public core_events {
 public:
  shown_events(bool json, bool out_is_stdout) : json_(json), out_is_stdout_(out_is_stdout) {}

  void failed(const std::string& path, const std::string& why) override {
    // The message takes the escaped name, while the JSON object takes the path as given, so that a
    // program can match it to its input.
    report_error("index", escaped(input_name(path)) + ": " + why);
    if (json_) report(json_error(path, why));
  }
  void left_out(const std::string& path, const std::string& why) override {
    // A note only, with no JSON object: leaving a file out is neither a failure nor a warning.
    report_note("index", escaped(input_name(path)) + ": " + why);
  }
  void warning(const std::string& path, const std::string& what,
               const warning_facts& facts) override {
    report_note("index", escaped(input_name(path)) + ": warning: " + what);
    if (json_) report(warning_object(path, what, facts));
  }
  void file_done() override { progress_file_done(); }

  // A result: on standard output, unless OUT is written there.
  void report(const std::string& text) const { print_report(text, out_is_stdout_); }

 private:
  bool json_;
  bool out_is_stdout_;
};

// The names in LIST, one a line or each ended by a NUL byte; empty ones are left out.
bool read_list(const std::string& list, bool nul, std::vector<std::string>& names,
               std::string& why) {
  // Stays empty when the list is standard input, so that returning closes only a file opened here.
  unique_file owned;
  std::FILE* in = stdin;
  if (list != "-") {
    owned.reset(platform_open_read(list.c_str()));
    if (!owned) {
      why = escaped(list) + ": cannot open it: " + last_error();
      return false;
    }
    in = owned.get();
  }
  const char end = nul ? '\0' : '\n';
  std::string name;
  // `ch` is an int so that the byte 0xFF in a name is not taken for EOF.
  for (int ch; (ch = std::fgetc(in)) != EOF;) {
    // With NUL as the end, a line end is an ordinary byte of the name.
    if (static_cast<char>(ch) != end) {
      name += static_cast<char>(ch);
      continue;
    }
    if (!name.empty()) names.push_back(name);
    name.clear();
  }
  // fgetc gives EOF for a failed read too. The names read so far are then still in `names`, so a
  // caller must not use them after false.
  if (std::ferror(in)) {
    why = escaped(input_name(list)) + ": cannot read it: " + last_error();
    return false;
  }
  // The last name may lack its end: "a", a line end and "b" give both names.
  if (!name.empty()) names.push_back(name);
  return true;
}

bool write_headers(std::FILE* out, const std::string& shown, const index_plan& plan,
                   std::string& why) {
  // The plan holds views, not bytes, so whatever owns the headers has to outlive this loop; index
  // keeps its run until it returns.
  for (const std::span<const std::uint8_t> h : plan.headers) {
    // Standard output's failure is named once, at the end, as every command's is.
    if (!write_data(out, h.data(), h.size())) {
      // `why` left empty is a signal: index then returns the failure status without a report of
      // its own.
      if (out != stdout) why = shown + ": writing failed: " + last_error();
      return false;
    }
  }
  return true;
}

std::string summary(const std::string& out, bool json, const index_plan& w) {
  // Only the text form renames "-"; the JSON object keeps OUT as it was given.
  const std::string shown = out == "-" ? "standard output" : escaped(out);
  if (json)
    return "{\"type\":\"index\",\"file\":" + json_string(out) +
           ",\"headers\":" + std::to_string(w.headers.size()) +
           ",\"files\":" + std::to_string(w.files) + ",\"bytes\":" + std::to_string(w.bytes) +
           ",\"pieces\":" + std::to_string(w.pieces) +
           ",\"too_many_pieces\":" + (w.too_many ? "true" : "false") +
           ",\"warned_files\":" + std::to_string(w.warned) + "}\n";
  // Headers and files are counted apart, because one directory file gives several headers: three
  // headers of 139 bytes, two of them from one directory file, read "3 headers from 2 files" and
  // 417 bytes.
  std::string text = counted(w.headers.size(), "header") + " from " + counted(w.files, "file") +
                     " written to " + shown + " (" + counted(w.bytes, "byte") +
                     "); header_splitter will make " + counted(w.pieces, "piece");
  if (w.too_many)
    text +=
        ", as many as its names allow, and then stop with an error: the headers after them "
        "need more";
  // Said only when there is something to say, while the JSON object has warned_files even at 0.
  if (w.warned > 0) text += "; warnings about " + counted(w.warned, "file");
  return text + "\n";
}

// Runs in a fixed order: options are checked, OUT is opened, LIST is read, the inputs are taken,
// the plan is finished, and only then are headers written and OUT published. Each failure on the
// way returns before publish, so a new OUT appears only when all the headers were written.
int index(const cli::arguments& args, const json_report& report) {
  const auto usage = [](const std::string& message) {
    // Usage errors go to report_error alone, not through `report` as the failures further down do.
    report_error("index", message + "\nTry 'pfh index --help'.");
    return cli::kUsage;
  };
  index_options s;
  if (const auto sort = args.value("sort")) {
    const auto key = parse_sort(*sort);
    if (!key) return usage(sort_refused(escaped(*sort)));
    s.sort = *key;
  }
  s.recursive = args.has("recursive");
  s.reverse = args.has("reverse");
  s.unique = args.has("unique");
  s.verified = args.has("verified");
  const bool strict = args.has("strict");
  // The command asks for at least one operand, which is what makes back() here and end() - 1 below
  // valid.
  s.out = args.operands.back();
  const auto list = args.value("files-from");
  if (args.has("0") && !list) return usage("-0 goes with --files-from");
  std::vector<std::string> inputs(args.operands.begin(), args.operands.end() - 1);
  // Asked before LIST is read: giving a LIST is enough here, whatever number of names it turns out
  // to hold.
  if (!list && inputs.empty()) return usage("missing FILE|FOLDER... before OUT");
  // Standard input can be read only once: the list, read first, would use up what the input needs.
  if (list && *list == "-" && std::count(inputs.begin(), inputs.end(), "-") > 0)
    return usage("standard input cannot be both LIST and an input");

  // OUT is prepared before anything is read, so that a name it cannot have fails at once.
  const bool to_stdout = s.out == "-";
  output_file out_file;
  std::string why;
  // Looked up before out_file.open acts on the name, so that the answer is about what was there
  // beforehand.
  s.out_exists = !to_stdout && platform_output_name(s.out.c_str()) != output_name::free;
  if (!to_stdout && !out_file.open(s.out, args.has("force"), why))
    return report.failure("index", why);
  s.out_file = out_file.stream();
  // Names from LIST are added after the operands. With A as operand and B in LIST the inputs are
  // A, B, and that is the order they are taken in.
  if (list && !read_list(*list, args.has("0"), inputs, why)) return report.failure("index", why);
  shown_events events(report.on, to_stdout);
  // `s` has to be filled in completely by now, and `events` is declared before the run so that it
  // outlives it.
  index_run run(s, events);
  progress_allow("index", !report.on && !args.has("quiet"));
  {
    // The inner block ends the progress display's watch once the inputs are taken, before any
    // result is written.
    const progress_files watch;
    // A file that cannot be indexed does not end the loop: it is told through `events` and counted
    // in failures(), which is read further down.
    for (const std::string& input : inputs) run.take(input);
  }
  // Comes after the last take, since sorting, --unique and the count of pieces depend on all the
  // headers together.
  const index_plan plan = run.finish();
  const std::string shown = to_stdout ? "standard output" : escaped(s.out);
  // Tested before the first header is written, so --strict leaves standard output without headers
  // as well, not just a named OUT unpublished.
  if (strict && run.failures() > 0)
    return report.failure("index", shown + ": not written: " + counted(run.failures(), "file") +
                                       " could not be indexed (--strict)");
  // In text mode some platforms, Windows among them, write a byte 0x0A as 0D 0A, which would
  // damage the headers.
  if (to_stdout && !platform_binary_mode(stdout))
    return report.failure("index", "standard output: cannot write bytes to it");
  // Made before OUT is published, so that a lack of memory leaves no OUT behind.
  const std::string line = summary(s.out, report.on, plan);
  bool done = write_headers(to_stdout ? stdout : out_file.stream(), shown, plan, why);
  // A failed write skips this step, so an incomplete OUT is not published. For standard output the
  // flush matters because a full disk or closed pipe may show only when buffered bytes go out.
  done = done && (to_stdout ? flush_output() : out_file.publish(why));
  if (!done) return why.empty() ? cli::kFailure : report.failure("index", why);
  // Last of all, so that the summary never claims an OUT that failed to be written or published.
  events.report(line);
  // Without --strict, OUT is complete for the files that could be indexed, yet the status still
  // tells that some could not.
  return run.failures() > 0 ? cli::kFailure : cli::kSuccess;
}

}  // namespace

// The least number of operands is 1 and not 2, because --files-from can supply the inputs and
// leave OUT as the only operand; index itself refuses a call with neither. OUT is the last
// operand, however many come before it, hence back() in the lambda as in index.
const cli::command_spec kIndexCommand{
    "index",
    "FILE|FOLDER... OUT",
    "write the leading headers of files back to back into the directory file OUT",
    "Reads the header at the start of each FILE and writes it to OUT byte for byte, the\n"
    "headers back to back in the order of the operands: the directory file that\n"
    "header_splitter splits into pieces. A FOLDER stands for its regular files (links to\n"
    "regular files too, names starting with '.' left out), in byte order of their names,\n"
    "and with --recursive for those of its subfolders too, each in the place of its name.\n"
    "What else a folder holds is left out with a note on standard error: FIFOs, devices,\n"
    "sockets, directory files, header_splitter's pieces (KW__0000.PFH and on) and unfinished\n"
    "outputs of pfh. --files-from LIST takes the names in LIST too, one a line, or ended by\n"
    "NUL bytes with -0 (as 'find -print0' writes them); '-' reads the list from standard\n"
    "input.\n"
    "\n"
    "A directory file named as a FILE (a leading header that does not give the file's own\n"
    "size, followed by another header; '-' reads one from standard input) gives all its\n"
    "headers, in its order: 'pfh index --unique PFHDIR.PFH incoming/ NEW.PFH' brings a\n"
    "directory up to date. OUT itself is never read: found among the inputs, it is left out\n"
    "with a note. Only the file OUT names is: with --force a link named OUT is replaced\n"
    "itself, so the file it points to is an input like any other, and so is another hard\n"
    "link of OUT, which keeps its bytes.\n"
    "\n"
    "Order: --sort upload or --sort number puts the largest upload time or file number first\n"
    "(a header without the item counts as 0; an id-0 item ends the search for it), --sort\n"
    "name orders by the header's name.ext in byte order, --sort offset keeps the input's\n"
    "order (the default); equal keys keep the input's order; --reverse turns the order\n"
    "around.\n"
    "Headers with the same file number (0 or none is no number) are all indexed, with a\n"
    "warning; with --unique only the one uploaded last is (on equal times the later in the\n"
    "input), and the others are named.\n"
    "\n"
    "A file whose start is no complete header, and a named FILE that is not a regular file,\n"
    "is not indexed: it is named on standard error and the status is 1, but OUT is still\n"
    "written with the rest, unless --strict is given, which then writes nothing. A header\n"
    "whose file size or body offset disagrees with its file is indexed with one warning\n"
    "naming both ('F.PFH: warning: stale header: file size 0 (file has 170 bytes), body\n"
    "offset 0 (header has 139 bytes); ...'); a file that holds numbers of files before it\n"
    "gets one warning naming them ('D2.PFH: warning: file numbers 1, 2 also in D1.PFH'): at\n"
    "most one warning of each kind for each file. A link loop in a folder is left out as\n"
    "'too many levels of links'; an entry that cannot be looked at (a subfolder whose path is\n"
    "too long, under --recursive) is an error naming the cause. --verified reads each body and "
    "refuses a file whose header disagrees with it in file\n"
    "size, body offset or either checksum. A header longer than 32512 bytes is kept only\n"
    "when it and the headers after it total at most 32767 bytes, as header_splitter copies\n"
    "it only then; else it is left out with a note. Notes and warnings leave the status 0.\n"
    "\n"
    "OUT is written whole or not at all, and an existing OUT is replaced only with --force.\n"
    "OUT '-' is standard output; the summary then goes to standard error. The summary:\n"
    "\"N headers from M files written to OUT (K bytes); header_splitter will make P pieces\",\n"
    "P counted as the splitter fills them, its last piece included, which may be empty,\n"
    "then \"; warnings about W files\" when files were warned about.\n"
    "\n"
    "--format json prints JSON Lines: {\"type\":\"error\",\"file\":F,\"error\":\"reason\"} for\n"
    "each file not indexed, {\"type\":\"warning\",\"file\":F,\"kind\":K,\"warning\":\"text\",...}\n"
    "for each warning, its facts as members (stale_header: \"differing\":{\"file_size\":\n"
    "{\"stored\":N,\"actual\":N},...}; too_large: \"size\":N; skipped_bytes: \"skipped_bytes\":N;\n"
    "repeated_number: \"also_in\":[{\"file\":F,\"file_numbers\":[N,...]},...]), then\n"
    "{\"type\":\"index\",\"file\":OUT,\"headers\":N,\"files\":M,\"bytes\":K,\"pieces\":P,\n"
    "\"too_many_pieces\":false,\"warned_files\":W}, or, when OUT is not written, an error\n"
    "object for OUT.\n",
    kOptions,
    1,
    SIZE_MAX,
    nullptr,
    index,
    {report_naming<-1, -1>,
     [](const cli::arguments& args) { return escaped(args.operands.back()); }},
};
