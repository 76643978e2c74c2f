// The fixed texts of the command line: the version line and the usage text.
#pragma once

#include <string>

#include "frontend/version.h"

namespace quorvel {

std::string get_full_version_string();
void print_version();
void print_help();

}  // namespace quorvel
