// The commands over one source file: tokens, parse, run and eval (on the
// interpreter's stack), then watch mode, whose every run has a process of its own.
#include "driver/pipeline.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "frontend/ast_printer.h"
#include "frontend/lexer.h"
#include "frontend/source_file.h"
#include "runtime/interpreter.h"
#include "runtime/output_failure.h"
#include "stdlib/spawn.h"

namespace quorvel {

int tokens_file(const std::string& path) {
    std::optional<std::string> text = read_source_file(path);
    if (!text) return 1;
    SourceFront source;
    source.sources.add_file(path, *text);
    const std::vector<Token> tokens =
        Lexer(std::move(*text), path, source.diagnostics, false).tokenize();
    if (source.diagnostics.error_count > 0) return source.fail();
    std::string out;
    for (const Token& token : tokens) {
        out += token.to_string();
        out += '\n';
    }
    std::cout << out;
    return 0;
}

int parse_file(const std::string& path) {
    const std::unique_ptr<SourceFront> source = parse_source_file(path);
    if (!source) return 1;
    std::cout << ASTPrinter().print(*source->program) << '\n';
    return 0;
}

namespace {

// The run pipeline: lex, parse, execute; diagnostics are rendered once, at the
// point of failure.
int run_source(const std::string& name, std::string text, const ScriptArguments& args) {
    SourceFront source;
    if (!source.parse(name, std::move(text))) return source.fail();
    const Program& program = *source.program;
    bool ok;
    {
        // Destroyed before the program: function values point into the tree.
        Interpreter interpreter(source.diagnostics);
        interpreter.set_current_file(name);
        interpreter.set_script_arguments(name, args);
        ok = interpreter.execute(program);
    }
    flush_output_or_end();
    return ok ? 0 : source.fail();
}

int run_on_interpreter_stack(const std::string& name, std::string text,
                             const ScriptArguments& args) {
    int status = 1;
    run_with_interpreter_stack([&] { status = run_source(name, std::move(text), args); });
    return status;
}

}  // namespace

int eval_code(const std::string& code, const ScriptArguments& args) {
    return run_on_interpreter_stack("<eval>", code, args);
}

int run_file(const std::string& path, const ScriptArguments& args) {
    if (path == kStandardInputName)
        return eval_code(std::string(std::istreambuf_iterator<char>(std::cin), {}), args);
    std::optional<std::string> text = read_source_file(path);
    if (!text) return 1;
    return run_on_interpreter_stack(path, std::move(*text), args);
}

namespace {

// How often watch mode looks at the file's modification time.
constexpr std::chrono::milliseconds kWatchInterval{250};
const std::string kWatchRule(52, '-');

std::optional<std::filesystem::file_time_type> last_write_time(const std::string& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// One run of watch mode, in a process of its own: the program's own exit ends that run, not
// the watch. A status other than 0 is reported.
void run_watched(const std::string& path, const ScriptArguments& args) {
    const int status = run_in_child([&] { return run_file(path, args); });
    if (status != 0)
        std::cout << "\033[1;33m[watch]\033[0m The run ended with status " << status << "\n";
}

}  // namespace

int watch_and_run_file(const std::string& path, const ScriptArguments& args) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::cerr << "error: file '" << path << "' does not exist\n";
        return 1;
    }
    std::cout << "\033[1;36m[watch]\033[0m Starting Quorvel watch mode on " << path
              << " (Ctrl+C to stop)...\n";
    auto seen = last_write_time(path);
    run_watched(path, args);
    while (true) {
        flush_output_or_end();  // a watch whose output cannot be written has no one to tell
        std::this_thread::sleep_for(kWatchInterval);  // resumes after a signal
        try {
            const auto now = last_write_time(path);
            if (!now || now == seen) continue;
            std::cout << "\n\033[1;33m[watch]\033[0m Change detected in " << path
                      << ". Re-running...\n"
                      << kWatchRule << "\n";
            run_watched(path, args);
            std::cout << kWatchRule << "\n";
            seen = now;
        } catch (const std::exception&) {
            // A failed poll or run is passed over; the next poll tries again.
        }
    }
}

}  // namespace quorvel
