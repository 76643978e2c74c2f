// Reading the settings that turn fast paths off.
#include "platform/fast_path_switch.h"

#include <cstdlib>
#include <cstring>

namespace quorvel {

bool fast_paths_enabled(const char* variable) {
    const char* value = std::getenv(variable);
    return !value || (std::strcmp(value, "off") != 0 && std::strcmp(value, "0") != 0);
}

}  // namespace quorvel
