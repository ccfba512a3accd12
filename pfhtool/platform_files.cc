// The platform layer's answers about files: which file a stream or a name is, and binary mode;
// making, completing and publishing output files.
#include "platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The runtime's stat gives no file number on Windows: the volume and file index stand for it.
bool same_handle_file(HANDLE x, HANDLE y) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(x, &a) && GetFileInformationByHandle(y, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE handle_of(std::FILE* f) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

}  // namespace

bool platform_same_file(std::FILE* f, const char* path) {
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool same = same_handle_file(handle_of(f), named);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  return same_handle_file(handle_of(a), handle_of(b));
}

bool platform_binary_mode(std::FILE* f) {
  return _setmode(_fileno(f), _O_BINARY) != -1;
}

namespace {

// The errno that the runtime would give for a failed system call.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace

output_name platform_output_name(const char* path) {
  struct _stat64 st;
  if (_stat64(path, &st) == 0)
    return (st.st_mode & _S_IFMT) == _S_IFREG ? output_name::replaceable : output_name::other;
  if (errno != ENOENT) return output_name::unknown;
  // A link to nowhere still has attributes of its own.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? output_name::replaceable
                                                             : output_name::free;
}

// The runtime's own temporary names are few per process; these come from a generator seeded
// with the time and the process. Shared deletion lets a Ctrl+C remove the file while it is open.
std::FILE* platform_create_temporary(char* pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char* const x = pattern + std::strlen(pattern) - 6;
  static std::uint64_t state = 0;
  state ^= GetTickCount() ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::uint64_t v = state >> 16;
    for (int i = 0; i < 6; ++i, v /= 36) x[i] = kLetters[v % 36];
    const HANDLE h = CreateFileA(pattern, GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = errno_of(error);
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(pattern);
      errno = EMFILE;
      return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (f == nullptr) {
      const int saved_errno = errno;
      _close(fd);
      _unlink(pattern);
      errno = saved_errno;
    }
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

// A new file gets the access rights that its folder gives new files; Windows keeps no mode that
// a program could copy from the file it replaces.
bool platform_take_attributes(std::FILE*, const char*) {
  return true;
}

bool platform_publish(const char* temporary, const char* path, bool replace) {
  if (MoveFileExA(temporary, path, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
  errno = errno_of(GetLastError());
  return false;
}

#else

#include <fcntl.h>
#include <unistd.h>

bool platform_same_file(std::FILE* f, const char* path) {
  struct stat opened, named;
  return fstat(fileno(f), &opened) == 0 && stat(path, &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool platform_same_streams(std::FILE* a, std::FILE* b) {
  struct stat x, y;
  return fstat(fileno(a), &x) == 0 && fstat(fileno(b), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// POSIX streams never translate bytes.
bool platform_binary_mode(std::FILE*) {
  return true;
}

output_name platform_output_name(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? output_name::free : output_name::unknown;
  if (S_ISREG(st.st_mode)) return output_name::replaceable;
  if (!S_ISLNK(st.st_mode)) return output_name::other;
  // The link itself is replaced; what it points to decides only whether that is wanted.
  if (stat(path, &st) == 0)
    return S_ISREG(st.st_mode) ? output_name::replaceable : output_name::other;
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? output_name::replaceable
                                                               : output_name::unknown;
}

std::FILE* platform_create_temporary(char* pattern) {
  // Created exclusively, readable by its owner only.
  const int fd = mkstemp(pattern);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    const int saved_errno = errno;
    close(fd);
    unlink(pattern);
    errno = saved_errno;
  }
  return f;
}

bool platform_take_attributes(std::FILE* f, const char* replaced) {
  const int fd = fileno(f);
  struct stat old;
  mode_t mode;
  if (replaced != nullptr && stat(replaced, &old) == 0 && S_ISREG(old.st_mode)) {
    // Only a privileged process may give a file away; the group can be kept by its members.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    // The set-user-ID and set-group-ID bits mean something only with the owners they came with.
    struct stat now;
    const bool same_owners =
        fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    mode = old.st_mode & (same_owners ? 07777 : 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A file system without access rights keeps the file its owner's only.
  return fchmod(fd, mode) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool platform_publish(const char* temporary, const char* path, bool replace) {
  if (replace) return rename(temporary, path) == 0;
#if defined(__GLIBC__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
  // Kernels and file systems without it refuse the flag; a link fails as well on a taken name.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
#endif
  if (link(temporary, path) != 0) return false;
  unlink(temporary);
  return true;
}

#endif
