// The fields a header is built from, for pfh new's options and the Python package's
// build_header: one table of what each field takes and where it goes in the writer's
// descriptor, and one reading of numbers and times given as text.
#ifndef PFH_CORE_DESCRIPTOR_H
#define PFH_CORE_DESCRIPTOR_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <pfh/pfh.h>

enum class value_kind { number32, number16, number8, time, text, character };

// Values that descriptor references point to while the header is written.
struct held_values {
  std::uint32_t expiry_time = 0;
  std::uint8_t priority = 0;
  std::uint8_t compression_type = 0;
  char message_type = 0;
};

struct descriptor_field {
  pfh_item_id id;  // its field name is pfh_field_name(id)
  value_kind kind;
  // pfh new's option for it and what its help adds; null where new measures the value itself.
  const char* option;
  const char* option_help;
  // Stores the value (`number`, or `text` for texts and characters) into the descriptor.
  void (*apply)(pfh_descriptor&, held_values&, std::uint32_t number, const char* text);
  // Whether the descriptor may leave it out (a null pointer): the writer then writes no item.
  bool omittable;
};

// Every field of the descriptor, pfh new's options first in the order its help lists them.
std::span<const descriptor_field> descriptor_fields();

// The field of that name (file_number, title, ...); null for none.
const descriptor_field* descriptor_field_named(std::string_view name);

// The largest value of a number kind.
std::uint32_t largest_number(value_kind kind);

// The most bytes a text field's value may have: the name and extension are fixed in width, and
// an item's length byte holds up to 255.
std::size_t longest_text(pfh_item_id id);

// The forms a time is given in, as messages list them.
extern const char kTimeForms[];

// The value of decimal digits, or of hexadecimal ones after "0x" (a leading zero does not make
// it octal); ULLONG_MAX for one larger than that. Nothing for any other text.
std::optional<std::uint64_t> parse_number(const std::string& s);

// Why `text` is no time of the forms of kTimeForms, saying what is accepted; empty when it is
// one, its seconds then in `out`. Only UTC is taken: any other offset is refused rather than
// guessed at. 'now' is `now`.
std::string parse_time(const std::string& text, std::uint32_t now, std::uint32_t& out);

// Why `text` is not a value of the field, saying what is accepted; empty when it is one. A
// number or time is then in `number`.
std::string value_refusal(const descriptor_field& f, const std::string& text, std::uint32_t now,
                          std::uint32_t& number);

#endif  // PFH_CORE_DESCRIPTOR_H
