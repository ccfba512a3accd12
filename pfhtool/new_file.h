// The copy that pfh new makes of a body, apart so that its refusal of a body too large for the
// header can be tried with a small limit.
#ifndef PFHTOOL_NEW_FILE_H
#define PFHTOOL_NEW_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes `header`, then the body from `body` while summing and counting it, then the header
// again with the values a repair of the finished file would store: the same bytes as writing
// and repairing, with the body read once and never held whole. Fails, with `why` naming BODY,
// as soon as what was read of the body makes the file larger than `largest` bytes (at most
// kLargestDescribed), before writing that part, so that a pipe is not read to its end for nothing.
// The header as completed goes to `written` when it is given.
bool write_header_and_body(std::FILE* out, std::vector<std::uint8_t> header, std::FILE* body,
                           const std::string& out_path, const std::string& body_path,
                           std::uint32_t now, std::uint64_t largest, std::string& why,
                           std::vector<std::uint8_t>* written = nullptr);

#endif  // PFHTOOL_NEW_FILE_H
