// Source pipeline: read, register, lex, parse, run; the tokens command.
#include "driver/pipeline.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "frontend/error_registry.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/terminal.h"
#include "runtime/interpreter.h"

namespace quorvel {

void report_unreadable_file(const std::string& path) {
    std::cerr << "error[QV2002]:\n"
              << "    could not open file '" << path << "'\n"
              << "\n"
              << "    Learn more:\n"
              << "    " << ErrorRegistry::doc_url_for_slug("file-not-found") << "\n"
              << "\n";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        report_unreadable_file(path);
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

// Lexes, parses and runs one text; diagnostics are rendered once, at the point
// of failure, after the program's own output.
int run_source(const std::string& name, std::string text) {
    SourceManager sources;
    sources.add_file(name, text);
    DiagnosticEngine diagnostics(sources, Terminal::stderr_is_terminal());
    auto fail = [&] {
        std::cout.flush();
        diagnostics.render(std::cerr);
        return 1;
    };
    Lexer lexer(std::move(text), name, diagnostics, false);
    std::vector<Token> tokens = lexer.tokenize();
    if (diagnostics.error_count > 0) return fail();
    Parser parser(tokens, diagnostics);
    std::unique_ptr<Program> program = parser.parse_program();
    if (diagnostics.error_count > 0 || !program) return fail();
    bool ok;
    {
        // Destroyed before the program: function values point into the tree.
        Interpreter interpreter(diagnostics);
        interpreter.current_file_ = name;
        ok = interpreter.execute(*program);
    }
    if (!ok) return fail();
    std::cout.flush();
    return 0;
}

int run_on_interpreter_stack(const std::string& name, std::string text) {
    int status = 1;
    run_with_interpreter_stack([&] { status = run_source(name, std::move(text)); });
    return status;
}

}  // namespace

int eval_code(const std::string& code) { return run_on_interpreter_stack("<eval>", code); }

int run_file(const std::string& path) {
    std::string text = read_file(path);
    if (text.empty() && !std::ifstream(path, std::ios::in | std::ios::binary)) return 1;
    return run_on_interpreter_stack(path, std::move(text));
}

}  // namespace quorvel
