// The names the tests of the pfh command use, brought into their scope in one place: the
// command's runner and readers of its output, the fixture builders and the file system.
#ifndef PFH_TESTS_COMMAND_PRELUDE_H
#define PFH_TESTS_COMMAND_PRELUDE_H

#include <filesystem>

#include "command_runner.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using command_runner::has_control_bytes;
using command_runner::header_of;
using command_runner::json;
using command_runner::json_lines;
using command_runner::json_parser;
using command_runner::kPfh;
#if !defined(_WIN32)
using command_runner::kPfhWord;
#endif
using command_runner::kTemporaryPrefix;
using command_runner::number_in;
using command_runner::repairable_header;
using command_runner::repaired_at;
using command_runner::result;
using command_runner::run_pfh;
using command_runner::run_pfh_process;
using command_runner::stale_header;
using command_runner::temporaries_in;
using fixtures::bytes;
using fixtures::concat;
using fixtures::header;
using fixtures::header_of_length;
using fixtures::item;
using fixtures::le16;
using fixtures::le32;
using fixtures::names_in;
using fixtures::read_file;
using fixtures::repeat;
using fixtures::scratch_dir;
using fixtures::text;
using fixtures::write_file;

#endif  // PFH_TESTS_COMMAND_PRELUDE_H
