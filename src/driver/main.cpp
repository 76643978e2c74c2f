// Entry of the quorvel program: without arguments the shell or the piped program; otherwise the
// first argument picks one command of the command table (driver/command_table.h), which reads
// the words after it. A word that names no command is a file to run ("-": standard input), and
// the words after it are the script's as typed; "--" first ends the driver's words, so the word
// after it is the file whatever it looks like.
#include <iostream>
#include <iterator>
#include <string>

#include "driver/command_args.h"
#include "driver/command_table.h"
#include "driver/pipeline.h"
#include "driver/repl.h"
#include "frontend/terminal.h"
#include "runtime/output_failure.h"
#include "runtime/value.h"

namespace {

using namespace quorvel;

int dispatch(int argc, char** argv) {
    if (argc < 2) {
        if (Terminal::stdin_is_terminal()) return run_repl();
        return eval_code(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    }
    if (argv[1] == kEndOfOptions) {
        const CommandArgs words(argv + 2, argv + argc);
        const auto file = required_argument(words, "missing file path to run");
        return file ? run_file(*file, script_words(words, 1)) : 1;
    }
    const Command* command = find_command(argv[1]);
    if (!command) return run_file(argv[1], script_words(CommandArgs(argv + 2, argv + argc), 0));
    return command->handler(CommandArgs(argv + 2, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::keep_freed_memory();
    quorvel::watch_standard_output();
    try {
        const int status = dispatch(argc, argv);
        quorvel::flush_output_or_end();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
