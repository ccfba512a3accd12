/* pfh_bound_index DIR OUT: the least an index of a folder does. It reads the folder's names,
 * sorts them, and for each regular name opens the file, reads its first 512 bytes once and
 * closes it; the headers found go to OUT with one write. Three system calls a file. */
#include <dirent.h>
#include <fcntl.h>

#include "bound.h"

#define FIRST 512

static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: pfh_bound_index DIR OUT\n", stderr);
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (dir == NULL) bound_fail(argv[1]);
  size_t count = 0, capacity = 1024;
  char** names = malloc(capacity * sizeof *names);
  if (names == NULL) bound_fail("malloc");
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    if (e->d_name[0] == '.') continue;
    if (count == capacity && (names = realloc(names, (capacity *= 2) * sizeof *names)) == NULL)
      bound_fail("realloc");
    if ((names[count++] = strdup(e->d_name)) == NULL) bound_fail("strdup");
  }
  qsort(names, count, sizeof *names, by_name);
  uint8_t* out = malloc(count * FIRST + 1);
  if (out == NULL) bound_fail("malloc");
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    const int fd = openat(dirfd(dir), names[i], O_RDONLY);
    if (fd < 0) bound_fail(names[i]);
    const ssize_t n = read(fd, out + used, FIRST);
    if (n < 0) bound_fail(names[i]);
    close(fd);
    used += bound_header_length(out + used, (size_t)n);
    free(names[i]);
  }
  closedir(dir);
  const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) bound_fail(argv[2]);
  bound_write(fd, out, used);
  if (close(fd) != 0) bound_fail(argv[2]);
  printf("%zu bytes of headers from %zu files\n", used, count);
  free(out);
  free(names);
  return 0;
}
