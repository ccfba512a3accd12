#include "output.h"

#include <cerrno>
#include <filesystem>

#include "header_file.h"
#include "platform.h"

namespace {

// Why a name that is taken is not written over; --force is suggested only where it would help.
std::string refused(const std::string& path, output_name taken_by) {
  errno = 0;
  return escaped(path) + (taken_by == output_name::other
                              ? ": not a regular file; not replaced"
                              : ": already exists; give --force to replace it");
}

}  // namespace

output_file::~output_file() {
  discard();
}

bool output_file::open(const std::string& path, bool replace, std::string& why) {
  path_ = path;
  replace_ = replace;
  switch (platform_output_name(path.c_str())) {
    case output_name::free:
      break;
    case output_name::replaceable:
      if (replace) break;
      refused_by_ = output_name::replaceable;
      why = refused(path, output_name::replaceable);
      return false;
    case output_name::other:
      refused_by_ = output_name::other;
      why = refused(path, output_name::other);
      return false;
    case output_name::unknown:
      error_number_ = errno;
      why = escaped(path) + ": cannot create it: " + last_error();
      return false;
  }

  temporary_ = (std::filesystem::path(path).parent_path() / kTemporaryName).string();
  buffer_ = std::make_unique_for_overwrite<char[]>(kWriteSize);
  // No signal may come between making the file and guarding it, or it would stay behind.
  platform_hold_signals();
  std::FILE* f = platform_create_temporary(temporary_.data());
  if (f != nullptr && guard_ && !platform_guard_temporary(temporary_.c_str())) {
    const int saved_errno = errno;
    std::fclose(f);
    std::remove(temporary_.c_str());
    f = nullptr;
    errno = saved_errno;
  }
  const int saved_errno = errno;
  platform_allow_signals();
  if (f == nullptr) {
    errno = error_number_ = saved_errno;
    why = "cannot write in the folder of " + escaped(path) + ": " + last_error();
    return false;
  }
  created_ = true;
  file_.reset(f);
  std::setvbuf(f, buffer_.get(), _IOFBF, kWriteSize);
  return true;
}

bool output_file::publish(std::string& why) {
  const auto failed = [&](const std::string& message) {
    why = message;
    error_number_ = errno;
    discard();
    return false;
  };
  std::FILE* f = file_.get();
  if (std::fflush(f) != 0 || std::ferror(f))
    return failed(escaped(path_) + ": writing failed: " + last_error());
  // Looked at again: while the file was written, the name may have come to mean something else.
  const output_name now = replace_ ? platform_output_name(path_.c_str()) : output_name::free;
  if (now == output_name::other) {
    refused_by_ = now;
    return failed(refused(path_, now));
  }
  if (now == output_name::unknown)
    return failed(escaped(path_) + ": cannot replace it: " + last_error());
  const bool replacing = now == output_name::replaceable;
  if (!platform_take_attributes(f, replacing ? path_.c_str() : nullptr))
    return failed(escaped(path_) + ": cannot give it its access rights: " + last_error());
  if (std::fclose(file_.release()) != 0)
    return failed(escaped(path_) + ": writing failed: " + last_error());

  platform_hold_signals();
  const bool published = platform_publish(temporary_.c_str(), path_.c_str(), replacing);
  const int saved_errno = errno;
  if (published) {
    if (guard_) platform_release_temporary();
    created_ = false;
  }
  platform_allow_signals();
  if (published) return true;
  errno = saved_errno;
  // What took the name meanwhile decides whether --force would have helped.
  if (errno == EEXIST && !replace_) {
    refused_by_ = platform_output_name(path_.c_str());
    return failed(refused(path_, refused_by_));
  }
  return failed(escaped(path_) + (replacing ? ": cannot replace it: " : ": cannot create it: ") +
                last_error());
}

void output_file::discard() {
  if (file_) std::fclose(file_.release());
  if (!created_) return;
  // Held, so that a signal cannot remove the name again once another file may have it.
  platform_hold_signals();
  std::remove(temporary_.c_str());
  if (guard_) platform_release_temporary();
  platform_allow_signals();
  created_ = false;
}

bool write_output(const std::string& path, bool replace,
                  const std::function<bool(std::FILE*, std::string&)>& fill, std::string& why) {
  output_file out;
  return out.open(path, replace, why) && fill(out.stream(), why) && out.publish(why);
}

unique_file unnamed_temporary(std::string& why) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    why = "no folder for temporary files: " + error.message();
    return nullptr;
  }
  std::string name = (folder / kTemporaryName).string();
  // Held, so that no signal comes between making the name and removing it.
  platform_hold_signals();
  std::FILE* f = platform_create_temporary(name.data());
  if (f != nullptr) std::remove(name.c_str());
  const int saved_errno = errno;
  platform_allow_signals();
  if (f == nullptr) {
    errno = saved_errno;
    why = "cannot make a temporary file in " + escaped(folder.string()) + ": " + last_error();
  }
  return unique_file(f);
}
