// The token model: the 77 token kinds with their display texts, and Token, the unit that
// the lexer produces and the parser consumes.
// Ordered: the kind list, TokenType, token_type_to_string, Token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/diagnostic.h"

namespace quorvel {

// Every token kind with its display text, in enumeration order (values 0 to 76).
#define QUORVEL_TOKEN_TYPES(X)          \
    X(END_OF_FILE, "EOF")               \
    X(INVALID, "INVALID")               \
    X(INT_LITERAL, "INT_LITERAL")       \
    X(FLOAT_LITERAL, "FLOAT_LITERAL")   \
    X(STRING_LITERAL, "STRING_LITERAL") \
    X(IDENTIFIER, "IDENTIFIER")         \
    X(KW_LET, "let")                    \
    X(KW_MUT, "mut")                    \
    X(KW_FN, "fn")                      \
    X(KW_RETURN, "return")              \
    X(KW_IF, "if")                      \
    X(KW_ELIF, "elif")                  \
    X(KW_ELSE, "else")                  \
    X(KW_WHILE, "while")                \
    X(KW_FOR, "for")                    \
    X(KW_IN, "in")                      \
    X(KW_LOOP, "loop")                  \
    X(KW_BREAK, "break")                \
    X(KW_CONTINUE, "continue")          \
    X(KW_TRUE, "true")                  \
    X(KW_FALSE, "false")                \
    X(KW_NULL, "null")                  \
    X(KW_NIL, "nil")                    \
    X(KW_MATCH, "match")                \
    X(KW_STRUCT, "struct")              \
    X(KW_TYPE, "type")                  \
    X(KW_IMPORT, "import")              \
    X(KW_FROM, "from")                  \
    X(KW_AS, "as")                      \
    X(KW_EXPORT, "export")              \
    X(KW_AND, "and")                    \
    X(KW_OR, "or")                      \
    X(KW_NOT, "not")                    \
    X(PLUS, "+")                        \
    X(MINUS, "-")                       \
    X(STAR, "*")                        \
    X(SLASH, "/")                       \
    X(PERCENT, "%")                     \
    X(STAR_STAR, "**")                  \
    X(EQUAL, "=")                       \
    X(PLUS_EQUAL, "+=")                 \
    X(MINUS_EQUAL, "-=")                \
    X(STAR_EQUAL, "*=")                 \
    X(SLASH_EQUAL, "/=")                \
    X(PERCENT_EQUAL, "%=")              \
    X(EQUAL_EQUAL, "==")                \
    X(BANG_EQUAL, "!=")                 \
    X(LESS, "<")                        \
    X(LESS_EQUAL, "<=")                 \
    X(GREATER, ">")                     \
    X(GREATER_EQUAL, ">=")              \
    X(AMP_AMP, "&&")                    \
    X(PIPE_PIPE, "||")                  \
    X(BANG, "!")                        \
    X(AMP, "&")                         \
    X(PIPE, "|")                        \
    X(TILDE, "~")                       \
    X(CARET, "^")                       \
    X(PIPE_GREATER, "|>")               \
    X(FAT_ARROW, "=>")                  \
    X(ARROW, "->")                      \
    X(DOT_DOT, "..")                    \
    X(DOT_DOT_EQUAL, "..=")             \
    X(LEFT_PAREN, "(")                  \
    X(RIGHT_PAREN, ")")                 \
    X(LEFT_BRACE, "{")                  \
    X(RIGHT_BRACE, "}")                 \
    X(LEFT_BRACKET, "[")                \
    X(RIGHT_BRACKET, "]")               \
    X(COMMA, ",")                       \
    X(COLON, ":")                       \
    X(COLON_COLON, "::")                \
    X(SEMICOLON, ";")                   \
    X(DOT, ".")                         \
    X(QUESTION, "?")                    \
    X(AT, "@")                          \
    X(NEWLINE, "NEWLINE")

enum class TokenType : uint8_t {
#define QUORVEL_TOKEN_ENUMERATOR(name, text) name,
    QUORVEL_TOKEN_TYPES(QUORVEL_TOKEN_ENUMERATOR)
#undef QUORVEL_TOKEN_ENUMERATOR
};

// The number of token kinds; values from this one on are not kinds.
inline constexpr size_t kTokenTypeCount = static_cast<size_t>(TokenType::NEWLINE) + 1;
static_assert(kTokenTypeCount == 77);

// First and last keyword kinds, so that the keyword range can be walked.
inline constexpr TokenType kFirstKeyword = TokenType::KW_LET;
inline constexpr TokenType kLastKeyword = TokenType::KW_NOT;

// The display text of a kind; "UNKNOWN" for a value outside the enumeration.
std::string_view token_type_to_string(TokenType type);

struct Token {
    TokenType type = TokenType::END_OF_FILE;
    std::string lexeme;  // exact source text
    SourceSpan span;
    int64_t int_value = 0;     // INT_LITERAL, and 1 for KW_TRUE
    double float_value = 0.0;  // FLOAT_LITERAL
    std::string string_value;  // decoded STRING_LITERAL
    bool bool_value = false;   // KW_TRUE

    std::string_view type_name() const { return token_type_to_string(type); }
    // The line that the tokens command prints: Token(let, "let", line: 1, col: 1).
    std::string to_string() const;
    // A longer debug form with the value and the whole span.
    std::string format_detailed() const;
};

}  // namespace quorvel
