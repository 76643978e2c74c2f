// The fixed texts of the command line: the version line (shared with the REPL), the usage
// text built around the command table's help lines, the package usage and the info banner.
#include "driver/cli.h"

#include <iostream>
#include <span>

#include "driver/command_table.h"

namespace quorvel {

std::string get_full_version_string() {
    // Starting from a std::string makes each + a string concatenation. No newline is included, so
    // the text can be embedded in a longer line; print_version adds its own.
    return std::string("Quorvel ") + kVersion + " (" + kCodeName + ")";
}

void print_version() { std::cout << get_full_version_string() << "\n"; }

namespace {

// The usage text's two lists of commands, in the order it shows them; each line comes from the
// command table.
constexpr const char* kCoreUsage[] = {"run",   "fmt",  "build", "compile", "test",
                                      "check", "repl", "lsp",   "info",    "eval"};
// Each name must be one that command_named can find, because print_usage_lines reads help straight
// from its result. A command added to the table stays out of the usage text until it is listed
// here or in kCoreUsage.
constexpr const char* kPackageUsage[] = {"init",   "add",  "remove", "install",
                                         "update", "list", "publish"};

// The span carries each array's length, so the ten core names and the seven package names share
// this loop, and a list can grow without a count to update.
void print_usage_lines(std::span<const char* const> names) {
    // The name is followed by a colour reset and a single space, with no padding, so any lining up
    // of the descriptions has to come from the help strings themselves.
    for (const char* name : names)
        std::cout << "  \033[1;36m" << name << "\033[0m " << command_named(name)->help << "\n";
}

}  // namespace

// The usage text; colours are written whatever standard output is.
void print_help() {
    // The text is written in pieces, in output order: this one stops right after the core heading
    // so that the table's lines can follow it. Adjacent literals join into one string without
    // separators, so every displayed line needs its own \n.
    std::cout
        << "\033[1;32mQuorvel Programming Language\033[0m (v" << kVersion
        << ")\n"
           "\n"
           "\033[1mUSAGE:\033[0m\n"
           "  quorvel <COMMAND> [OPTIONS] [FILES...]\n"
           "  quorvel [run] <file.qv> [ARGS...]   The script reads ARGS as sys.args, as typed\n"
           "  quorvel -- <file.qv> [ARGS...]      The same for a file named like a command\n"
           "\n"
           "\033[1mCORE COMMANDS:\033[0m\n";
    print_usage_lines(kCoreUsage);
    // The leading newline leaves a blank line between the lists, since each command line ends with
    // just one.
    std::cout << "\n\033[1mPACKAGE MANAGER COMMANDS:\033[0m\n";
    print_usage_lines(kPackageUsage);
    // Options and examples are plain literals, unlike the command lines above, so a changed option
    // must be edited here by hand. Where a line is split over two literals, only the second
    // carries the newline.
    std::cout
        << "\n"
           "\033[1mFORMATTER OPTIONS:\033[0m\n"
           "  -w, --write                  Write formatted output in-place to source file(s) "
           "[default]\n"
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
           "  quorvel run src/main.qv --watch\n"
           "  quorvel run tool.qv --top 3 input.txt\n"
           "  quorvel run tool.qv -- --watch   (-- ends run's own options: the script gets "
           "--watch)\n";
}

// These lines are written out here rather than taken from the command table, so a change to a
// package command's help there does not reach this text. It also has no colour codes, unlike
// print_help.
void print_package_usage() {
    std::cout
        << "Quorvel Package Manager (quorvel package)\n\n"
           "Commands:\n"
           "  quorvel init [name]             Initialize a new Quorvel project (quorvel.toml)\n"
           "  quorvel add <pkg> [--path/--git] Add a dependency\n"
           "  quorvel remove <pkg>            Remove a dependency\n"
           "  quorvel install                 Install dependencies from quorvel.toml\n"
           "  quorvel update [pkg]            Update dependencies\n"
           "  quorvel list                    List dependencies\n"
           "  quorvel publish [--dry-run]     Build package archive\n";
}

namespace {

// Closes the Target Platform line of info: what this program was built as.
constexpr const char* kBuildTag = "cpp20";

}  // namespace

// Only the version, code name and build tag are inserted; the rest is fixed text and nothing is
// probed at run time, so the library, subsystem and platform lines must be kept up to date by
// hand. The heading's colour codes are written even when output is redirected.
void print_toolchain_banner() {
    std::cout << "\033[1;32mQuorvel Toolchain & Project Environment\033[0m\n\n"
              << "  • Compiler Version:  v" << kVersion << " (" << kCodeName << ")\n"
              << "  • Standard Library:  std.io, std.fs, std.math, std.http, std.json, std.time, "
                 "std.crypto, std.process\n"
              << "  • Subsystems:        Data (DataFrames), Tensor (Autograd), AI (Neural Nets), "
                 "GPU (Vulkan SPIR-V)\n"
              << "  • Target Platform:   Linux x86_64 / POSIX (" << kBuildTag << ")\n\n";
}

}  // namespace quorvel
