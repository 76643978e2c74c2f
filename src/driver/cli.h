// The fixed texts of the command line: the version line, the usage texts and the toolchain
// banner of info.
#pragma once

#include <string>

#include "frontend/version.h"

namespace quorvel {

std::string get_full_version_string();
void print_version();
void print_help();
// The usage line of one command of the table that has one, as the usage text shows it.
void print_command_usage(const char* name);
// The usage text of `quorvel package`.
void print_package_usage();
// The opening lines of `quorvel info`, before the project's details.
void print_toolchain_banner();

}  // namespace quorvel
