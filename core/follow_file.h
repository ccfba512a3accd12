// Following a directory file that grows, as tail -F follows a log: the records that appended
// bytes settle, each once, in file order, and the file read again from its start when it was cut
// shorter or a new file took its name. Shared by pfh list --follow and the Python package's
// read_directory(follow=True); it prints nothing and waits for nothing.
#ifndef PFH_CORE_FOLLOW_FILE_H
#define PFH_CORE_FOLLOW_FILE_H

#include <cstdint>
#include <optional>
#include <string>

#include <pfh/pfh.h>
#include "platform.h"
#include "unique_file.h"

// Why a followed file is read again from its start.
enum class follow_restart { truncated, replaced };

// What a followed file's findings are handed to.
class follow_sink {
 public:
  virtual ~follow_sink() = default;
  // A header or a run of skipped bytes, offsets from the file's start; a header's bytes are
  // valid during the call only. False ends the round after this record; the next round goes on
  // from there.
  virtual bool record(const pfh_record& r) = 0;
  // The file is read again from its start: what was handed on is to be forgotten.
  virtual void restart(follow_restart why) = 0;
};

enum class follow_round {
  read,   // everything the bytes settle was handed on
  ended,  // the sink ended the round
  failed  // the file cannot be read further; errno says why
};

class followed_file {
 public:
  explicit followed_file(std::string path) : path_(std::move(path)) {}

  // Opens the file that the name means now, and adds it to `watch` (null: none). False with errno
  // set when it cannot be opened or is no regular file (platform_path_kind tells which).
  bool open(platform_watch* watch);

  // Reads what was appended since the last round and hands on each record that the bytes
  // settle; a partial header at the end waits for a later round, and so does a header after it
  // that it may yet take in. Once the file has given what it holds, a new regular file given the
  // name is followed from its start.
  follow_round read(follow_sink& sink, platform_watch* watch);

  // For the end of the following: the records that the file gives now, as a listing of it now
  // shows them, with the run of skipped bytes at the end that no header followed. False when the
  // sink ended it.
  bool finish(follow_sink& sink);

  // Whether every record of the bytes read so far was handed on: not when the sink ended a round
  // before the bytes it read were all handed on, nor when no round read the file's bytes yet, as a
  // stop came during another file's round.
  bool all_handed() const;

  const std::string& path() const { return path_; }

 private:
  follow_round read_round(follow_sink& sink, bool last = false);
  bool hand_run(follow_sink& sink, std::uint64_t end);
  void start_again(follow_sink& sink, follow_restart why);
  bool replaced();

  std::string path_;
  unique_file stream_;
  // Every record before `resume_` was handed on; the reader of each round starts there.
  std::uint64_t resume_ = 0;
  // Where the run of skipped bytes at the end starts, when there is one: it is handed on once a
  // header follows it (or the following ends), since a header may be starting within it.
  std::optional<std::uint64_t> run_start_;
  std::uint64_t read_to_ = 0;  // the file's length when last read
  // A header was found after a run that a partial header at the end may yet swallow: it waits.
  bool held_back_ = false;
  bool ended_early_ = true;  // the sink ended the last round with bytes left, or none ran yet
};

#endif  // PFH_CORE_FOLLOW_FILE_H
