// Source pipeline: read, register, lex, parse, run; the tokens command.
#include "driver/pipeline.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "frontend/ast_printer.h"
#include "frontend/diagnostic.h"
#include "frontend/error_registry.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/terminal.h"
#include "runtime/interpreter.h"

namespace quorvel {

namespace {

// One allocation and one read for regular files; streams without a size
// (pipes, devices) are copied through their buffer.
std::string read_stream(std::ifstream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) {
        in.clear();
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), size);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

void report_unreadable_file(const std::string& path) {
    std::cerr << "error[QV2002]:\n"
              << "    could not open file '" << path << "'\n"
              << "\n"
              << "    Learn more:\n"
              << "    " << ErrorRegistry::doc_url_for_slug("file-not-found") << "\n"
              << "\n";
}

std::optional<std::string> read_source_file(const std::string& path) {
    // A directory opens as a stream on this platform but has no bytes to read.
    std::error_code ec;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        report_unreadable_file(path);
        return std::nullopt;
    }
    return read_stream(in);
}

std::string read_file(const std::string& path) { return read_source_file(path).value_or(""); }

namespace {


}  // namespace

SourceFront::SourceFront(const std::string& name, std::string text)
    : diagnostics(sources, Terminal::stderr_is_terminal()) {
    sources.add_file(name, text);
    tokens = Lexer(std::move(text), name, diagnostics, false).tokenize();
}

bool SourceFront::parse() {
    program = Parser(std::move(tokens), diagnostics).parse_program();
    return diagnostics.error_count == 0 && program;
}

int SourceFront::fail() const {
    std::cout.flush();
    diagnostics.render(std::cerr);
    return 1;
}

std::unique_ptr<SourceFront> parse_source_file(const std::string& path, bool stop_on_lex_errors) {
    std::string text = read_file(path);
    if (text.empty()) return nullptr;
    auto front = std::make_unique<SourceFront>(path, std::move(text));
    const bool lexed = front->diagnostics.error_count == 0;
    if ((!lexed && stop_on_lex_errors) || !front->parse()) {
        front->fail();
        return nullptr;
    }
    return front;
}

int tokens_file(const std::string& path) {
    std::string text = read_file(path);
    if (text.empty()) return 1;
    SourceFront source(path, std::move(text));
    if (source.diagnostics.error_count > 0) return source.fail();
    std::string out;
    for (const Token& token : source.tokens) {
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
int run_source(const std::string& name, std::string text) {
    SourceFront source(name, std::move(text));
    if (source.diagnostics.error_count > 0 || !source.parse()) return source.fail();
    const Program& program = *source.program;
    bool ok;
    {
        // Destroyed before the program: function values point into the tree.
        Interpreter interpreter(source.diagnostics);
        interpreter.current_file_ = name;
        ok = interpreter.execute(program);
    }
    std::cout.flush();
    return ok ? 0 : source.fail();
}

int run_on_interpreter_stack(const std::string& name, std::string text) {
    int status = 1;
    run_with_interpreter_stack([&] { status = run_source(name, std::move(text)); });
    return status;
}

}  // namespace

int eval_code(const std::string& code) { return run_on_interpreter_stack("<eval>", code); }

int run_file(const std::string& path) {
    std::optional<std::string> text = read_source_file(path);
    if (!text) return 1;
    return run_on_interpreter_stack(path, std::move(*text));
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

}  // namespace

int watch_and_run_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::cerr << "error: file '" << path << "' does not exist\n";
        return 1;
    }
    std::cout << "\033[1;36m[watch]\033[0m Starting Quorvel watch mode on " << path
              << " (Ctrl+C to stop)...\n";
    auto seen = last_write_time(path);
    run_file(path);
    while (true) {
        std::cout.flush();
        std::this_thread::sleep_for(kWatchInterval);  // resumes after a signal
        try {
            const auto now = last_write_time(path);
            if (!now || now == seen) continue;
            std::cout << "\n\033[1;33m[watch]\033[0m Change detected in " << path
                      << ". Re-running...\n"
                      << kWatchRule << "\n";
            run_file(path);
            std::cout << kWatchRule << "\n";
            seen = now;
        } catch (const std::exception&) {
            // A failed poll or run is passed over; the next poll tries again.
        }
    }
}

}  // namespace quorvel
