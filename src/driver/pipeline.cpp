// Source pipeline: read, register, lex, parse, run; the tokens command.
#include "driver/pipeline.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "frontend/ast_printer.h"
#include "frontend/diagnostic.h"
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

// The front-end objects of one command over one source text, built in the order that each
// outlives the next: the source manager, the engine over it, and the lexer's tokens.
struct LexedSource {
    LexedSource(const std::string& name, std::string text)
        : diagnostics(sources, Terminal::stderr_is_terminal()) {
        sources.add_file(name, text);
        tokens = Lexer(std::move(text), name, diagnostics, false).tokenize();
    }

    // Renders every diagnostic to standard error, after the program's own
    // output; the status of a failed command.
    int fail() const {
        std::cout.flush();
        diagnostics.render(std::cerr);
        return 1;
    }

    SourceManager sources;
    DiagnosticEngine diagnostics;
    std::vector<Token> tokens;
};

}  // namespace

int tokens_file(const std::string& path) {
    std::string text = read_file(path);
    if (text.empty()) return 1;
    LexedSource source(path, std::move(text));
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
    std::string text = read_file(path);
    if (text.empty()) return 1;
    LexedSource source(path, std::move(text));
    if (source.diagnostics.error_count > 0) return source.fail();
    Parser parser(std::move(source.tokens), source.diagnostics);
    const std::unique_ptr<Program> program = parser.parse_program();
    if (source.diagnostics.error_count > 0 || !program) return source.fail();
    std::cout << ASTPrinter().print(*program) << '\n';
    return 0;
}

namespace {

// The run pipeline: lex, parse, execute; diagnostics are rendered once, at the
// point of failure.
int run_source(const std::string& name, std::string text) {
    LexedSource source(name, std::move(text));
    if (source.diagnostics.error_count > 0) return source.fail();
    Parser parser(source.tokens, source.diagnostics);
    const std::unique_ptr<Program> program = parser.parse_program();
    if (source.diagnostics.error_count > 0 || !program) return source.fail();
    bool ok;
    {
        // Destroyed before the program: function values point into the tree.
        Interpreter interpreter(source.diagnostics);
        interpreter.current_file_ = name;
        ok = interpreter.execute(*program);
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
    std::string text = read_file(path);
    if (text.empty() && !std::ifstream(path, std::ios::in | std::ios::binary)) return 1;
    return run_on_interpreter_stack(path, std::move(text));
}

}  // namespace quorvel
