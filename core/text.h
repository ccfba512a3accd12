// How pfh shows bytes that come from files or from the user: nothing it prints may move the
// cursor, ring, clear the screen or start a line of its own.
#ifndef PFH_CORE_TEXT_H
#define PFH_CORE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pfh/pfh.h>

// The lowercase hexadecimal digit of the low four bits of `value`.
inline char hex_digit(unsigned value) {
  return "0123456789abcdef"[value & 0x0F];
}

// How many bytes from `from` on are printable ASCII other than a backslash, and other than a
// double quote too when `quote` is set: the run that escaping copies as it is. Looks at 8 bytes
// a step, or a byte a step when built with PFH_PLAIN_TEXT_RUNS.
std::size_t plain_run(std::string_view s, std::size_t from, bool quote);

// The valid UTF-8 sequence at the start of `s`: its length, with its code point in `cp`; 0 for
// overlong forms, surrogates, code points past U+10FFFF and bytes that start no sequence.
std::size_t utf8_sequence(std::string_view s, std::uint32_t& cp);

// Code points that must not reach a terminal raw: the C0 and C1 controls, DEL, the line and
// paragraph separators, and the marks that reorder text (with those a line can be made to look
// like another).
bool hidden_code_point(std::uint32_t cp);

// `text` with line feed, tab and carriage return as \n, \t and \r, a backslash as \\, and every
// other byte that is not printable text as \xHH (two lowercase hexadecimal digits).
std::string escaped(std::string_view text);
void append_escaped(std::string& out, std::string_view text);
// The same written at `out`, which has room for kEscapedMost bytes for each byte of `text`;
// returns the end of what was written.
inline constexpr std::size_t kEscapedMost = 4;
char* put_escaped(char* out, std::string_view text);

// `word` as a POSIX shell reads it, for a command line that a message suggests: as it is when it
// holds only letters, digits and _-./:@%+=, (and is not empty), else in single quotes with each
// ' as '\''. It is escaped() first, so that it can be shown: a word with control bytes or a
// backslash is then no longer the same word.
std::string shell_word(std::string_view word);

// The label shown for an item: the catalogue's, or "0xNNNN" for an id it does not know.
std::string item_label(pfh_item_id id);

// The label with the id beside it, as problems with an item name it: "file size (0x04)".
std::string item_label_with_id(pfh_item_id id);

// "1 header", "2 headers".
std::string counted(std::size_t n, std::string_view noun);

#endif  // PFH_CORE_TEXT_H
