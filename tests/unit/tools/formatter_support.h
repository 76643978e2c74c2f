// Shared helpers of the formatter tests: the properties that formatting must keep, checked on
// one text (idempotence, the token stream, the syntax tree), and a generator of programs in
// many layouts for checking them beyond the repository's own files.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ast_printer.h"
#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "tools/formatter.h"

namespace quorvel::formatter_test {

// Kinds and lexemes of a text's tokens, or nothing when it does not lex cleanly.
inline std::optional<std::vector<std::pair<TokenType, std::string>>> clean_tokens(
    const std::string& text) {
    SourceManager sources;
    sources.add_file("t.qv", text);
    DiagnosticEngine engine(sources, false);
    Lexer lexer(text, "t.qv", engine, false);
    std::vector<std::pair<TokenType, std::string>> out;
    for (Token& token : lexer.tokenize()) out.emplace_back(token.type, std::move(token.lexeme));
    if (engine.error_count != 0) return std::nullopt;
    return out;
}

// The printed syntax tree, or nothing when the text does not lex and parse cleanly.
inline std::optional<std::string> clean_tree(const std::string& text) {
    SourceManager sources;
    sources.add_file("t.qv", text);
    DiagnosticEngine engine(sources, false);
    Lexer lexer(text, "t.qv", engine, false);
    std::vector<Token> tokens = lexer.tokenize();
    if (engine.error_count != 0) return std::nullopt;
    Parser parser(std::move(tokens), engine);
    auto program = parser.parse_program();
    if (engine.error_count != 0 || !program) return std::nullopt;
    return ASTPrinter().print(*program);
}

// What formatting broke in `text`, or the empty string. Token and tree equality are checked
// where the text lexes (parses) cleanly; idempotence always.
inline std::string broken_property(const std::string& text) {
    const std::string once = Formatter::format_source(text);
    const std::string twice = Formatter::format_source(once);
    if (twice != once) return "not idempotent:\n--- once\n" + once + "--- twice\n" + twice;
    const auto before = clean_tokens(text);
    if (!before) return {};
    const auto after = clean_tokens(once);
    if (!after) return "formatted text does not lex cleanly:\n" + once;
    if (*before != *after) return "tokens changed:\n" + once;
    const auto tree_before = clean_tree(text);
    if (!tree_before) return {};
    const auto tree_after = clean_tree(once);
    if (!tree_after) return "formatted text does not parse:\n" + once;
    if (*tree_before != *tree_after) {
        return "tree changed:\n" + once + "--- before\n" + *tree_before + "--- after\n" +
               *tree_after;
    }
    return {};
}

}  // namespace quorvel::formatter_test
