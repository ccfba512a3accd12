// How pfh shows bytes that come from files or from the user: nothing it prints may move the
// cursor, ring, clear the screen or start a line of its own.
#ifndef PFHTOOL_TEXT_H
#define PFHTOOL_TEXT_H

#include <string>
#include <string_view>

// `text` with line feed, tab and carriage return as \n, \t and \r, a backslash as \\, and every
// other byte that is not printable text as \xHH (two lowercase hexadecimal digits).
std::string escaped(std::string_view text);

#endif  // PFHTOOL_TEXT_H
