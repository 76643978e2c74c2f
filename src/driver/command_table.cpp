// The command table and the short commands it names. Ordered: helpers, the commands that only
// read their words and hand over, the table, then its look-ups. The package commands live in
// package_commands.cpp, check, test and build beside their own work.
#include "driver/command_table.h"

#include <functional>
#include <iostream>

#include "driver/bytecode_commands.h"
#include "driver/check_command.h"
#include "driver/cli.h"
#include "driver/native_commands.h"
#include "driver/package_commands.h"
#include "driver/pipeline.h"
#include "driver/repl.h"
#include "driver/test_command.h"
#include "runtime/interpreter.h"
#include "tools/formatter.h"
#include "tools/lsp.h"

namespace quorvel {

namespace {

// Commands that walk syntax trees run on the interpreter's large stack, as `run` does, so a
// deep program that runs also checks, parses, formats and compiles.
int on_large_stack(const std::function<int()>& command) {
    int status = 1;
    run_with_interpreter_stack([&] { status = command(); });
    return status;
}

// A command of one required file: its missing-argument message, then `run` over the file.
int with_file(const CommandArgs& args, const char* message, int (*run)(const std::string&)) {
    const auto file = required_argument(args, message);
    return file ? run(*file) : 1;
}

int version_command(const CommandArgs&) {
    print_version();
    return 0;
}

int help_command(const CommandArgs&) {
    print_help();
    return 0;
}

int lsp_command(const CommandArgs&) {
    // The server reads and writes through the streams alone; unhooked from C stdio they buffer.
    std::ios::sync_with_stdio(false);
    return on_large_stack([] {
        LanguageServer server(std::cin, std::cout);
        return server.run();
    });
}

int repl_command(const CommandArgs&) {
    return run_repl();
}

int fmt_cli_command(const CommandArgs& args) {
    FmtOptions options;
    read_options(args, 0,
                 {{{"--check", "-c"},
                   false,
                   [&](const std::string&) {
                       options.check = true;
                       options.write = false;
                   }},
                  {{"--diff", "-d"},
                   false,
                   [&](const std::string&) {
                       options.diff = true;
                       options.write = false;
                   }},
                  {{"--write", "-w"}, false, [&](const std::string&) { options.write = true; }},
                  {{"--stdin"}, false, [&](const std::string&) { options.stdin_mode = true; }}},
                 [&](const std::string& word) {
                     if (!is_option_word(word)) options.files.push_back(word);
                 });
    return on_large_stack([&] { return fmt_command(options); });
}

int check_cli_command(const CommandArgs& args) {
    return on_large_stack([&] { return check_command(args); });
}

int build_cli_command(const CommandArgs& args) {
    return on_large_stack([&] { return build_command(args); });
}

// file [-o out] [--emit-ir] [--run|-r]
int compile_command(const CommandArgs& args) {
    const auto file = required_argument(args, "missing file path to compile");
    if (!file) return 1;
    std::string output;
    bool emit_ir = false, run = false;
    read_options(args, 1,
                 {{{"-o"}, true, [&](const std::string& v) { output = v; }},
                  {{"--emit-ir"}, false, [&](const std::string&) { emit_ir = true; }},
                  {{"--run", "-r"}, false, [&](const std::string&) { run = true; }}});
    return on_large_stack([&] { return compile_file(*file, output, emit_ir, run); });
}

// code [args...]: the words after the code are the script's.
int eval_command(const CommandArgs& args) {
    const auto code = required_argument(args, "missing code string for eval");
    return code ? eval_code(*code, script_words(args, 1)) : 1;
}

// [options] [--] file [args...]: the first word that is not an option ("-" is standard input),
// or the word after "--", is the file; the words after it are the script's, but for --watch and -w
// before a "--".
int run_command(const CommandArgs& args) {
    bool watch = false;
    const auto watch_option = [&](const std::string& word) {
        if (word != "--watch" && word != "-w") return false;
        watch = true;
        return true;
    };
    size_t at = 0;
    const auto before_file = [&](const std::string& word) {
        return is_option_word(word) && word != kEndOfOptions && word != kStandardInputName;
    };
    for (; at < args.size() && before_file(args[at]); ++at)
        watch_option(args[at]);  // any other option before the file is passed over
    if (at < args.size() && args[at] == kEndOfOptions) ++at;
    const std::string path = word_or_empty(args, at);
    if (path.empty()) {
        std::cerr << "error: missing file path to run\n";
        return 1;
    }
    const ScriptArguments script_args = script_words(args, at + 1, watch_option);
    if (watch) {
        watch_and_run_file(path, script_args);
        return 1;
    }
    return run_file(path, script_args);
}

int bench_command(const CommandArgs& args) {
    return with_file(args, "missing file path to benchmark", bench_file);
}

int disasm_command(const CommandArgs& args) {
    return with_file(args, "missing file path to disassemble", [](const std::string& file) {
        return on_large_stack([&] { return disasm_file(file); });
    });
}

int parse_command(const CommandArgs& args) {
    return with_file(args, "missing file path to parse", [](const std::string& file) {
        return on_large_stack([&] { return parse_file(file); });
    });
}

int tokens_command(const CommandArgs& args) {
    return with_file(args, "missing file path to scan", tokens_file);
}

// clang-format off
const Command kCommands[] = {
    {"version", {"--version", "-v"}, version_command,  nullptr},
    {"help",    {"--help", "-h"},    help_command,     nullptr},
    {"lsp",     {},                  lsp_command,      "                         Start standard Language Server Protocol daemon"},
    {"info",    {},                  info_command,     "                        Display project, dependencies, and compiler info"},
    {"init",    {},                  init_command,     "[name]                  Initialize a new Quorvel project (quorvel.toml)"},
    {"add",     {},                  add_command,      "<pkg> [--path/--git]     Add a dependency to quorvel.toml and install it"},
    {"remove",  {},                  remove_command,   "<pkg>                 Remove a dependency and clean lockfile"},
    {"install", {},                  install_command,  "                     Install all dependencies and verify integrity"},
    {"update",  {},                  update_command,   "[pkg]                 Update dependencies to latest matching SemVer"},
    {"list",    {},                  list_command,     "                        Display dependency tree and checksum status"},
    {"publish", {},                  publish_command,  "[--dry-run]          Validate manifest and build package distribution"},
    {"repl",    {},                  repl_command,     "                        Start interactive Quorvel shell"},
    {"fmt",     {},                  fmt_cli_command,  "[options] <files...>     Format Quorvel source code deterministically"},
    {"check",   {},                  check_cli_command, "[files...]             Validate syntax and types statically without executing"},
    {"build",   {},                  build_cli_command, "<file.qv> [-o out]     Compile program to bytecode (.qvc) or native binary"},
    {"test",    {},                  test_command,     "[path]                  Run automated Quorvel test suite"},
    {"compile", {},                  compile_command,  "<file.qv> [-o out]   Compile program directly to native machine code"},
    {"package", {},                  package_command,  nullptr},
    {"eval",    {"-e"},              eval_command,     "<code>, -e                Evaluate an inline Quorvel code string"},
    {"run",     {},                  run_command,      "<file.qv> [--watch]      Execute a Quorvel program file (optional watch mode)"},
    {"bench",   {},                  bench_command,    nullptr},
    {"disasm",  {},                  disasm_command,   nullptr},
    {"parse",   {},                  parse_command,    nullptr},
    {"tokens",  {},                  tokens_command,   nullptr},
};
// clang-format on

bool spells(const Command& command, std::string_view word) {
    if (word == command.name) return true;
    for (const char* alias : command.aliases)
        if (alias && word == alias) return true;
    return false;
}

}  // namespace

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::string_view word) {
    for (const Command& command : kCommands)
        if (spells(command, word)) return &command;
    return nullptr;
}

const Command* command_named(std::string_view name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace quorvel
