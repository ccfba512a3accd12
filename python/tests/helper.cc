// The C side of the Python package's tests:
//   helper random SEED PARTS FILE   writes a directory file of PARTS generated pieces
//   helper records MODE FILE         prints the C directory reader's records of FILE, one a line:
//                                    "header OFFSET LENGTH", "skipped OFFSET LENGTH",
//                                    "end OFFSET" or "error OFFSET STATUS"
//   helper values FILE               prints, for every header the C directory reader finds in
//                                    FILE (searching), "header OFFSET" and then a line for each
//                                    item: "ID NAME TYPE NUMBER HEX", its field name ("-" for
//                                    none) and what pfh_item_value gives (HEX "-" for no bytes)
//   helper build                     builds a header from "NAME HEX" lines on standard input
//                                    (a number in hexadecimal, or "t=" and a text's bytes in
//                                    hexadecimal) and prints its bytes in hexadecimal
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <random>
#include <string>

#include <pfh/pfh.hpp>
#include "fixtures.h"

namespace {

int records(const std::string& mode, const char* path) {
  fixtures::unique_file f(std::fopen(path, "rb"));
  if (!f) return 1;
  const pfh::directory d = pfh::open_directory(
      f.get(), mode == "splitter" ? PFH_RESUME_AS_SPLITTER : PFH_RESUME_SEARCHING);
  for (;;) {
    pfh_record r;
    switch (pfh_directory_next(d.get(), &r)) {
      case PFH_RECORD_HEADER:
        std::printf("header %" PRIu64 " %zu\n", r.offset, r.length);
        break;
      case PFH_RECORD_SKIPPED:
        std::printf("skipped %" PRIu64 " %zu\n", r.offset, r.length);
        break;
      case PFH_RECORD_END:
        std::printf("end %" PRIu64 "\n", r.offset);
        return 0;
      default:
        std::printf("error %" PRIu64 " %d\n", r.offset, r.status);
        return 0;
    }
  }
}

int values(const char* path) {
  fixtures::unique_file f(std::fopen(path, "rb"));
  if (!f) return 1;
  const pfh::directory d = pfh::open_directory(f.get(), PFH_RESUME_SEARCHING);
  pfh_record r;
  for (pfh_record_kind kind; (kind = pfh_directory_next(d.get(), &r)) != PFH_RECORD_END;) {
    if (kind == PFH_RECORD_ERROR) return 1;
    if (kind != PFH_RECORD_HEADER) continue;
    std::printf("header %" PRIu64 "\n", r.offset);
    pfh::each_item(pfh::bytes(r), [](const pfh_item& item) {
      const pfh_value v = pfh::item_value(item);
      const char* name = pfh::field_name(item.id);
      std::printf("%u %s %d %" PRIu32 " ", unsigned{item.id}, name != nullptr ? name : "-",
                  static_cast<int>(v.type), v.number);
      if (v.bytes == nullptr) std::printf("-");
      for (std::size_t i = 0; i < v.length; ++i) std::printf("%02x", v.bytes[i]);
      std::printf("\n");
    });
  }
  return 0;
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int build() {
  pfh_descriptor d = pfh::cleared_descriptor();
  std::deque<std::string> texts;
  std::uint32_t expiry = 0;
  std::uint8_t priority = 0, compression = 0;
  std::string name, hex;
  while (std::cin >> name >> hex) {
    const bool is_text = hex.starts_with("t=");
    const std::uint32_t n = is_text ? 0 : static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    const char* t = texts.emplace_back(is_text ? unhex(hex.substr(2)) : "").c_str();
    if (name == "file_number")
      d.file_number = n;
    else if (name == "file_name")
      d.file_name = t;
    else if (name == "file_extension")
      d.file_extension = t;
    else if (name == "file_size")
      d.file_size = n;
    else if (name == "create_time")
      d.create_time = n;
    else if (name == "last_modified_time")
      d.last_modified_time = n;
    else if (name == "upload_time")
      d.upload_time = n;
    else if (name == "file_type")
      d.file_type = static_cast<std::uint8_t>(n);
    else if (name == "body_checksum")
      d.body_checksum = static_cast<std::uint16_t>(n);
    else if (name == "header_checksum")
      d.header_checksum = static_cast<std::uint16_t>(n);
    else if (name == "body_offset")
      d.body_offset = static_cast<std::uint16_t>(n);
    else if (name == "source")
      d.source = t;
    else if (name == "destination")
      d.destination = t;
    else if (name == "expiry_time")
      d.expiry_time = &(expiry = n);
    else if (name == "priority")
      d.priority = &(priority = static_cast<std::uint8_t>(n));
    else if (name == "compression_type")
      d.compression_type = &(compression = static_cast<std::uint8_t>(n));
    else if (name == "mbl_message_type")
      d.mbl_message_type = t;
    else if (name == "bid")
      d.bid = t;
    else if (name == "title")
      d.title = t;
    else if (name == "keywords")
      d.keywords = t;
    else if (name == "body_description")
      d.body_description = t;
    else if (name == "compression_info")
      d.compression_info = t;
    else if (name == "user_filename")
      d.user_filename = t;
    else
      return 2;
  }
  for (const std::uint8_t b : pfh::build_header(d)) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "random" && argc == 5) {
    std::mt19937 rng(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    fixtures::bytes out;
    for (unsigned long i = std::strtoul(argv[3], nullptr, 10); i > 0; --i) {
      const fixtures::bytes more = fixtures::random_directory(rng);
      out.insert(out.end(), more.begin(), more.end());
    }
    fixtures::write_file(argv[4], out);
    return 0;
  }
  if (what == "records" && argc == 4) return records(argv[2], argv[3]);
  if (what == "build" && argc == 2) return build();
  if (what == "values" && argc == 3) return values(argv[2]);
  std::fprintf(stderr,
               "usage: helper random SEED PARTS FILE | records MODE FILE | values FILE | build\n");
  return 2;
}
