// Version line shared by the version command, the REPL banner and the info command.
#include "driver/cli.h"

#include <iostream>

namespace quorvel {

namespace {
constexpr const char* kVersion = "1.0.0";
constexpr const char* kCodeName = "Zenthe";
}  // namespace

std::string get_full_version_string() {
    return std::string("Quorvel ") + kVersion + " (" + kCodeName + ")";
}

void print_version() { std::cout << get_full_version_string() << "\n"; }

}  // namespace quorvel
