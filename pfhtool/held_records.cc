/*
 * Keeps records as flat bytes, a fixed head and then a header's bytes, in memory up to 4 MiB and
 * beyond that in a temporary file. hold appends to the memory and has spill empty it into the file
 * when the next record would not fit. release replays the file first and the memory after it,
 * which gives the order held because the file's records are the older ones.
 */
#include "held_records.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "text.h"

namespace {

// Held in memory before a spill: a few reads' worth, small beside what a header may claim.
constexpr std::size_t kMemoryHeld = std::size_t{4} << 20;

// Each record is its kind, offset and length, then a header's bytes.
struct record_head {
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t kind;  // as wide as the others: no padding goes into the file
};

std::string reason(const char* what) {
  // EIO stands in when errno was left at 0, so that the message does not name a success.
  return std::string(what) + ": " + std::strerror(errno != 0 ? errno : EIO);
}

// The same, naming the temporary files' folder, which the user may have to change.
std::string reason_in_folder(const char* what, const char* rest) {
  // Taken first, because building the text below may change errno.
  const int error = errno != 0 ? errno : EIO;
  return std::string(what) + escaped(platform_temporary_folder()) + rest + ": " +
         std::strerror(error);
}

}  // namespace

std::string held_records::hold(const pfh_record& r) {
  const record_head head{r.offset, r.length, static_cast<std::uint64_t>(r.kind)};
  // A skipped run's length counts bytes of the file, none of which are kept.
  const std::size_t bytes = r.kind == PFH_RECORD_HEADER ? r.length : 0;
  if (memory_.size() + sizeof head + bytes > kMemoryHeld)
    if (std::string why = spill(); !why.empty()) return why;
  const auto* h = reinterpret_cast<const std::uint8_t*>(&head);
  memory_.insert(memory_.end(), h, h + sizeof head);
  if (bytes > 0) memory_.insert(memory_.end(), r.header, r.header + bytes);
  return "";
}

std::string held_records::spill() {
  errno = 0;
  if (!spilled_) {
    spilled_.reset(platform_unnamed_temporary());
    if (!spilled_)
      return reason_in_folder("cannot make a temporary file in ", " for what is not shown yet");
  }
  if (std::fwrite(memory_.data(), 1, memory_.size(), spilled_.get()) != memory_.size())
    return reason_in_folder("cannot write what is not shown yet to a temporary file in ", "");
  memory_.clear();
  return "";
}

bool held_records::release(const std::function<bool(const pfh_record&)>& take, std::string& why) {
  std::vector<std::uint8_t> header(PFH_MAX_HEADER_SIZE);
  const auto give = [&](const record_head& head, const std::uint8_t* bytes) {
    pfh_record r{static_cast<pfh_record_kind>(head.kind),
                 head.offset,
                 static_cast<std::size_t>(head.length),
                 bytes,
                 PFH_OK,
                 0};
    return take(r);
  };
  const auto unreadable = [&] {
    why = reason("cannot read back what was not shown yet");
    return false;
  };
  if (spilled_) {
    errno = 0;
    std::FILE* f = spilled_.get();
    // C asks for a flush or a seek between writing a stream and reading it.
    if (std::fflush(f) != 0 || !platform_seek(f, 0)) return unreadable();
    for (record_head head; std::fread(&head, sizeof head, 1, f) == 1;) {
      const bool is_header = head.kind == PFH_RECORD_HEADER;
      // The length is checked before the read, as a larger one would run past the buffer.
      if (is_header && (head.length > header.size() ||
                        std::fread(header.data(), 1, head.length, f) != head.length))
        return unreadable();
      // `why` stays untouched here, which tells a stop by `take` from a failed read.
      if (!give(head, is_header ? header.data() : nullptr)) return false;
    }
    if (std::ferror(f)) return unreadable();
    spilled_.reset();
  }
  for (std::size_t at = 0; at < memory_.size();) {
    record_head head;
    // Copied out because a head can lie unaligned: after a 24-byte head and a 139-byte header the
    // next starts at 163.
    std::memcpy(&head, memory_.data() + at, sizeof head);
    at += sizeof head;
    const bool is_header = head.kind == PFH_RECORD_HEADER;
    if (!give(head, is_header ? memory_.data() + at : nullptr)) return false;
    if (is_header) at += static_cast<std::size_t>(head.length);
  }
  memory_.clear();
  return true;
}
