// Writing a command's output file so that it is whole under its name or not there at all: it is
// written under a temporary name beside its final one and given that name only once complete, and
// nothing half-written stays behind, also when a signal ends the process.
#ifndef PFH_CORE_OUTPUT_H
#define PFH_CORE_OUTPUT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "header_file.h"
#include "platform.h"
#include "text.h"

// The name of the file that an output is written to, in the folder of its final name: hidden,
// telling what it is, and short enough for any final name.
inline constexpr char kTemporaryName[] = ".pfh-partial-XXXXXX";

class output_file {
 public:
  // `guard`: a signal that ends the process removes the unfinished file (a program with signal
  // handlers of its own, as Python has, prepares it without).
  explicit output_file(bool guard = true) : guard_(guard) {}
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  // Removes the file unless it was published.
  ~output_file();

  // Prepares the output `path`, before the command reads anything: refuses a name taken by
  // anything but a regular file or a symbolic link to one or to nowhere, and a taken name at all
  // unless `replace`; then creates the file to write, readable by its owner only, in the folder
  // of `path`. False with `why` set, naming the file, when it cannot.
  bool open(const std::string& path, bool replace, std::string& why);

  // The file to write, open for reading and writing with a large buffer.
  std::FILE* stream() const { return file_.get(); }

  // After a failure: errno of the call that failed (0 when the name was refused), and what held
  // the name when it was refused.
  int error_number() const { return error_number_; }
  output_name refused_by() const { return refused_by_; }

  // Completes the file: flushes it, gives it the access rights (and where the process may the
  // owner and group) of the file it replaces, or those of a new file, and gives it its name. A
  // name that nothing had when the file was prepared is taken only while it is still free; with
  // `replace`, whatever file or link has it by now is replaced. False with `why` set, the file
  // gone.
  bool publish(std::string& why);

 private:
  void discard();

  std::string path_;
  std::string temporary_;
  bool replace_ = false;
  bool created_ = false;
  bool guard_ = true;
  int error_number_ = 0;
  output_name refused_by_ = output_name::free;
  // Declared before the stream, so that it outlives the stream's last flush.
  std::unique_ptr<char[]> buffer_;
  unique_file file_;
};

// Prepares the output `path` as output_file::open does, has `fill` write the whole content to it
// (returning false with `why` set, naming the file it concerns, when it cannot) and publishes it.
// On failure `why` says why, and whatever was written is gone.
bool write_output(const std::string& path, bool replace,
                  const std::function<bool(std::FILE*, std::string& why)>& fill, std::string& why);

// A file without a name, in the system's folder for temporary files, to spool a command's data
// through: it goes when closed, however the process ends. Null with `why` set when none can be
// made.
unique_file unnamed_temporary(std::string& why);

#endif  // PFH_CORE_OUTPUT_H
