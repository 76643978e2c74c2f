// Reading source files and the lex-then-parse sequence that every command,
// the module loader and the shell share.
#include "frontend/source_file.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "frontend/error_registry.h"
#include "frontend/jump_placement.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/terminal.h"

namespace quorvel {

namespace {

// One allocation and one read for regular files; streams without a size
// (pipes, devices) are copied through their buffer.
std::string read_stream(std::ifstream& in) {
    // Seeking to the end and asking for the position gives the byte count up front, which is
    // meaningful because the caller opens the stream in binary mode.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A stream that cannot seek reports -1 or a failed state. It is then drained through its
    // buffer until it ends, and an empty one gives an empty string.
    if (size < 0 || !in) {
        in.clear();
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), size);
    // The file may have shrunk since it was measured, so the text is cut to the bytes actually
    // read; otherwise it would end in padding NULs.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

std::string unreadable_file_message(const std::string& path) {
    return "could not open file '" + path + "'";
}

void report_unreadable_file(const std::string& path) {
    std::cerr << "error[QV2002]:\n"
              << "    " << unreadable_file_message(path) << "\n"
              << "\n"
              << "    Learn more:\n"
              << "    " << ErrorRegistry::doc_url_for_slug("file-not-found") << "\n"
              << "\n";
}

std::optional<std::string> read_source_bytes(const std::string& path) {
    // A directory opens as a stream on this platform but has no bytes to read.
    std::error_code ec;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    // Passing `ec` selects the overload that reports failure instead of throwing, so a failed
    // directory test counts as "not a directory".
    if (!in || std::filesystem::is_directory(path, ec)) return std::nullopt;
    return read_stream(in);
}

std::optional<std::string> read_source_file(const std::string& path) {
    std::optional<std::string> text = read_source_bytes(path);
    if (!text) report_unreadable_file(path);
    return text;
}

std::string read_file(const std::string& path) {
    return read_source_file(path).value_or("");
}

ParsedText lex_and_parse(std::string text, const std::string& name, DiagnosticEngine& engine,
                         LexErrors on_lex_errors, std::vector<Token>* kept_tokens) {
    // Registration has to come before the lexer call, which moves `text` away.
    if (engine.sources) engine.sources->add_file(name, text);
    // The engine may already hold errors from earlier texts, so later tests compare with this
    // count, not with zero: 2 before and 2 after is a clean parse.
    const uint64_t errors_before = engine.error_count;
    std::vector<Token> tokens = Lexer(std::move(text), name, engine, false).tokenize();
    // Copied here because the parser takes over the vector below. A caller gets the tokens even
    // when lexical errors stop the parse.
    if (kept_tokens != nullptr) *kept_tokens = tokens;
    ParsedText parsed;
    if (engine.error_count != errors_before && on_lex_errors == LexErrors::Stop) return parsed;
    parsed.program = Parser(std::move(tokens), engine).parse_program();
    // Jump placement is checked only on a tree built without new errors. The check can record
    // errors itself, so `clean` is computed after it.
    if (parsed.program && engine.error_count == errors_before)
        refuse_misplaced_jumps(*parsed.program, engine);
    parsed.clean = engine.error_count == errors_before && parsed.program;
    return parsed;
}

SourceFront::SourceFront() : diagnostics(sources, Terminal::stderr_is_terminal()) {}

bool SourceFront::parse(const std::string& name, std::string text, LexErrors on_lex_errors) {
    ParsedText parsed = lex_and_parse(std::move(text), name, diagnostics, on_lex_errors);
    // The tree is stored even when the result is false, so a partial one stays available; an
    // earlier tree is replaced.
    program = std::move(parsed.program);
    return parsed.clean;
}

int SourceFront::fail() const {
    // Standard output is buffered, so it is flushed first to keep the program's own output ahead
    // of the diagnostics on a shared terminal.
    std::cout.flush();
    diagnostics.render(std::cerr);
    return 1;
}

std::unique_ptr<SourceFront> parse_source_file(const std::string& path, LexErrors on_lex_errors) {
    std::optional<std::string> text = read_source_file(path);
    if (!text) return nullptr;
    // A SourceFront cannot be moved, so it lives on the heap and only the pointer is handed over.
    auto front = std::make_unique<SourceFront>();
    if (!front->parse(path, std::move(*text), on_lex_errors)) {
        // The diagnostics are destroyed with `front` on return, so they must be rendered here.
        front->fail();
        return nullptr;
    }
    return front;
}

}  // namespace quorvel
