// The fixed texts of the command line: the version line and the usage text.
#pragma once

#include <string>

namespace quorvel {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kCodeName = "Zenthe";

std::string get_full_version_string();
void print_version();
void print_help();

}  // namespace quorvel
