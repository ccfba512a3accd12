/* Lists the headers of a directory file, then writes a new file with a header and a body and
 * repairs its header. Every call's status is checked.
 * Usage: list_and_repair DIRECTORY-FILE NEW-FILE */
#include <inttypes.h>
#include <stdio.h>

#include <pfh/pfh.h>

static int fail(const char* what, const char* why) {
  fprintf(stderr, "list_and_repair: %s: %s\n", what, why);
  return 1;
}

static void print_header(const pfh_record* r) {
  pfh_item_cursor cursor;
  pfh_item item;
  unsigned items = 0;
  pfh_item_cursor_init(&cursor, r->header, r->length);
  while (pfh_next_item(&cursor, &item) == PFH_OK) ++items;
  printf("at %" PRIu64 ": %u items", r->offset, items);

  uint32_t number = 0;
  if (pfh_find_item_in(r->header, r->length, PFH_ITEM_FILE_NUMBER, &item) == PFH_OK &&
      pfh_item_number(&item, &number) == PFH_OK)
    printf(", file %lu", (unsigned long)number);
  else
    printf(", no file number");

  /* The title's bytes are not zero-terminated: its length says where they end. */
  if (pfh_find_item_in(r->header, r->length, PFH_ITEM_TITLE, &item) == PFH_OK) {
    printf(", title \"");
    for (unsigned i = 0; i < item.length; ++i) {
      const uint8_t c = item.data[i];
      putchar(c < 0x20 || c == 0x7F ? '?' : c);
    }
    printf("\"\n");
  } else {
    printf(", no title\n");
  }
}

static int list(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return fail(path, "cannot open");
  pfh_directory* d = pfh_directory_open(f, PFH_RESUME_SEARCHING, 0);
  if (d == NULL) {
    fclose(f);
    return fail(path, pfh_status_text(PFH_ERR_NO_MEMORY));
  }
  unsigned long headers = 0, runs = 0;
  pfh_record r;
  for (;;) {
    const pfh_record_kind kind = pfh_directory_next(d, &r);
    if (kind == PFH_RECORD_HEADER) {
      print_header(&r);
      ++headers;
    } else if (kind == PFH_RECORD_SKIPPED) {
      printf("at %" PRIu64 ": %lu bytes skipped\n", r.offset, (unsigned long)r.length);
      ++runs;
    } else {
      break; /* the end, or an error */
    }
  }
  pfh_directory_close(d);
  fclose(f);
  if (r.kind == PFH_RECORD_ERROR) return fail(path, pfh_status_text(r.status));
  printf("%lu headers, %lu skipped runs, %" PRIu64 " bytes\n", headers, runs, r.offset);
  return 0;
}

static int write_and_repair(const char* path) {
  pfh_descriptor descriptor;
  pfh_clear_descriptor(&descriptor);
  descriptor.file_name = "EXAMPLE";
  descriptor.file_extension = "TXT";
  descriptor.title = "Written by list_and_repair";

  uint8_t header[PFH_MAX_WRITTEN_HEADER_SIZE];
  size_t length = 0;
  const pfh_status built = pfh_build_header(&descriptor, header, sizeof header, &length);
  if (built != PFH_OK) return fail(path, pfh_status_text(built));

  /* "w+b": the repair reads the file back and writes the header in place. */
  static const char body[] = "A short body.\n";
  FILE* f = fopen(path, "w+b");
  if (f == NULL) return fail(path, "cannot create");
  if (fwrite(header, 1, length, f) != length ||
      fwrite(body, 1, sizeof body - 1, f) != sizeof body - 1) {
    fclose(f);
    return fail(path, pfh_status_text(PFH_ERR_WRITE));
  }
  pfh_repair_report report;
  const pfh_status repaired = pfh_repair_file(f, pfh_now(), &report);
  /* The repaired header may still sit in the stream's buffer: fclose tells whether it got out. */
  if (fclose(f) != 0) return fail(path, pfh_status_text(PFH_ERR_WRITE));
  if (repaired != PFH_OK) return fail(path, pfh_status_text(repaired));
  printf("new file: %lu-byte header, repair: %s (file size %lu, body offset %u, checksum 0x%04x)\n",
         (unsigned long)length, pfh_status_text(repaired), (unsigned long)report.values.file_size,
         report.values.body_offset, report.values.body_checksum);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: list_and_repair DIRECTORY-FILE NEW-FILE\n");
    return 2;
  }
  /* A shared library of another major version than the headers' is not this interface. */
  if (pfh_version() / 10000 != PFH_VERSION_MAJOR)
    return fail("libpfh", "not the version of its headers (" PFH_VERSION_STRING ")");
  if (list(argv[1]) != 0 || write_and_repair(argv[2]) != 0) return 1;
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : fail("standard output", "write error");
}
