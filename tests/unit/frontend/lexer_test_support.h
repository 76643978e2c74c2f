// Shared helpers of the lexer and literal tests: lex a text with a fresh engine, compare kinds,
// and check a table of single-error cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"

namespace quorvel::lexer_test {

struct Lexed {
    std::vector<Token> tokens;
    std::vector<Diagnostic> diagnostics;
    uint64_t errors = 0;
    uint64_t warnings = 0;
};

inline Lexed lex(const std::string& text, const std::string& file = "test.qv") {
    SourceManager sources;
    sources.add_file(file, text);
    DiagnosticEngine engine(sources, false);
    Lexer lexer(text, file, engine, false);
    Lexed out;
    out.tokens = lexer.tokenize();
    out.diagnostics = engine.diagnostics;
    out.errors = engine.error_count;
    out.warnings = engine.warning_count;
    return out;
}

inline std::vector<TokenType> kinds_of(const std::vector<Token>& tokens) {
    std::vector<TokenType> kinds;
    for (const auto& token : tokens) kinds.push_back(token.type);
    return kinds;
}

inline std::vector<TokenType> with_eof(std::vector<TokenType> kinds) {
    kinds.push_back(TokenType::END_OF_FILE);
    return kinds;
}

inline std::string location_text(const SourceLocation& at) {
    return std::to_string(at.line) + ":" + std::to_string(at.column) + "@" +
           std::to_string(at.offset);
}

// A text that records exactly one error, with that error's message, help and span, and the
// kinds of the tokens produced (END_OF_FILE left out).
struct ErrorCase {
    std::string text;
    std::string message;
    std::string help;
    SourceLocation start;
    SourceLocation end;
    std::vector<TokenType> kinds;
};

inline void check_error_cases(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        const auto result = lex(c.text);
        ASSERT_EQ(result.errors, 1u);
        ASSERT_EQ(result.diagnostics.size(), 1u);
        const Diagnostic& d = result.diagnostics[0];
        EXPECT_EQ(d.level, DiagnosticLevel::Error);
        EXPECT_EQ(d.code, "QV1002");
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.help, c.help);
        EXPECT_EQ(location_text(d.span.start), location_text(c.start));
        EXPECT_EQ(location_text(d.span.end), location_text(c.end));
        EXPECT_EQ(d.span.file, "test.qv");
        EXPECT_EQ(kinds_of(result.tokens), with_eof(c.kinds));
    }
}

}  // namespace quorvel::lexer_test
