// The lexer: turns one source text into tokens ending with one END_OF_FILE token, recording
// lexical problems in a DiagnosticEngine instead of throwing.
// Ordered: the keyword table, the Lexer; its byte classes are in byte_classes.h. The driving
// loop, whitespace, comments, identifiers and operators are in lexer.cpp; the string and number
// scanners in literals.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/byte_classes.h"
#include "frontend/diagnostic.h"
#include "frontend/token.h"

namespace quorvel {

// A fixed open-addressing map from keyword text to its kind. Keys of up to eight bytes are
// packed into one integer, so a lookup is one multiply and a probe or two with no byte loop
// and no allocation. Filled once by its constructor (the lexer's static table).
class KeywordTable {
  public:
    KeywordTable();

    // The keyword kind of `text`, or IDENTIFIER when it is not a keyword.
    TokenType find(std::string_view text) const;
    size_t size() const { return count_; }

  private:
    // Power of two, over four times the 27 keywords, so that misses end at an empty slot fast.
    static constexpr int kSlotBits = 7;
    static constexpr size_t kSlots = size_t{1} << kSlotBits;
    // The longest keyword ("continue"); longer identifiers skip the lookup.
    static constexpr size_t kMaxKeywordLength = 8;

    struct Slot {
        uint64_t key = 0;  // packed text; 0 marks an empty slot (no keyword packs to 0)
        TokenType type = TokenType::IDENTIFIER;
    };

    static uint64_t pack(std::string_view text);
    static size_t slot_of(uint64_t key);

    std::array<Slot, kSlots> slots_{};
    size_t count_ = 0;
};

class Lexer {
  public:
    Lexer(std::string source, std::string file_name, DiagnosticEngine& diagnostics,
          bool emit_newlines = false);

    // All tokens of the text, INVALID ones included, ending with exactly one END_OF_FILE.
    std::vector<Token> tokenize();
    Token next_token();

    // The 27 keywords by display text; filled before main runs, read-only afterwards.
    static const KeywordTable keywords_;

  private:
    // --- position primitives (inline: every scanner runs on them) ---
    bool is_at_end() const { return current >= source.size(); }
    char peek() const { return current < source.size() ? source[current] : '\0'; }
    char peek_next() const { return current + 1 < source.size() ? source[current + 1] : '\0'; }
    char peek_at(uint64_t ahead) const {
        return current + ahead < source.size() ? source[current + ahead] : '\0';
    }
    char advance() {
        if (is_at_end()) return '\0';
        const char c = source[current++];
        if (c == '\n' || (c == '\r' && peek() != '\n')) {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        return c;
    }
    // Consumes `count` bytes known to hold no line break.
    void skip_inline(uint64_t count) {
        current += count;
        column += count;
    }
    bool match(char expected) {
        if (is_at_end() || source[current] != expected) return false;
        advance();
        return true;
    }
    SourceLocation current_location() const { return {line, column, current}; }
    SourceLocation start_location() const { return {start_line, start_column, start}; }
    SourceSpan make_span(SourceLocation from) const {
        return {from, current_location(), file_name};
    }
    Token make_token(TokenType type);
    Token make_token(TokenType type, std::string lexeme);
    // A literal or `true` token with its value fields; bool_value is set for KW_TRUE.
    Token make_value_token(TokenType type, int64_t int_value, double float_value,
                           std::string string_value);

    // --- the driving loop's parts (lexer.cpp) ---
    void skip_whitespace_and_comments();
    void skip_block_comment();
    Token scan_identifier_or_keyword();
    Token scan_operator(char c);
    Token unexpected_character(char c);
    void error(const std::string& message, SourceSpan span, const std::string& help = "");

    // --- literals (literals.cpp) ---
    Token scan_string(char quote, bool raw, bool triple);
    bool scan_escape(std::string& value, SourceLocation backslash);
    bool scan_unicode_escape(std::string& value, SourceLocation backslash);
    std::optional<uint32_t> read_unicode_escape();
    Token scan_number();
    Token scan_prefixed_integer(int base);
    Token finish_number(bool is_float);
    void consume_digits();

    std::string source;
    std::string file_name;
    DiagnosticEngine* diagnostics;
    bool emit_newlines;
    // Each position sits beside its token-start copy: with line and column adjacent, the compiler
    // copies both with one wide load that stalls on the two narrow stores just made to them.
    uint64_t start = 0;
    uint64_t current = 0;
    uint64_t line = 1;
    uint64_t start_line = 1;
    uint64_t column = 1;
    uint64_t start_column = 1;
};

}  // namespace quorvel
