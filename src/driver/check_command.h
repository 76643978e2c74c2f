// The check command: lexes, parses and type-checks source files without
// running them, and reports every diagnostic as text or as one JSON array.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "driver/command_args.h"

namespace quorvel {

// `quorvel check [--format=json] [--no-color] [files...]`, over the words after "check".
int check_command(const CommandArgs& args);

// Every regular file (links followed) with the extension ".qv" under a
// directory, in the walk's order. A failing walk stops, sets `ec` and gives
// the files found until then.
std::vector<std::string> collect_source_files(const std::string& directory, std::error_code& ec);

}  // namespace quorvel
