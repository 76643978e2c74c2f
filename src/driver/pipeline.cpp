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

    // Renders every diagnostic to standard error; the status of a failed command.
    int fail() const {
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

}  // namespace quorvel
