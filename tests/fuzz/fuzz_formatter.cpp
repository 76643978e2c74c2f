// Fuzz target of the formatter: arbitrary bytes are formatted; the result must be formatted
// already (idempotence), and where the input lexes cleanly the formatted text must lex to the
// same kinds and lexemes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "tools/formatter.h"

namespace {

// Kinds and lexemes, and whether the text lexed without errors.
std::pair<bool, std::vector<std::pair<quorvel::TokenType, std::string>>> lex(
    const std::string& text) {
    using namespace quorvel;
    SourceManager sources;
    sources.add_file("fuzz.qv", text);
    DiagnosticEngine engine(sources, false);
    Lexer lexer(text, "fuzz.qv", engine, false);
    std::vector<std::pair<TokenType, std::string>> tokens;
    for (Token& token : lexer.tokenize()) tokens.emplace_back(token.type, std::move(token.lexeme));
    return {engine.error_count == 0, std::move(tokens)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorvel::Formatter;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string once = Formatter::format_source(text);
    if (once.empty() || once.back() != '\n') __builtin_trap();
    if (!Formatter::is_formatted(once)) __builtin_trap();
    const auto before = lex(text);
    if (before.first) {
        const auto after = lex(once);
        if (!after.first || after.second != before.second) __builtin_trap();
    }
    return 0;
}
