// Entry of the quorvel program: picks one command by its first argument, in
// the order of the command table, gathers that command's arguments, runs it and
// returns its result as the exit status.
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#include "driver/bytecode_commands.h"
#include "driver/check_command.h"
#include "driver/cli.h"
#include "driver/native_commands.h"
#include "driver/pipeline.h"
#include "driver/repl.h"
#include "driver/test_command.h"
#include "frontend/terminal.h"
#include "package/package_manager.h"
#include "runtime/interpreter.h"
#include "tools/formatter.h"
#include "tools/lsp.h"

namespace {

using namespace quorvel;

bool is_any(const char* arg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

// The argument after the command, or null after printing the command's
// missing-argument message.
const char* required_argument(int argc, char** argv, const char* message) {
    if (argc > 2) return argv[2];
    std::cerr << "error: " << message << "\n";
    return nullptr;
}

int compile_command(int argc, char** argv) {
    const char* file = required_argument(argc, argv, "missing file path to compile");
    if (!file) return 1;
    std::string output;
    bool emit_ir = false, run = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(argv[i], "--emit-ir") == 0) {
            emit_ir = true;
        } else if (is_any(argv[i], {"--run", "-r"})) {
            run = true;
        }
    }
    return compile_file(file, output, emit_ir, run);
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
        watch_and_run_file(path);
        return 1;
    }
    return run_file(path);
}

// Commands that walk syntax trees run on the interpreter's large stack, as `run` does, so a
// deep program that runs also checks, parses, formats and compiles.
int on_large_stack(const std::function<int()>& command) {
    int status = 1;
    run_with_interpreter_stack([&] { status = command(); });
    return status;
}

// The shell runs on the interpreter's stack like every other script run.
int run_repl() {
    run_with_interpreter_stack([] {
        REPL repl;
        repl.run();
    });
    return 0;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) {
        if (Terminal::stdin_is_terminal()) return run_repl();
        return eval_code(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    }
    const char* command = argv[1];
    const std::string second = argc > 2 ? argv[2] : "";
    if (is_any(command, {"--version", "-v", "version"})) {
        print_version();
        return 0;
    }
    if (is_any(command, {"--help", "-h", "help"})) {
        print_help();
        return 0;
    }
    if (is_any(command, {"lsp"})) {
        // The server reads and writes through the streams alone; unhooked from C stdio they buffer.
        std::ios::sync_with_stdio(false);
        return on_large_stack([] {
            LanguageServer server(std::cin, std::cout);
            server.run();
            return 0;
        });
    }
    if (is_any(command, {"info"})) {
        info_command();
        return 0;
    }
    if (is_any(command, {"init", "add", "remove", "install", "update", "list", "publish"})) {
        bool known = false;
        return run_package_operation(command, argc, argv, 2, known);
    }
    if (is_any(command, {"repl"})) return run_repl();
    if (is_any(command, {"fmt"})) return on_large_stack([&] { return fmt_command(argc, argv); });
    if (is_any(command, {"check"}))
        return on_large_stack([&] { return check_command(argc, argv); });
    if (is_any(command, {"build"}))
        return on_large_stack([&] { return build_command(argc, argv); });
    if (is_any(command, {"test"})) return test_command(argc, argv);
    if (is_any(command, {"compile"}))
        return on_large_stack([&] { return compile_command(argc, argv); });
    if (is_any(command, {"package"})) return package_command(argc, argv);
    if (is_any(command, {"-e", "eval"})) {
        const char* code = required_argument(argc, argv, "missing code string for eval");
        return code ? eval_code(code) : 1;
    }
    if (is_any(command, {"run"})) return run_command(argc, argv);
    if (is_any(command, {"bench"})) {
        const char* file = required_argument(argc, argv, "missing file path to benchmark");
        return file ? bench_file(file) : 1;
    }
    if (is_any(command, {"disasm"})) {
        const char* file = required_argument(argc, argv, "missing file path to disassemble");
        return file ? on_large_stack([&] { return disasm_file(file); }) : 1;
    }
    if (is_any(command, {"parse"})) {
        const char* file = required_argument(argc, argv, "missing file path to parse");
        return file ? on_large_stack([&] { return parse_file(file); }) : 1;
    }
    if (is_any(command, {"tokens"})) {
        const char* file = required_argument(argc, argv, "missing file path to scan");
        return file ? tokens_file(file) : 1;
    }
    return run_file(command);
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::keep_freed_memory();
    try {
        return dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
