// The check command: lexes, parses and type-checks source files without
// running them, and reports every diagnostic as text or as one JSON array.
#pragma once

#include <string>
#include <vector>

#include "driver/command_args.h"

namespace quorvel {

// `quorvel check [--format=json] [--no-color] [files...]`, over the words after "check".
int check_command(const CommandArgs& args);

// The source files under a folder, and the folders under it that could not be read.
struct SourceWalk {
    std::vector<std::string> files;
    // One line per folder passed over: "cannot read directory '<path>': <reason>".
    std::vector<std::string> unreadable;
    // The paths of those folders, in the same order.
    std::vector<std::string> unreadable_paths;
};

// Every regular file (links followed) with the extension ".qv" under a directory, in the
// walk's order. A folder that cannot be read is noted and passed over, so the walk still gives
// every file it can reach.
SourceWalk collect_source_files(const std::string& directory);

}  // namespace quorvel
