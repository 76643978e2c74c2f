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

int parse_file(const std::string& path) {
    std::string text = read_file(path);
    if (text.empty()) return 1;
    SourceManager sources;
    sources.add_file(path, text);
    DiagnosticEngine diagnostics(sources, Terminal::stderr_is_terminal());
    Lexer lexer(std::move(text), path, diagnostics, false);
    std::vector<Token> tokens = lexer.tokenize();
    if (diagnostics.error_count == 0) {
        Parser parser(std::move(tokens), diagnostics);
        const std::unique_ptr<Program> program = parser.parse_program();
        if (diagnostics.error_count == 0 && program) {
            std::cout << ASTPrinter().print(*program) << '\n';
            return 0;
        }
    }
    diagnostics.render(std::cerr);
    return 1;
}

}  // namespace quorvel
