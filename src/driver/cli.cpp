// Version line shared by the version command, the REPL banner and the info command.
#include "driver/cli.h"

#include <iostream>

namespace quorvel {

std::string get_full_version_string() {
    return std::string("Quorvel ") + kVersion + " (" + kCodeName + ")";
}

void print_version() { std::cout << get_full_version_string() << "\n"; }

// The usage text; colours are written whatever standard output is.
void print_help() {
    std::cout << "\033[1;32mQuorvel Programming Language\033[0m (v" << kVersion << ")\n"
        "\n"
        "\033[1mUSAGE:\033[0m\n"
        "  quorvel <COMMAND> [OPTIONS] [FILES...]\n"
        "\n"
        "\033[1mCORE COMMANDS:\033[0m\n"
        "  \033[1;36mrun\033[0m <file.qv> [--watch]      Execute a Quorvel program file (optional watch mode)\n"
        "  \033[1;36mfmt\033[0m [options] <files...>     Format Quorvel source code deterministically\n"
        "  \033[1;36mbuild\033[0m <file.qv> [-o out]     Compile program to bytecode (.qvc) or native binary\n"
        "  \033[1;36mcompile\033[0m <file.qv> [-o out]   Compile program directly to native machine code\n"
        "  \033[1;36mtest\033[0m [path]                  Run automated Quorvel test suite\n"
        "  \033[1;36mcheck\033[0m [files...]             Validate syntax and types statically without executing\n"
        "  \033[1;36mrepl\033[0m                         Start interactive Quorvel shell\n"
        "  \033[1;36mlsp\033[0m                          Start standard Language Server Protocol daemon\n"
        "  \033[1;36minfo\033[0m                         Display project, dependencies, and compiler info\n"
        "  \033[1;36meval\033[0m <code>, -e                Evaluate an inline Quorvel code string\n"
        "\n"
        "\033[1mPACKAGE MANAGER COMMANDS:\033[0m\n"
        "  \033[1;36minit\033[0m [name]                  Initialize a new Quorvel project (quorvel.toml)\n"
        "  \033[1;36madd\033[0m <pkg> [--path/--git]     Add a dependency to quorvel.toml and install it\n"
        "  \033[1;36mremove\033[0m <pkg>                 Remove a dependency and clean lockfile\n"
        "  \033[1;36minstall\033[0m                      Install all dependencies and verify integrity\n"
        "  \033[1;36mupdate\033[0m [pkg]                 Update dependencies to latest matching SemVer\n"
        "  \033[1;36mlist\033[0m                         Display dependency tree and checksum status\n"
        "  \033[1;36mpublish\033[0m [--dry-run]          Validate manifest and build package distribution\n"
        "\n"
        "\033[1mFORMATTER OPTIONS:\033[0m\n"
        "  -w, --write                  Write formatted output in-place to source file(s) [default]\n"
        "  -c, --check                  Check if files are formatted, exit non-zero if not\n"
        "  -d, --diff                   Show unified diff of formatting changes\n"
        "  --stdin                      Read unformatted code from stdin, write to stdout\n"
        "\n"
        "\033[1mCHECK & BUILD OPTIONS:\033[0m\n"
        "  --format=json                Output diagnostics in machine-readable JSON format\n"
        "  --native                     Build native machine code binary (AOT)\n"
        "  --bytecode                   Build bytecode package (.qvc)\n"
        "  --release                    Optimize with -O3 for maximum performance\n"
        "  --no-color                   Disable ANSI colored terminal output\n"
        "\n"
        "\033[1mEXAMPLES:\033[0m\n"
        "  quorvel init my_app\n"
        "  quorvel add math_utils --path ../math_utils\n"
        "  quorvel check\n"
        "  quorvel test\n"
        "  quorvel run src/main.qv\n"
        "  quorvel run src/main.qv --watch\n";
}

}  // namespace quorvel
