// Entry of the quorvel program: picks one command by its first argument and
// returns the command's result as the exit status.
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "driver/cli.h"
#include "driver/pipeline.h"
#include "frontend/terminal.h"

namespace {

bool is_any(const char* arg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

// "run" [options] file: the first argument that is empty or not an option is the file.
int run_command(int argc, char** argv) {
    std::string path;
    bool watch = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--watch" || arg == "-w")
            watch = true;
        else if (path.empty() && (arg.empty() || arg[0] != '-'))
            path = arg;
    }
    if (path.empty()) {
        std::cerr << "error: missing file path to run\n";
        return 1;
    }
    if (watch) {
        std::cerr << "error: watch mode is not available yet\n";
        return 1;
    }
    return quorvel::run_file(path);
}

int dispatch(int argc, char** argv) {
    using namespace quorvel;
    if (argc < 2) {
        if (Terminal::stdin_is_terminal()) {
            std::cerr << "error: the interactive shell is not available yet\n";
            return 1;
        }
        std::string code(std::istreambuf_iterator<char>(std::cin), {});
        return eval_code(code);
    }
    const char* command = argv[1];
    if (is_any(command, {"--version", "-v", "version"})) {
        print_version();
        return 0;
    }
    if (is_any(command, {"-e", "eval"})) {
        if (argc < 3) {
            std::cerr << "error: missing code string for eval\n";
            return 1;
        }
        return eval_code(argv[2]);
    }
    if (is_any(command, {"run"})) return run_command(argc, argv);
    // Commands whose code has not landed yet are not taken for file names.
    if (is_any(command, {"--help", "-h", "help", "lsp", "info", "init", "add", "remove", "install",
                         "update", "list", "publish", "repl", "fmt", "check", "build", "test",
                         "compile", "package", "bench", "disasm", "parse", "tokens"})) {
        std::cerr << "error: '" << command << "' is not available yet\n";
        return 1;
    }
    return run_file(command);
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
