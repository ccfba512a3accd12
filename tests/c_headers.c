/* The public headers compiled as C11 with warnings as errors, all together here (the build
 * compiles each on its own too); the calls below link only when the library's symbols have C
 * linkage. */
#include "pfh/catalogue.h"
#include "pfh/directory.h"
#include "pfh/export.h"
#include "pfh/format.h"
#include "pfh/header.h"
#include "pfh/items.h"
#include "pfh/list.h"
#include "pfh/pfh.h"
#include "pfh/reader.h"
#include "pfh/repair.h"
#include "pfh/splitter.h"
#include "pfh/status.h"
#include "pfh/values.h"
#include "pfh/version.h"
#include "pfh/writer.h"

#include <stdio.h>
#include <string.h>

/* Failures are only counted, so one run names every check that fails; main turns the count into
   the exit status. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_headers: failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  pfh_descriptor d;
  uint8_t built[PFH_MAX_WRITTEN_HEADER_SIZE];
  size_t length = 0;
  size_t measured = 0;
  pfh_item_cursor cursor;
  pfh_item item;
  pfh_status s;
  int items = 0;
  char text[PFH_FORMAT_BUFFER_SIZE];
  uint16_t read_length = 0;

  pfh_clear_descriptor(&d);
  /* 42 and the title are read back below through the item lookups. */
  d.file_number = 42;
  d.title = "Weekly notes";
  check(pfh_build_header(&d, built, sizeof built, &length) == PFH_OK, "pfh_build_header");
  check(pfh_measure_header(built, length, &measured) == PFH_OK && measured == length,
        "pfh_measure_header");

  /* The loop keeps the status that stopped it, so a header that breaks off with an error fails the
     check just as one without items does. */
  pfh_item_cursor_init(&cursor, built, length);
  while ((s = pfh_next_item(&cursor, &item)) == PFH_OK) ++items;
  check(s == PFH_END && items > 0, "pfh_next_item");

  /* The item length counts the 12 characters of "Weekly notes", without a terminator. */
  check(pfh_find_item_in(built, length, PFH_ITEM_TITLE, &item) == PFH_OK && item.length == 12,
        "pfh_find_item_in");
  check(pfh_format_item_n(item.id, item.length, item.data, text, sizeof text) == 12 &&
            strcmp(text, "Weekly notes") == 0,
        "pfh_format_item_n");
  /* This refills `item`, and the number, value and render checks below all read it, so it must
     stay the last lookup before them. */
  check(pfh_find_item_in(built, length, PFH_ITEM_FILE_NUMBER, &item) == PFH_OK,
        "pfh_find_item_in for the file number");
  {
    uint32_t number = 0;
    check(pfh_item_number(&item, &number) == PFH_OK && number == 42, "pfh_item_number");
  }

  {
    pfh_value value;
    char shown[PFH_RENDER_BUFFER_SIZE];
    pfh_item_id id = 0;
    uint32_t seconds = 0;
    check(pfh_item_value(&item, &value) == PFH_OK && value.type == PFH_VALUE_NUMBER &&
              value.number == 42,
          "pfh_item_value");
    /* Rendering shows the file number in decimal, so 42 takes 2 characters. */
    check(pfh_render_value(&item, shown, sizeof shown) == 2 && strcmp(shown, "42") == 0,
          "pfh_render_value");
    check(strcmp(pfh_field_name(PFH_ITEM_FILE_NUMBER), "file_number") == 0, "pfh_field_name");
    check(pfh_field_id("file_number", &id) == PFH_OK && id == PFH_ITEM_FILE_NUMBER, "pfh_field_id");
    /* The 10 is the length of the text; one day after the epoch is 24 * 3600 = 86400 seconds. */
    check(pfh_parse_time("1970-01-02", 10, &seconds) == PFH_OK && seconds == 86400,
          "pfh_parse_time");
    {
      /* This cursor hides the outer one of the same name and has another type, so the walk starts
         afresh at the first item. */
      pfh_field_cursor cursor;
      pfh_item first;
      int is_field = 0;
      pfh_field_cursor_init(&cursor, built, length);
      check(pfh_next_field_item(&cursor, &first, &is_field) == PFH_OK && is_field == 1,
            "pfh_next_field_item");
    }
    {
      pfh_field_cursor cursor;
      /* With room for one value, the call has to stop at count 1 although the header holds at
         least two items. */
      pfh_field_value batch[1];
      size_t count = 0;
      pfh_field_cursor_init(&cursor, built, length);
      check(pfh_next_field_values(&cursor, batch, 1, &count) == PFH_OK && count == 1 &&
                batch[0].is_field == 1,
            "pfh_next_field_values");
    }
    /* The reverse of the parse above: 10 characters of date, the T, 8 of time and the Z make 20. */
    check(pfh_render_time(86400, shown, sizeof shown) == 20 &&
              strcmp(shown, "1970-01-02T00:00:00Z") == 0,
          "pfh_render_time");
  }
  {
    pfh_file_values values;
    pfh_repair_report report;
    values.file_size = 100;
    /* The body is taken to start right behind the header, so its offset is the header's length. */
    values.body_offset = (uint16_t)length;
    values.body_checksum = 0;
    check(pfh_store_values(built, length, &values, 1, &report) == PFH_OK &&
              report.new_value[0] == 100,
          "pfh_store_values");
  }
  check(strcmp(pfh_version_string(), PFH_VERSION_STRING) == 0, "pfh_version_string");

  /* A null stream has to be answered with NULL here and in the next call, so neither needs a file. */
  check(pfh_read_next(NULL, &read_length) == NULL, "pfh_read_next");
  check(pfh_directory_open(NULL, PFH_RESUME_SEARCHING, 0) == NULL, "pfh_directory_open");
  check(strcmp(pfh_status_text(PFH_ERR_TOO_LONG), "unknown status") != 0, "pfh_status_text");
  /* The number the library answers has to equal the one in the header, which tells when the two
     are out of step. */
  check(pfh_version() == PFH_VERSION_NUMBER, "pfh_version");
  {
    /* C11 has no empty initializer, hence the {0}. */
    pfh_splitter_reach reach = {0};
    pfh_piece_tally tally =
        pfh_piece_tally_start(PFH_SPLITTER_PIECE_LIMIT, PFH_SPLITTER_LAST_PIECE);
    check(pfh_splitter_keeps(&reach, PFH_MAX_HEADER_SIZE) == 1, "pfh_splitter_keeps");
    /* The && runs left to right, so the last two calls see the tally with the 100 bytes already
       added: one piece begun, names not used up. */
    check(pfh_piece_tally_add(&tally, 100) == 0 && pfh_piece_tally_full(&tally) == 0 &&
              pfh_piece_tally_pieces(&tally) == 1,
          "pfh_piece_tally_add");
  }

  if (failures == 0) puts("c_headers: the C interface compiles and links from C");
  return failures == 0 ? 0 : 1;
}
