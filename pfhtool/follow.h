// pfh list --follow: the headers of files that grow, listed as they are appended, as tail -F
// follows a log.
#ifndef PFHTOOL_FOLLOW_H
#define PFHTOOL_FOLLOW_H

#include <span>
#include <string>

#include <pfh/pfh.h>

// What the follow loop hands one FILE's findings to; pfh list shows them in its views.
class followed_listing {
 public:
  virtual ~followed_listing() = default;
  // A header or a run of skipped bytes, in file order, each once. False once standard output
  // failed.
  virtual bool record(const pfh_record& r) = 0;
  // The file is listed again from its start: what was counted and shown starts anew.
  virtual void restart() = 0;
  // The summary of what was listed since the last start; `whole` when that is all the file held
  // when last read, not a listing that a stop cut short. False once standard output failed.
  virtual bool summary(bool whole) = 0;
  // Put before this file's lines when another file's came last, with several FILEs. False once
  // standard output failed.
  virtual bool banner(bool first) = 0;
  // Reports why the file cannot be followed further, as the listing reports its failures.
  virtual void failure(const std::string& why) = 0;
};

// Lists what each of `paths` holds into the listing of the same index, then follows them, until
// SIGINT or SIGTERM ends the listing with each file's summary, or standard output's reader is
// gone. Gives cli::kSuccess, or cli::kFailure when a file could not be followed.
int follow_files(std::span<const std::string> paths, std::span<followed_listing* const> listings);

#endif  // PFHTOOL_FOLLOW_H
