#include "output.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>

#include "commands.h"
#include "header_file.h"
#include "platform.h"

namespace {

// Creates `path` exclusively, fills it and closes it. On failure the file is removed: it was
// created here, so nothing of the user's is lost.
bool write_new_file(const std::string& path, const std::string& shown_name,
                    const std::function<bool(std::FILE*, std::string&)>& fill, std::string& why,
                    bool* name_taken = nullptr) {
  // Declared before the stream, so that it outlives the stream's last flush.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kWriteSize);
  unique_file f(platform_create_new(path.c_str()));
  if (!f) {
    if (name_taken != nullptr) *name_taken = errno == EEXIST;
    why = escaped(shown_name) + ": cannot create it: " + last_error();
    return false;
  }
  std::setvbuf(f.get(), buffer.get(), _IOFBF, kWriteSize);
  bool ok = fill(f.get(), why);
  if (ok && (std::fflush(f.get()) != 0 || std::ferror(f.get()))) {
    ok = false;
    why = escaped(shown_name) + ": writing failed: " + last_error();
  }
  if (std::fclose(f.release()) != 0 && ok) {
    ok = false;
    why = escaped(shown_name) + ": writing failed: " + last_error();
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace

bool write_output(const std::string& path, bool replace,
                  const std::function<bool(std::FILE*, std::string&)>& fill, std::string& why) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (exists && !replace) {
    why = escaped(path) + ": already exists; give --force to replace it";
    return false;
  }
  if (!exists) return write_new_file(path, path, fill, why);

  // The new file is completed beside the old one and then renamed over it, so that a failure
  // leaves the old file as it was.
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = path + ".new-" + std::to_string(rng() % 1000000);
    // Made before the file exists: once it does, nothing may run out of memory and leave it.
    const std::filesystem::path target(path), written(temporary);
    bool name_taken = false;
    if (!write_new_file(temporary, path, fill, why, &name_taken)) {
      if (name_taken) continue;
      return false;
    }
    // The replacement keeps the access rights of the file it replaces.
    const auto old_rights = std::filesystem::status(target, ec).permissions();
    if (!ec) std::filesystem::permissions(written, old_rights, ec);
    std::filesystem::rename(written, target, ec);
    if (!ec) return true;
    std::remove(temporary.c_str());
    why = escaped(path) + ": cannot replace it: " + ec.message();
    return false;
  }
  return false;
}
