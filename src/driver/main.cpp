// Entry of the quorvel program: picks one command by its first argument and
// returns the command's result as the exit status.
#include <cstring>
#include <iostream>
#include <string>

#include "driver/cli.h"
#include "driver/pipeline.h"

namespace {

bool is_any(const char* arg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

int dispatch(int argc, char** argv) {
    using namespace quorvel;
    if (argc < 2) {
        std::cerr << "error: no command given\n";
        return 1;
    }
    const char* command = argv[1];
    if (is_any(command, {"--version", "-v", "version"})) {
        print_version();
        return 0;
    }
    if (std::strcmp(command, "parse") == 0) {
        if (argc < 3) {
            std::cerr << "error: missing file path to parse\n";
            return 1;
        }
        return parse_file(argv[2]);
    }
    std::cerr << "error: '" << command << "' is not available yet\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
