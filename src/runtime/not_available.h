// The answer of a command whose subsystem has not landed yet.
#pragma once

#include <iostream>

namespace quorvel {

inline int command_not_available(const char* command) {
    std::cerr << "error: '" << command << "' is not available yet\n";
    return 1;
}

}  // namespace quorvel
