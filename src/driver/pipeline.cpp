// Source pipeline: read, register, lex, parse, run; the tokens command.
#include "driver/pipeline.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "frontend/diagnostic.h"
#include "frontend/error_registry.h"
#include "frontend/lexer.h"
#include "frontend/terminal.h"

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

std::string read_file(const std::string& path) {
    // A directory opens as a stream on this platform but has no bytes to read.
    std::error_code ec;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        report_unreadable_file(path);
        return {};
    }
    return read_stream(in);
}

int tokens_file(const std::string& path) {
    std::string text = read_file(path);
    if (text.empty()) return 1;
    SourceManager sources;
    sources.add_file(path, text);
    DiagnosticEngine diagnostics(sources, Terminal::stderr_is_terminal());
    Lexer lexer(std::move(text), path, diagnostics, false);
    const std::vector<Token> tokens = lexer.tokenize();
    if (diagnostics.error_count > 0) {
        diagnostics.render(std::cerr);
        return 1;
    }
    std::string out;
    for (const Token& token : tokens) {
        out += token.to_string();
        out += '\n';
    }
    std::cout << out;
    return 0;
}

}  // namespace quorvel
